#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

// The item count of an answer [command, count, items...] whose count takes `count_bytes` bytes
// (big-endian) and announces items of `item` bytes: nothing when the answer is for another
// command, counts more than `max`, or is shorter than its count says.
std::optional<size_t> CountedItems(std::vector<uint8_t> const& answer, uint8_t command,
                                   size_t count_bytes, size_t item, size_t max);

}  // namespace ostrel
