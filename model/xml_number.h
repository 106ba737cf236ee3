#pragma once

#include <cstdint>
#include <cstdlib>

namespace ostrel {

// Integer attributes are read in base 10 only (leading blanks and a sign accepted, conversion
// stops at the first non-digit, text without digits gives 0), never as octal or hexadecimal.
inline long xml_long(char const* text) {
    return text ? std::strtol(text, nullptr, 10) : 0;
}

// The low 32 bits of a value, as a signed integer.
inline int32_t low32(long v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

// The low 32 bits of the base-10 value.
inline int32_t xml_int32(char const* text) {
    return low32(xml_long(text));
}

}  // namespace ostrel
