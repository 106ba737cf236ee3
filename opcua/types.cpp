/*
 * Text forms of the value types in types.h: a Guid to and from its dashed hexadecimal text, a
 * ByteString to and from base64 with '=' padding, and a QualifiedName to "ns:name". The parsers
 * read through the digit helpers below, which give -1 for any character outside their alphabet. On
 * the first such character, a parser returns false and leaves its output as it was.
 */
#include "opcua/types.h"

#include <cstdio>

namespace opcua {

namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Builds the value most significant digit first, so "1F" gives 0x1F = 31. The caller keeps pos +
// digits within text. On failure, out holds a partial value.
bool parseHex(std::string_view text, std::size_t pos, std::size_t digits, uint64_t& out) noexcept {
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int v = hexValue(text[pos + i]);
        if (v < 0) return false;
        out = out << 4 | static_cast<uint64_t>(v);
    }
    return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string Guid::toString() const {
    char buf[40];
    // The 36 characters and the terminator fit in buf. The digits come out in upper case, and
    // parse accepts either case.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned{data1}, unsigned{data2},
                  unsigned{data3}, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buf;
}

bool Guid::parse(std::string_view t, Guid& out) noexcept {
    // The length and dash checks come first, so every position read below lies inside the 36
    // characters.
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    uint64_t v = 0;
    Guid g;
    if (!parseHex(t, 0, 8, v)) return false;
    g.data1 = static_cast<uint32_t>(v);
    if (!parseHex(t, 9, 4, v)) return false;
    g.data2 = static_cast<uint16_t>(v);
    if (!parseHex(t, 14, 4, v)) return false;
    g.data3 = static_cast<uint16_t>(v);
    // data4 is two bytes before the fourth dash (19, 21) and six after it (24 to 34).
    const std::size_t positions[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (std::size_t i = 0; i < 8; ++i) {
        if (!parseHex(t, positions[i], 2, v)) return false;
        g.data4[i] = static_cast<uint8_t>(v);
    }
    // The parse goes into the local g, so a failure halfway leaves out untouched.
    out = g;
    return true;
}

std::string ByteString::toBase64() const {
    std::string out;
    out.reserve((bytes_.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each whole group of three bytes becomes four 6-bit characters. For 5 bytes, one group runs,
    // then i = 3 and the two-byte tail below adds one '='.
    for (; i + 2 < bytes_.size(); i += 3) {
        const uint32_t v = uint32_t{bytes_[i]} << 16 | uint32_t{bytes_[i + 1]} << 8 | bytes_[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[v >> 12 & 63];
        out += kBase64[v >> 6 & 63];
        out += kBase64[v & 63];
    }
    if (i + 1 == bytes_.size()) {
        const uint32_t v = uint32_t{bytes_[i]} << 16;
        out += kBase64[v >> 18];
        out += kBase64[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes_.size()) {
        const uint32_t v = uint32_t{bytes_[i]} << 16 | uint32_t{bytes_[i + 1]} << 8;
        out += kBase64[v >> 18];
        out += kBase64[v >> 12 & 63];
        out += kBase64[v >> 6 & 63];
        out += '=';
    }
    return out;
}

bool ByteString::fromBase64(std::string_view text, ByteString& out) {
    if (text.size() % 4 != 0) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is counted only in the last quartet. A '=' anywhere else fails base64Value, and
        // padded places count as zero digits. So "xx==" yields one byte. Empty text yields an
        // empty ByteString and true.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int d = k >= 4 - static_cast<std::size_t>(pad) ? 0 : base64Value(text[i + k]);
            if (d < 0) return false;
            v = v << 6 | static_cast<uint32_t>(d);
        }
        bytes.push_back(static_cast<uint8_t>(v >> 16));
        if (pad < 2) bytes.push_back(static_cast<uint8_t>(v >> 8));
        if (pad < 1) bytes.push_back(static_cast<uint8_t>(v));
    }
    out = ByteString(std::move(bytes));
    return true;
}

std::string QualifiedName::toString() const {
    // Namespace 0 drops the prefix.
    return ns_ == 0 ? name_ : std::to_string(ns_) + ":" + name_;
}

}  // namespace opcua
