#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::sim {

using Bytes = std::vector<uint8_t>;

// A request as it came off the wire.
struct Frame {
    Bytes payload;
    Bytes raw;           // the frame as received, from the start marker on
    bool intact = true;  // the checks of the framing held (serial: sum byte and CRC)
};

// The controller side of the serial framing, fed one byte at a time: finds the start marker,
// removes the stuffing and checks both the sum byte and the CRC of each request.
class SerialParser {
public:
    // True when `byte` completed a frame, which is then in `out`.
    bool feed(uint8_t byte, Frame& out);

private:
    enum class State { Hunt, Marker, SkipOne, Payload, Escape, Sum, Crc1, Crc2 };
    State state_ = State::Hunt;
    Frame frame_;
    Bytes checked_;  // start marker through end marker, as sent
    uint8_t sum_byte_ = 0;
    uint8_t crc_first_ = 0;
};

// The controller side of the TCP framing.
class TcpParser {
public:
    bool feed(uint8_t byte, Frame& out);

private:
    enum class State { Marker, Length, Payload, End };
    State state_ = State::Marker;
    size_t matched_ = 0;
    uint32_t length_ = 0;
    Frame frame_;
};

// A reply frame; `bad_check` spoils the sum byte (serial) or the end marker (TCP).
Bytes serial_frame(const Bytes& payload, bool bad_check = false);
Bytes tcp_frame(const Bytes& payload, bool bad_check = false);

// CRC-16/MODBUS as the standard gives it (0x4B37 for "123456789").
uint16_t modbus_crc(const uint8_t* data, size_t n);

}  // namespace ostrel::sim
