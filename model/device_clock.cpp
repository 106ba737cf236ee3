// The controller clock. Controllers keep local time, like the channel's clock broadcast that
// sets them; published and compared times are UTC.

#include <ctime>

#include "model/device.h"

namespace ostrel {

namespace {

constexpr int kReadTimeRequests = 3;
constexpr int64_t kMaxClockDifference = 3;  // seconds

// [hour, minute, second, day, month - 1, year high, year low] of the controller's local time
// as a UTC DateTime. Fields out of their range carry over as the C library normalises them.
opcua::DateTime local_fields_time(uint8_t const* f) {
    int const hour = f[0], minute = f[1], second = f[2], day = f[3], month = f[4] + 1;
    int const year = f[5] << 8 | f[6];
    std::tm local{};
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    local.tm_isdst = -1;  // whatever the zone's rule says for that date
    std::time_t const t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1))
        return opcua::DateTime(0);
    return opcua::DateTime::fromUnixTime(static_cast<int64_t>(t));
}

}  // namespace

bool Device::AskTime(uint8_t command, std::optional<opcua::DateTime>& time, size_t tries) {
    time.reset();
    std::vector<uint8_t> a = Request(command);
    if (!Exchange(InternalTransmitter(), a, tries))
        return false;
    if (command == CMD_NEW_GET_TIME && a.size() == 8 && a[0] == CMD_NEW_GET_TIME)
        time = local_fields_time(a.data() + 1);
    // The old clock answer carries no command echo: only its length tells it.
    else if (command == CMD_GET_TIME && a.size() == 7)
        time = local_fields_time(a.data());
    return true;
}

opcua::DateTime Device::NewReadTime() {
    std::optional<opcua::DateTime> t;
    AskTime(CMD_NEW_GET_TIME, t);
    return t.value_or(opcua::DateTime(0));
}

opcua::DateTime Device::ReadTime() {
    for (int i = 0; i < kReadTimeRequests; ++i) {
        std::optional<opcua::DateTime> t;
        if (AskTime(CMD_GET_TIME, t) && t)
            return *t;
    }
    return opcua::DateTime(0);
}

std::vector<uint8_t> Device::TimeRequest(std::tm const& local) {
    int const year = local.tm_year + 1900;
    return {0xFF,
            CMD_SET_TIME,
            static_cast<uint8_t>(local.tm_hour),
            static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_sec),
            static_cast<uint8_t>(local.tm_mday),
            static_cast<uint8_t>(local.tm_mon),
            static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(year & 0xFF)};
}

void Device::WriteCurrentTime() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::vector<uint8_t> request = TimeRequest(local);
    request[0] = RequestAddress();
    Exchange(InternalTransmitter(), request, 1);  // the answer is not examined
}

void Device::SynchronizeTime() {
    opcua::DateTime t = NewReadTime();
    if (t.get() == 0)
        t = ReadTime();
    if (t.get() == 0)
        return;
    opcua::DateTime const now = opcua::DateTime::now();
    if (now.get() <= opcua::DateTime::kUnixEpoch)
        return;
    int64_t const since =
        t.get() > opcua::DateTime::kUnixEpoch ? t.get() : opcua::DateTime::kUnixEpoch;
    int64_t const seconds = (now.get() - since) / opcua::DateTime::kTicksPerSecond;
    if (seconds >= kMaxClockDifference || seconds <= -kMaxClockDifference)
        WriteCurrentTime();
}

}  // namespace ostrel
