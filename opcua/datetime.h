#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace opcua {

/// Calendar fields of a DateTime in UTC.
struct DateTimeStruct {
    uint16_t nanoSec = 0;  ///< 0..999, in steps of 100
    uint16_t microSec = 0;
    uint16_t milliSec = 0;
    uint16_t sec = 0;
    uint16_t min = 0;
    uint16_t hour = 0;
    uint16_t day = 1;    ///< 1..31
    uint16_t month = 1;  ///< 1..12
    int16_t year = 1601;

    friend bool operator==(const DateTimeStruct& a, const DateTimeStruct& b) noexcept;
    friend bool operator!=(const DateTimeStruct& a, const DateTimeStruct& b) noexcept { return !(a == b); }
};

/// OPC UA DateTime: 100-nanosecond ticks since 1601-01-01 00:00 UTC (IEC 62541-6 clause 5.2.2.5).
class DateTime {
public:
    using Ticks = int64_t;
    static constexpr Ticks kTicksPerSecond = 10'000'000;
    /// Ticks between 1601-01-01 and the Unix epoch 1970-01-01.
    static constexpr Ticks kUnixEpoch = 116'444'736'000'000'000LL;

    constexpr DateTime() noexcept = default;
    constexpr explicit DateTime(Ticks ticks) noexcept : ticks_(ticks) {}

    static DateTime now() noexcept;
    static DateTime fromUnixTime(int64_t secondsSinceEpoch) noexcept;
    static DateTime fromTimePoint(std::chrono::system_clock::time_point tp) noexcept;
    /// From calendar fields (UTC); fields out of range roll over as in timegm().
    static DateTime fromStruct(const DateTimeStruct& fields) noexcept;

    constexpr Ticks get() const noexcept { return ticks_; }
    int64_t toUnixTime() const noexcept;  ///< whole seconds, rounded towards minus infinity
    std::chrono::system_clock::time_point toTimePoint() const noexcept;
    DateTimeStruct toStruct() const noexcept;
    /// ISO 8601 in UTC with 7 fractional digits, "2024-02-29T12:00:00.0000000Z".
    std::string toString() const;

    friend constexpr bool operator==(DateTime a, DateTime b) noexcept { return a.ticks_ == b.ticks_; }
    friend constexpr bool operator!=(DateTime a, DateTime b) noexcept { return a.ticks_ != b.ticks_; }
    friend constexpr bool operator<(DateTime a, DateTime b) noexcept { return a.ticks_ < b.ticks_; }
    friend constexpr bool operator<=(DateTime a, DateTime b) noexcept { return a.ticks_ <= b.ticks_; }
    friend constexpr bool operator>(DateTime a, DateTime b) noexcept { return a.ticks_ > b.ticks_; }
    friend constexpr bool operator>=(DateTime a, DateTime b) noexcept { return a.ticks_ >= b.ticks_; }

private:
    Ticks ticks_ = 0;
};

}  // namespace opcua
