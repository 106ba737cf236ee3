/*
 * Checks that DateTime converts both ways between its tick count, calendar fields, Unix seconds,
 * ISO text and system_clock time points. Tick 0 is 1601-01-01, and the cases put one second at
 * 10'000'000 ticks, so a tick is 100 ns.
 */
#include "opcua/datetime.h"

#include <gtest/gtest.h>

namespace opcua {
namespace {

// Builds the calendar fields for a case; time-of-day parts that are left out default to zero.
DateTimeStruct fields(int16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                      uint16_t ms = 0, uint16_t us = 0, uint16_t ns = 0) {
    DateTimeStruct f;
    f.year = y;
    f.month = mo;
    f.day = d;
    f.hour = h;
    f.min = mi;
    f.sec = s;
    f.milliSec = ms;
    f.microSec = us;
    f.nanoSec = ns;
    return f;
}

TEST(DateTime, CalendarFieldsRoundTrip) {
    struct Case {
        const char* what;
        DateTimeStruct f;
        DateTime::Ticks ticks;
    };
    // Sub-second fields add up in 100 ns ticks: 4 ms, 5 us and 600 ns make 40'000 + 50 + 6 =
    // 40'056, and 999 ms, 999 us and 900 ns make 9'999'999, the last tick of that second.
    const Case cases[] = {
        {"the epoch of OPC UA", fields(1601, 1, 1), 0},
        {"the Unix epoch", fields(1970, 1, 1), DateTime::kUnixEpoch},
        {"leap day of a leap century", fields(2000, 2, 29, 23, 59, 59, 999, 999, 900),
         DateTime::kUnixEpoch + (951868799LL * 10'000'000) + 9'999'999},
        {"day after a non-leap century's February", fields(1900, 3, 1),
         DateTime::kUnixEpoch - 2203891200LL * 10'000'000},
        {"leap day", fields(2024, 2, 29, 12), DateTime::kUnixEpoch + 1709208000LL * 10'000'000},
        {"end of a leap year", fields(2024, 12, 31, 1, 2, 3, 4, 5, 600),
         DateTime::kUnixEpoch + 1735606923LL * 10'000'000 + 40'056},
    };
    // Each case is checked in both directions, so the fields must come back exactly as given, not
    // merely as an equal instant.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DateTime::fromStruct(c.f).get(), c.ticks);
        EXPECT_EQ(DateTime(c.ticks).toStruct(), c.f);
    }
}

TEST(DateTime, UnixTimeAndTextForms) {
    EXPECT_EQ(DateTime::fromUnixTime(0).get(), DateTime::kUnixEpoch);
    EXPECT_EQ(DateTime::fromUnixTime(1709208000).toUnixTime(), 1709208000);
    EXPECT_EQ(DateTime(DateTime::kUnixEpoch - 1).toUnixTime(), -1);  // rounds down
    // The text always carries seven fractional digits, one for each 100 ns tick, and ends in Z.
    EXPECT_EQ(DateTime::fromUnixTime(1709208000).toString(), "2024-02-29T12:00:00.0000000Z");
    EXPECT_EQ(DateTime(0).toString(), "1601-01-01T00:00:00.0000000Z");
    // Days and months out of range roll over.
    EXPECT_EQ(DateTime::fromStruct(fields(2023, 2, 29)), DateTime::fromStruct(fields(2023, 3, 1)));
    // A month of 13 carries into January of the next year, just as 29 February of a common year
    // carries into 1 March.
    EXPECT_EQ(DateTime::fromStruct(fields(2023, 13, 1)), DateTime::fromStruct(fields(2024, 1, 1)));
}

TEST(DateTime, NowIsCloseToTheSystemClock) {
    const auto before = std::chrono::system_clock::now();
    const DateTime now = DateTime::now();
    const auto after = std::chrono::system_clock::now();
    // The DateTime taken between two system_clock readings must fall between their conversions, so
    // both clocks count from the same instant.
    EXPECT_LE(DateTime::fromTimePoint(before), now);
    EXPECT_LE(now, DateTime::fromTimePoint(after));
    // Converting to a time point and back must give back the same tick count.
    EXPECT_EQ(DateTime::fromTimePoint(now.toTimePoint()), now);
}

}  // namespace
}  // namespace opcua
