#include "runtime/serial_frame.h"

#include <algorithm>

#include "runtime/crc16.h"

namespace ostrel {

namespace {

constexpr uint8_t DLE = 0x10;  // marker lead byte
constexpr uint8_t STX = 0x01;  // start marker second byte
constexpr uint8_t ETX = 0x02;  // end marker second byte
constexpr size_t kMaxReceiveBytes = 10000;

// Counts and sums every byte that one receive reads.
class FrameReader {
public:
    explicit FrameReader(Link& link) : link_(link) {}

    FrameError next(uint8_t& byte) {
        if (count_ >= kMaxReceiveBytes) {
            return FrameError::BadFormat;
        }
        if (!link_.read(&byte, 1)) {
            return FrameError::ReadFailed;
        }
        ++count_;
        sum_ = static_cast<uint16_t>(sum_ + byte);
        return FrameError::Success;
    }

    // The two CRC positions after a rejected or skipped frame: read, not checked.
    void skip_crc() {
        uint8_t crc[2];
        link_.read(crc, sizeof crc);
        count_ += sizeof crc;
    }

    void restart_sum(uint16_t sum) { sum_ = sum; }
    uint16_t sum() const { return sum_; }

private:
    Link& link_;
    size_t count_ = 0;
    uint16_t sum_ = 0;
};

// The echo of our own request: no longer than it and equal to its first bytes.
bool is_echo(const std::vector<uint8_t>& response, const std::vector<uint8_t>& request) {
    return response.size() <= request.size() &&
           std::equal(response.begin(), response.end(), request.begin());
}

}  // namespace

uint8_t sub_crc(uint16_t sum) {
    return static_cast<uint8_t>((sum + (sum >> 8)) & 0xFF);
}

std::vector<uint8_t> encode_serial_frame(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{0xFF, 0xFF, 0xFF, DLE, STX};
    frame.reserve(payload.size() * 2 + 10);
    uint16_t sum = DLE + STX;
    for (size_t i = 0; i < payload.size(); ++i) {
        uint8_t byte = payload[i];
        if (i != 0 && byte == DLE) {
            frame.push_back(DLE);
            sum = static_cast<uint16_t>(sum + DLE);
        }
        frame.push_back(byte);
        sum = static_cast<uint16_t>(sum + byte);
    }
    frame.push_back(DLE);
    frame.push_back(ETX);
    sum = static_cast<uint16_t>(sum + DLE + ETX);
    frame.push_back(sub_crc(sum));
    uint16_t crc = crc16(frame.data() + 3, frame.size() - 4);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    return frame;
}

FrameError receive_serial_frame(Link& link, const std::vector<uint8_t>& request,
                                std::vector<uint8_t>& response) {
    using E = FrameError;
    response.clear();
    FrameReader in(link);
    uint8_t byte = 0;
    if (E e = in.next(byte); e != E::Success) {
        return e;
    }
    for (;;) {
        while (byte != DLE) {
            if (E e = in.next(byte); e != E::Success) {
                return e;
            }
        }
        in.restart_sum(DLE);
        if (E e = in.next(byte); e != E::Success) {
            return e;
        }
        if (byte != STX) {
            // The byte after a lone 0x10 is never itself a marker start.
            if (E e = in.next(byte); e != E::Success) {
                return e;
            }
            continue;
        }

        for (bool end = false; !end;) {
            uint8_t c = 0;
            if (E e = in.next(c); e != E::Success) {
                return e;
            }
            if (c != DLE) {
                response.push_back(c);
                continue;
            }
            uint8_t d = 0;
            if (E e = in.next(d); e != E::Success) {
                return e;
            }
            if (d == DLE) {
                response.push_back(DLE);
            } else if (d == ETX) {
                end = true;
            } else if (response.empty()) {
                // A first payload byte 0x10 is sent unstuffed.
                response.push_back(DLE);
                response.push_back(d);
            } else {
                return FrameError::BadFormat;
            }
        }

        uint8_t expected = sub_crc(in.sum());
        uint8_t sum_byte = 0;
        if (E e = in.next(sum_byte); e != E::Success) {
            return e;
        }
        if (sum_byte != expected) {
            in.skip_crc();
            return FrameError::BadCRC;
        }
        if (!is_echo(response, request)) {
            return FrameError::Success;
        }
        // Our own request heard back: the controller's reply follows it.
        response.clear();
        in.skip_crc();
        if (E e = in.next(byte); e != E::Success) {
            return e;
        }
    }
}

}  // namespace ostrel
