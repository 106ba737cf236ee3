#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "opcua/statuscode.h"
#include "opcua/tcp/chunk.h"

namespace opcua::tcp {

/// A whole OPN, MSG or CLO message put together from its chunks.
struct AssembledMessage {
    MessageType type = MessageType::Message;
    uint32_t secureChannelId = 0;
    AsymmetricSecurityHeader asymmetric;  ///< OPN only
    uint32_t tokenId = 0;
    uint32_t requestId = 0;
    std::vector<uint8_t> body;
};

/// Puts chunks back together into messages, on either side of a connection. Chunks of several
/// requests may interleave; each partial message is bounded by the receive limits, and only a
/// few may be open at once, so a peer cannot make us hold more than that.
class MessageAssembler {
public:
    static constexpr std::size_t kMaxOpenMessages = 16;

    explicit MessageAssembler(const ConnectionLimits& limits = {}) noexcept : limits_(limits) {}
    void setLimits(const ConnectionLimits& limits) noexcept { limits_ = limits; }

    /// Takes the next chunk received. Gives Good and sets `out` when a final chunk completes a
    /// message; an abort chunk drops its request's partial message (Good, `out` unset,
    /// lastAbort() tells why). Errors, after which the connection is to be closed:
    /// BadSequenceNumberInvalid for a sequence number that does not follow the last one,
    /// BadTcpMessageTooLarge for a message over the size or chunk-count limit,
    /// BadTcpNotEnoughResources when too many messages are open, BadTcpMessageTypeInvalid
    /// when a chunk does not match the earlier chunks of its request.
    StatusCode add(const Chunk& chunk, std::optional<AssembledMessage>& out);

    /// The error code of the last abort chunk, Good before any.
    StatusCode lastAbort() const noexcept { return lastAbort_; }
    std::size_t openMessages() const noexcept { return partial_.size(); }

private:
    struct Partial {
        AssembledMessage message;
        uint32_t chunks = 0;
    };

    ConnectionLimits limits_;
    std::map<uint32_t, Partial> partial_;
    std::optional<uint32_t> lastSequence_;
    StatusCode lastAbort_;
};

}  // namespace opcua::tcp
