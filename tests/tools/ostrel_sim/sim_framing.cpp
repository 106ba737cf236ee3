#include "ostrel_sim/sim_framing.h"

#include <algorithm>

namespace ostrel::sim {

namespace {
constexpr uint8_t DLE = 0x10;
constexpr uint8_t kStart[4] = {'K', 'V', 'T', 'K'};
constexpr uint8_t kEnd[4] = {'K', 'T', 'V', 'K'};
constexpr uint32_t kMaxRequest = 4096;

uint8_t fold(uint16_t sum) {
    return static_cast<uint8_t>(sum + (sum >> 8));
}

uint8_t sum_byte_of(const Bytes& bytes) {
    uint16_t sum = 0;
    for (uint8_t b : bytes) {
        sum = static_cast<uint16_t>(sum + b);
    }
    return fold(sum);
}
}  // namespace

uint16_t modbus_crc(const uint8_t* data, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

bool SerialParser::feed(uint8_t byte, Frame& out) {
    frame_.raw.push_back(byte);
    switch (state_) {
        case State::Hunt:
            if (byte == DLE) {
                state_ = State::Marker;
            } else {
                frame_.raw.clear();
            }
            return false;
        case State::Marker:
            if (byte == 0x01) {
                frame_.payload.clear();
                frame_.raw = {DLE, 0x01};
                checked_ = {DLE, 0x01};
                state_ = State::Payload;
            } else {
                state_ = State::SkipOne;
            }
            return false;
        case State::SkipOne:
            frame_.raw.clear();
            state_ = State::Hunt;
            return false;
        case State::Payload:
            checked_.push_back(byte);
            if (byte == DLE) {
                state_ = State::Escape;
            } else {
                frame_.payload.push_back(byte);
            }
            return false;
        case State::Escape:
            checked_.push_back(byte);
            if (byte == 0x02) {
                state_ = State::Sum;
            } else if (byte == DLE) {
                frame_.payload.push_back(DLE);
                state_ = State::Payload;
            } else if (frame_.payload.empty()) {
                frame_.payload = {DLE, byte};  // an address 0x10 goes out unstuffed
                state_ = State::Payload;
            } else {
                frame_ = {};
                state_ = State::Hunt;
            }
            return false;
        case State::Sum:
            sum_byte_ = byte;
            state_ = State::Crc1;
            return false;
        case State::Crc1:
            crc_first_ = byte;
            state_ = State::Crc2;
            return false;
        case State::Crc2: {
            const uint16_t crc = modbus_crc(checked_.data(), checked_.size());
            frame_.intact = sum_byte_ == sum_byte_of(checked_) && crc_first_ == (crc & 0xFF) &&
                            byte == (crc >> 8);
            out = std::move(frame_);
            frame_ = {};
            state_ = State::Hunt;
            return true;
        }
    }
    return false;
}

bool TcpParser::feed(uint8_t byte, Frame& out) {
    frame_.raw.push_back(byte);
    switch (state_) {
        case State::Marker:
            if (byte == kStart[matched_]) {
                if (++matched_ == 4) {
                    state_ = State::Length;
                    matched_ = 0;
                    length_ = 0;
                }
            } else {
                matched_ = byte == kStart[0] ? 1 : 0;
                frame_.raw.assign(matched_, kStart[0]);
            }
            return false;
        case State::Length:
            length_ |= static_cast<uint32_t>(byte) << (8 * matched_);
            if (++matched_ == 4) {
                matched_ = 0;
                if (length_ > kMaxRequest) {
                    frame_ = {};
                    state_ = State::Marker;
                } else {
                    state_ = length_ == 0 ? State::End : State::Payload;
                }
            }
            return false;
        case State::Payload:
            frame_.payload.push_back(byte);
            if (frame_.payload.size() == length_) {
                state_ = State::End;
            }
            return false;
        case State::End:
            frame_.intact = frame_.intact && byte == kEnd[matched_];
            if (++matched_ < 4) {
                return false;
            }
            out = std::move(frame_);
            frame_ = {};
            matched_ = 0;
            state_ = State::Marker;
            return true;
    }
    return false;
}

Bytes serial_frame(const Bytes& payload, bool bad_check) {
    Bytes checked{DLE, 0x01};
    for (size_t i = 0; i < payload.size(); ++i) {
        if (i != 0 && payload[i] == DLE) {
            checked.push_back(DLE);
        }
        checked.push_back(payload[i]);
    }
    checked.push_back(DLE);
    checked.push_back(0x02);
    // Three 0xFF before the frame; made whole at once, not grown from a list (GCC 12 at -O2
    // warns, wrongly, of a copy out of bounds in the insert).
    Bytes frame(3 + checked.size(), 0xFF);
    std::copy(checked.begin(), checked.end(), frame.begin() + 3);
    uint8_t sum = sum_byte_of(checked);
    frame.push_back(bad_check ? static_cast<uint8_t>(sum + 1) : sum);
    const uint16_t crc = modbus_crc(checked.data(), checked.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes tcp_frame(const Bytes& payload, bool bad_check) {
    Bytes frame(kStart, kStart + 4);
    const auto n = static_cast<uint32_t>(payload.size());
    for (int shift = 0; shift < 32; shift += 8) {
        frame.push_back(static_cast<uint8_t>(n >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), kEnd, kEnd + 3);
    frame.push_back(bad_check ? 'X' : kEnd[3]);
    return frame;
}

}  // namespace ostrel::sim
