#include "opcua/numericrange.h"

#include <charconv>

#include "opcua/exception.h"

namespace opcua {

namespace {
bool parseIndex(std::string_view text, uint32_t& out) noexcept {
    if (text.empty()) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}
}  // namespace

NumericRange::NumericRange(std::string_view text) {
    if (!tryParse(text, *this)) throw BadStatus(status::BadIndexRangeInvalid);
}

bool NumericRange::tryParse(std::string_view text, NumericRange& out) {
    std::vector<NumericRangeDimension> dims;
    if (text.empty()) return false;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const auto colon = part.find(':');
        NumericRangeDimension d;
        if (colon == std::string_view::npos) {
            if (!parseIndex(part, d.min)) return false;
            d.max = d.min;
        } else if (!parseIndex(part.substr(0, colon), d.min) || !parseIndex(part.substr(colon + 1), d.max) ||
                   d.min >= d.max) {
            return false;
        }
        dims.push_back(d);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    out = NumericRange(std::move(dims));
    return true;
}

std::string NumericRange::toString() const {
    std::string out;
    for (const auto& d : dimensions_) {
        if (!out.empty()) out += ',';
        out += std::to_string(d.min);
        if (d.max != d.min) out += ':' + std::to_string(d.max);
    }
    return out;
}

}  // namespace opcua
