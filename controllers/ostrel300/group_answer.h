#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace ostrel {

// The records of a group's analog-values answer [command, group high, group low, n, n records]:
// nothing when it is shorter than its count says or echoes another command.
template <class Record>
std::optional<std::vector<Record>> GroupRecords(std::vector<uint8_t> const& answer,
                                                uint8_t command) {
    if (answer.size() < 4 || answer[0] != command)
        return std::nullopt;
    size_t const n = answer[3];
    if (answer.size() < 4 + sizeof(Record) * n)
        return std::nullopt;
    std::vector<Record> records(n);
    if (n > 0)
        std::memcpy(records.data(), answer.data() + 4, sizeof(Record) * n);
    return records;
}

}  // namespace ostrel
