#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "opcua/statuscode.h"
#include "opcua/tcp/protocol.h"

namespace opcua::tcp {

/// Cuts a received byte stream into whole frames (one chunk or one HEL/ACK/ERR/RHE each). It
/// checks each header as soon as its eight bytes are in, refuses frames over the maximum size,
/// and holds at most one partial frame beyond what it was fed.
class FrameReader {
public:
    /// Before the Hello/Acknowledge exchange no frame may exceed the minimum buffer size.
    explicit FrameReader(uint32_t maxFrameSize = kMinBufferSize) noexcept : maxFrameSize_(maxFrameSize) {}

    /// The negotiated receive buffer size, once known.
    void setMaxFrameSize(uint32_t size) noexcept { maxFrameSize_ = size; }
    uint32_t maxFrameSize() const noexcept { return maxFrameSize_; }

    void feed(const uint8_t* data, std::size_t size);

    /// Moves the next whole frame into `frame` and gives true; false when more bytes are needed
    /// or after an error. Once a header is bad (see parseHeader) error() is set for good: the
    /// connection is to be closed, after an ERR message with that code.
    bool next(std::vector<uint8_t>& frame);
    StatusCode error() const noexcept { return error_; }

    /// Bytes that must still arrive before the next frame is whole (at least 1).
    std::size_t bytesNeeded() const noexcept;
    std::size_t buffered() const noexcept { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    std::size_t start_ = 0;
    uint32_t maxFrameSize_;
    StatusCode error_;
};

}  // namespace opcua::tcp
