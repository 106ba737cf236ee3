#pragma once

#include <cstdint>
#include <vector>

#include "runtime/frame_error.h"
#include "runtime/link.h"

// The serial frame, both directions:
//   FF FF FF | 10 01 | payload, stuffed | 10 02 | sum byte | CRC-16/MODBUS, low byte first
// Stuffing doubles every 0x10 of the payload except the first payload byte (a request's address),
// which is always sent as it is. The sum byte and the CRC cover the bytes from the start marker
// through the end marker as sent; the sum byte is the only check a reply gets.

namespace ostrel {

// The sum byte: the low byte of the 16-bit sum plus its high byte, modulo 256.
uint8_t sub_crc(uint16_t sum);

// The frame of `payload`.
std::vector<uint8_t> encode_serial_frame(const std::vector<uint8_t>& payload);

// Reads one reply byte by byte from `link` into `response`: hunts for the start marker, removes
// the stuffing, checks the sum byte and skips the echo of `request` that every station on a
// two-wire bus hears. Gives up with BadFormat after 10000 bytes.
FrameError receive_serial_frame(Link& link, const std::vector<uint8_t>& request,
                                std::vector<uint8_t>& response);

}  // namespace ostrel
