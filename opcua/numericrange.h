#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace opcua {

/// One dimension of a NumericRange: the indexes min..max, both included.
struct NumericRangeDimension {
    uint32_t min = 0;
    uint32_t max = 0;

    friend bool operator==(const NumericRangeDimension& a, const NumericRangeDimension& b) noexcept {
        return a.min == b.min && a.max == b.max;
    }
    friend bool operator!=(const NumericRangeDimension& a, const NumericRangeDimension& b) noexcept {
        return !(a == b);
    }
};

/// An index range into an array value (IEC 62541-4 clause 7.22): "1:3,2" selects elements 1 to 3
/// of the first dimension and element 2 of the second.
class NumericRange {
public:
    NumericRange() = default;
    explicit NumericRange(std::vector<NumericRangeDimension> dimensions) : dimensions_(std::move(dimensions)) {}
    /// Throws BadStatus (BadIndexRangeInvalid) on malformed text, and for "a:b" unless a < b.
    explicit NumericRange(std::string_view text);
    static bool tryParse(std::string_view text, NumericRange& out);

    bool empty() const noexcept { return dimensions_.empty(); }
    const std::vector<NumericRangeDimension>& dimensions() const noexcept { return dimensions_; }
    std::string toString() const;

    friend bool operator==(const NumericRange& a, const NumericRange& b) noexcept {
        return a.dimensions_ == b.dimensions_;
    }
    friend bool operator!=(const NumericRange& a, const NumericRange& b) noexcept { return !(a == b); }

private:
    std::vector<NumericRangeDimension> dimensions_;
};

}  // namespace opcua
