#include "runtime/tcp_frame.h"

#include <algorithm>

namespace ostrel {

const std::array<uint8_t, 4> IP_START = {'K', 'V', 'T', 'K'};
const std::array<uint8_t, 4> IP_FINISH = {'K', 'T', 'V', 'K'};

namespace {
constexpr uint32_t kMaxReplyLength = 500;
constexpr size_t kMaxHuntBytes = 10000;
}  // namespace

std::vector<uint8_t> encode_tcp_frame(const std::vector<uint8_t>& payload) {
    auto n = static_cast<uint32_t>(payload.size());
    std::vector<uint8_t> frame(IP_START.begin(), IP_START.end());
    frame.reserve(payload.size() + 12);
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<uint8_t>(n >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), IP_FINISH.begin(), IP_FINISH.end());
    return frame;
}

FrameError receive_tcp_frame(Link& link, std::vector<uint8_t>& response) {
    response.clear();

    // Start marker. A stray 'K' may precede the real one ("KKVTK"); any other broken marker is
    // a framing error.
    size_t matched = 0;
    for (size_t count = 0; matched < IP_START.size(); ++count) {
        if (count >= kMaxHuntBytes) {
            return FrameError::BadFormat;
        }
        uint8_t byte = 0;
        if (!link.read(&byte, 1)) {
            return FrameError::ReadFailed;
        }
        if (byte == IP_START[matched]) {
            ++matched;
        } else if (matched == 0 || (matched == 1 && byte == IP_START[0])) {
            continue;
        } else {
            return FrameError::BadFormat;
        }
    }

    uint8_t length_bytes[4];
    if (!link.read(length_bytes, sizeof length_bytes)) {
        return FrameError::ReadFailed;
    }
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) {
        n = n << 8 | length_bytes[i];
    }
    if (n == 0 || n > kMaxReplyLength) {
        return FrameError::BadFormat;
    }

    uint8_t first = 0;  // the reply's address byte, not part of the response
    if (!link.read(&first, 1)) {
        return FrameError::ReadFailed;
    }
    response.resize(n - 1);
    if (!response.empty() && !link.read(response.data(), response.size())) {
        return FrameError::ReadFailed;
    }

    std::array<uint8_t, 4> finish{};
    if (!link.read(finish.data(), finish.size())) {
        return FrameError::ReadFailed;
    }
    return finish == IP_FINISH ? FrameError::Success : FrameError::BadFormat;
}

}  // namespace ostrel
