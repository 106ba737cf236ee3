#include "runtime/crc16.h"

#include <array>

namespace {

// The Modbus pair of lookup tables: for every index, the high and low byte of the table entry.
struct Crc16Tables {
    std::array<uint8_t, 256> hi{};
    std::array<uint8_t, 256> lo{};
};

constexpr Crc16Tables make_tables() {
    Crc16Tables t;
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
        // The classic tables are indexed by the running low byte and hold the entry split so
        // that the register can be kept as two bytes.
        t.hi[i] = static_cast<uint8_t>(crc & 0xFF);
        t.lo[i] = static_cast<uint8_t>(crc >> 8);
    }
    return t;
}

constexpr Crc16Tables CRC16_Tables = make_tables();
const std::array<uint8_t, 256>& CRC16_Hi = CRC16_Tables.hi;
const std::array<uint8_t, 256>& CRC16_Lo = CRC16_Tables.lo;

}  // namespace

uint16_t crc16(const void* data, size_t n) {
    auto p = static_cast<const uint8_t*>(data);
    uint8_t hi = 0xFF;  // the byte that is sent first (the CRC's low byte)
    uint8_t lo = 0xFF;
    while (n--) {
        uint8_t index = hi ^ *p++;
        hi = lo ^ CRC16_Hi[index];
        lo = CRC16_Lo[index];
    }
    return static_cast<uint16_t>(hi << 8 | lo);
}
