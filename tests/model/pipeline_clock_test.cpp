#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "test_controller.h"

namespace {

// The controllers keep local time: the tests run in a zone two hours east of UTC, without
// daylight saving, so that a mix-up of local and UTC time shows.
class Clock : public ::testing::Test, public TestLine {
protected:
    void SetUp() override {
        char const* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "XXT-2", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // Clock fields [hour, minute, second, day, month - 1, year high, year low] of a UTC time,
    // as the controller's local clock shows it.
    static Bytes local_fields(std::time_t utc) {
        std::tm local{};
        localtime_r(&utc, &local);
        int const year = local.tm_year + 1900;
        return {uint8_t(local.tm_hour), uint8_t(local.tm_min), uint8_t(local.tm_sec),
                uint8_t(local.tm_mday), uint8_t(local.tm_mon), uint8_t(year >> 8),
                uint8_t(year & 0xFF)};
    }

    std::optional<std::string> saved_;
};

opcua::DateTime utc(int year, int month, int day, int hour, int minute, int second) {
    opcua::DateTimeStruct s;
    s.year = int16_t(year), s.month = uint16_t(month), s.day = uint16_t(day);
    s.hour = uint16_t(hour), s.min = uint16_t(minute), s.sec = uint16_t(second);
    return opcua::DateTime::fromStruct(s);
}

TEST_F(Clock, ReadingTheControllerClock) {
    Bytes const fields{12, 30, 0, 5, 0, 7, 0xE8};  // 12:30:00 on 5 January 2024, local
    Bytes with_echo{0x89};
    with_echo.insert(with_echo.end(), fields.begin(), fields.end());
    answers[0x89] = with_echo;
    answers[0x83] = fields;
    EXPECT_EQ(device->NewReadTime(), utc(2024, 1, 5, 10, 30, 0));
    EXPECT_EQ(device->ReadTime(), utc(2024, 1, 5, 10, 30, 0));
    EXPECT_EQ(main->requests(), (std::vector<Bytes>{{1, 0x89}, {1, 0x83}}));

    struct Row {
        uint8_t command;
        Bytes answer;
    } const refused[] = {
        {0x89, {0x89, 12, 30, 0, 5, 0, 7, 0xE8, 0}},  // 9 bytes
        {0x89, {0x88, 12, 30, 0, 5, 0, 7, 0xE8}},     // another echo
        {0x83, {0x83, 12, 30, 0, 5, 0, 7, 0xE8}},     // 8 bytes to the old command
    };
    for (auto const& r : refused) {
        answers[r.command] = r.answer;
        opcua::DateTime const t = r.command == 0x89 ? device->NewReadTime() : device->ReadTime();
        EXPECT_EQ(t.get(), 0);
    }
}

TEST_F(Clock, SilentControllerIsAskedThreeTimesWithEveryTry) {
    device->set_error_try_count(2);
    silent = true;
    EXPECT_EQ(device->ReadTime().get(), 0);
    EXPECT_EQ(main->requests(), std::vector<Bytes>(6, Bytes{1, 0x83}));
}

TEST_F(Clock, SetsTheLocalTime) {
    std::time_t const before = std::time(nullptr);
    device->WriteCurrentTime();
    std::time_t const after = std::time(nullptr);
    ASSERT_EQ(main->count(), 1u);  // one try, whatever the answer
    Bytes const sent = main->requests()[0];
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0], 1);
    EXPECT_EQ(sent[1], 0x03);
    Bytes const fields(sent.begin() + 2, sent.end());
    EXPECT_TRUE(fields == local_fields(before) || fields == local_fields(after));
}

// The controller clock is reset when it is 3 s or more off, and left alone below.
TEST_F(Clock, SynchronizeOnlyWhenOff) {
    struct Row {
        int offset;  // seconds the controller clock is behind
        bool reset;
    } const rows[] = {{0, false}, {-1, false}, {3, true}, {-5, true}, {3600, true}};
    for (auto const& r : rows) {
        main->clear();
        answers[0x89].assign(1, 0x89);
        // The controller's clock, off by the offset from now (a second of slack for the test:
        // 2 s off is read back as 2 or 3, so only the clear cases are asked).
        Bytes const f = local_fields(std::time(nullptr) - r.offset);
        answers[0x89].insert(answers[0x89].end(), f.begin(), f.end());
        device->SynchronizeTime();
        bool const reset = main->count() == 2 && main->requests()[1][1] == 0x03;
        EXPECT_EQ(reset, r.reset) << r.offset;
    }
    // Neither clock command answered: nothing is set.
    answers.clear();
    main->clear();
    device->SynchronizeTime();
    EXPECT_EQ(main->requests(), (std::vector<Bytes>{{1, 0x89}, {1, 0x83}, {1, 0x83}, {1, 0x83}}));
}

}  // namespace
