#include "opcua/datetime.h"

#include <cstdio>

namespace opcua {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) noexcept {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

int64_t floorDiv(int64_t a, int64_t b) noexcept {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

bool operator==(const DateTimeStruct& a, const DateTimeStruct& b) noexcept {
    return a.nanoSec == b.nanoSec && a.microSec == b.microSec && a.milliSec == b.milliSec && a.sec == b.sec &&
           a.min == b.min && a.hour == b.hour && a.day == b.day && a.month == b.month && a.year == b.year;
}

DateTime DateTime::now() noexcept {
    return fromTimePoint(std::chrono::system_clock::now());
}

DateTime DateTime::fromUnixTime(int64_t secondsSinceEpoch) noexcept {
    return DateTime(kUnixEpoch + secondsSinceEpoch * kTicksPerSecond);
}

DateTime DateTime::fromTimePoint(std::chrono::system_clock::time_point tp) noexcept {
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>>>(
        tp.time_since_epoch());
    return DateTime(kUnixEpoch + ticks.count());
}

DateTime DateTime::fromStruct(const DateTimeStruct& f) noexcept {
    // Months out of range roll into years, everything else adds up linearly.
    int64_t month0 = int64_t{f.month} - 1;
    const int64_t year = f.year + floorDiv(month0, 12);
    month0 -= floorDiv(month0, 12) * 12;
    const int64_t days = daysFromCivil(year, month0 + 1, 1) + (int64_t{f.day} - 1);
    const int64_t seconds = days * kSecondsPerDay + int64_t{f.hour} * 3600 + int64_t{f.min} * 60 + f.sec;
    const int64_t subTicks = int64_t{f.milliSec} * 10'000 + int64_t{f.microSec} * 10 + f.nanoSec / 100;
    return DateTime(kUnixEpoch + seconds * kTicksPerSecond + subTicks);
}

int64_t DateTime::toUnixTime() const noexcept {
    return floorDiv(ticks_ - kUnixEpoch, kTicksPerSecond);
}

std::chrono::system_clock::time_point DateTime::toTimePoint() const noexcept {
    const std::chrono::duration<int64_t, std::ratio<1, kTicksPerSecond>> since(ticks_ - kUnixEpoch);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

DateTimeStruct DateTime::toStruct() const noexcept {
    const int64_t sinceEpoch = ticks_ - kUnixEpoch;
    const int64_t seconds = floorDiv(sinceEpoch, kTicksPerSecond);
    const int64_t sub = sinceEpoch - seconds * kTicksPerSecond;
    const int64_t days = floorDiv(seconds, kSecondsPerDay);
    const int64_t secOfDay = seconds - days * kSecondsPerDay;
    int64_t y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    DateTimeStruct f;
    f.year = static_cast<int16_t>(y);
    f.month = static_cast<uint16_t>(m);
    f.day = static_cast<uint16_t>(d);
    f.hour = static_cast<uint16_t>(secOfDay / 3600);
    f.min = static_cast<uint16_t>(secOfDay / 60 % 60);
    f.sec = static_cast<uint16_t>(secOfDay % 60);
    f.milliSec = static_cast<uint16_t>(sub / 10'000);
    f.microSec = static_cast<uint16_t>(sub / 10 % 1000);
    f.nanoSec = static_cast<uint16_t>(sub % 10 * 100);
    return f;
}

std::string DateTime::toString() const {
    const DateTimeStruct f = toStruct();
    const int64_t sub = int64_t{f.milliSec} * 10'000 + int64_t{f.microSec} * 10 + f.nanoSec / 100;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%07lldZ", f.year, unsigned{f.month}, unsigned{f.day},
                  unsigned{f.hour}, unsigned{f.min}, unsigned{f.sec}, static_cast<long long>(sub));
    return buf;
}

}  // namespace opcua
