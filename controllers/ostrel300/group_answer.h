#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "model/device.h"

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

// Asks `device` (at bus address `address`) for group `g` with `command` and reads the records of
// its answer: nothing when the exchange fails or the answer is malformed.
template <class Record>
std::optional<std::vector<Record>> QueryGroupRecords(Device& device, uint8_t address,
                                                     uint8_t command, unsigned g) {
    std::vector<uint8_t> a{address, command, static_cast<uint8_t>(g >> 8),
                           static_cast<uint8_t>(g & 0xFF)};
    if (!device.Exchange(device.InternalTransmitter(), a))
        return std::nullopt;
    return GroupRecords<Record>(a, command);
}

}  // namespace ostrel
