/*
 * Accumulates stream bytes in buffer_, with start_ marking the first unread byte. feed appends,
 * next cuts off one whole frame at a time after parseHeader checks it against maxFrameSize_, and
 * bytesNeeded tells how far away the next frame is. A bad header sets error_, after which feed and
 * next do nothing.
 */
#include "opcua/tcp/framereader.h"

namespace opcua::tcp {

void FrameReader::feed(const uint8_t* data, std::size_t size) {
    if (error_.isBad() || size == 0) return;
    // Everything fed so far has been consumed, so the buffer restarts empty instead of growing.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

bool FrameReader::next(std::vector<uint8_t>& frame) {
    if (error_.isBad() || buffered() < kHeaderSize) return false;
    MessageHeader header;
    const StatusCode st = parseHeader(buffer_.data() + start_, buffered(), maxFrameSize_, header);
    if (st.isBad()) {
        error_ = st;
        buffer_.clear();
        start_ = 0;
        return false;
    }
    if (buffered() < header.size) return false;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    frame.assign(first, first + header.size);
    start_ += header.size;
    // Drop consumed bytes once they outweigh what is left, so the buffer stays small.
    if (start_ > buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return true;
}

std::size_t FrameReader::bytesNeeded() const noexcept {
    const std::size_t have = buffered();
    if (have < kHeaderSize) return kHeaderSize - have;
    MessageHeader header;
    if (parseHeader(buffer_.data() + start_, have, maxFrameSize_, header).isBad()) return 1;
    // Also 1 when the frame is already whole or the header is bad.
    return header.size > have ? header.size - have : 1;
}

}  // namespace opcua::tcp
