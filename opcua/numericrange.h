#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/statuscode.h"

namespace opcua {

class Variant;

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
    /// No value has more dimensions than this, a String array's ranges one more for the bytes of
    /// its elements; nor is the text of a range longer than that many dimensions each written in
    /// full ("4294967294:4294967295"). A longer range can select nothing of any value: refused,
    /// it costs neither the time to parse it nor the memory to keep it per monitored item.
    static constexpr std::size_t kMaxDimensions = 16;
    static constexpr std::size_t kMaxTextLength = kMaxDimensions * 22 - 1;

    NumericRange() = default;
    explicit NumericRange(std::vector<NumericRangeDimension> dimensions) : dimensions_(std::move(dimensions)) {}
    /// Throws BadStatus (BadIndexRangeInvalid) on malformed text, for "a:b" unless a < b, and for
    /// a range longer than kMaxTextLength or of more than kMaxDimensions dimensions.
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

/// The part of `value` that `range` selects, into `out` (IEC 62541-4 clause 7.22). An array takes
/// one range per dimension, in the order of its dimensions; a String or ByteString takes one range
/// of its bytes, and an array of them one range more than it has dimensions, for the bytes of each
/// element (an element too short for it gives an empty one). An upper bound past the end is cut
/// to the end. BadIndexRangeNoData when the range selects nothing: a lower bound past the end, a
/// count of dimensions that does not fit, or a value that is neither an array nor a string.
StatusCode applyRange(const Variant& value, const NumericRange& range, Variant& out);

}  // namespace opcua
