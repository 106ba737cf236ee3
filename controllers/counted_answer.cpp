#include "controllers/counted_answer.h"

namespace ostrel {

std::optional<size_t> CountedItems(std::vector<uint8_t> const& a, uint8_t command,
                                   size_t count_bytes, size_t item, size_t max) {
    size_t const header = 1 + count_bytes;
    if (a.size() < header || a[0] != command)
        return std::nullopt;
    size_t count = 0;
    for (size_t i = 1; i < header; ++i)
        count = count << 8 | a[i];
    if (count > max || a.size() < header + item * count)
        return std::nullopt;
    return count;
}

}  // namespace ostrel
