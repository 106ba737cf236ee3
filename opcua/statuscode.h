#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace opcua {

/// An OPC UA status code (IEC 62541-4 clause 7.39): severity in the two top bits, the code in the
/// upper 16 bits, info bits below. Converts to and from its 32-bit value.
class StatusCode {
public:
    constexpr StatusCode() noexcept = default;
    constexpr StatusCode(uint32_t code) noexcept : code_(code) {}  // NOLINT: implicit by design

    constexpr uint32_t get() const noexcept { return code_; }
    constexpr operator uint32_t() const noexcept { return code_; }  // NOLINT

    constexpr bool isGood() const noexcept { return (code_ & 0xC0000000U) == 0; }
    constexpr bool isUncertain() const noexcept { return (code_ & 0xC0000000U) == 0x40000000U; }
    constexpr bool isBad() const noexcept { return (code_ & 0x80000000U) != 0; }

    /// The standard's symbolic name ("BadCommunicationError"); the name of the code without its
    /// info bits when those are set; "Unknown StatusCode" for codes the standard does not name.
    std::string_view name() const noexcept;

    /// Throws BadStatus when the code is bad.
    void throwIfBad() const;

private:
    uint32_t code_ = 0;
};

namespace detail {
struct StatusCodeName {
    uint32_t code;
    const char* name;
};
}  // namespace detail

}  // namespace opcua

#include "opcua/statuscodes.h"
