#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/frame_error.h"
#include "runtime/link.h"

// The TCP frame, both directions:
//   "KVTK" | payload length n, 32-bit little-endian | n payload bytes | "KTVK"
// No checksum. A request goes out with its first payload byte (the address) set to 0; a reply is
// accepted with n from 1 to 500, and its first payload byte is not part of the response.

namespace ostrel {

extern const std::array<uint8_t, 4> IP_START;   // "KVTK"
extern const std::array<uint8_t, 4> IP_FINISH;  // "KTVK"

// The frame of `payload`, sent as it stands.
std::vector<uint8_t> encode_tcp_frame(const std::vector<uint8_t>& payload);

// Reads one reply frame from `link` into `response`. The start-marker hunt gives up with
// BadFormat after 10000 bytes.
FrameError receive_tcp_frame(Link& link, std::vector<uint8_t>& response);

}  // namespace ostrel
