/*
 * Finds a status code's symbolic name by binary search in a name table that must be sorted by
 * ascending code. If the exact code has no name, it retries with the low 16 info bits cleared.
 * throwIfBad raises BadStatus for bad codes.
 */
#include "opcua/statuscode.h"

#include <algorithm>

#include "opcua/exception.h"

namespace opcua {

namespace detail {
extern const StatusCodeName kStatusCodeNames[];
extern const std::size_t kStatusCodeNameCount;
}  // namespace detail

namespace {
const char* lookup(uint32_t code) {
    const auto* begin = detail::kStatusCodeNames;
    const auto* end = begin + detail::kStatusCodeNameCount;
    const auto* it =
        std::lower_bound(begin, end, code, [](const detail::StatusCodeName& e, uint32_t c) { return e.code < c; });
    return it != end && it->code == code ? it->name : nullptr;
}
}  // namespace

std::string_view StatusCode::name() const noexcept {
    if (const char* n = lookup(code_)) return n;
    // For example, 0x80050001 with no entry of its own is looked up as 0x80050000.
    if (const char* n = lookup(code_ & 0xFFFF0000U)) return n;
    return "Unknown StatusCode";
}

void StatusCode::throwIfBad() const {
    if (isBad()) throw BadStatus(*this);
}

}  // namespace opcua
