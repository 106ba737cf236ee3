#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR) of `n` bytes,
// returned with its two bytes exchanged: the high byte of the result is the CRC's low byte, the
// one that goes first on the wire. For "123456789" the CRC is 0x4B37 and the result is 0x374B.
uint16_t crc16(const void* data, size_t n);
