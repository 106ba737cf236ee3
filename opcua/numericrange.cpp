/*
 * Parses and prints index-range text, and applies a range to a value. Parsing splits the text on
 * commas into a min and a max for each dimension, with caps on the text length and on the number
 * of dimensions. applyRange sends arrays to cutArray. cutArray checks that the array's dimensions
 * multiply to its element count and that the number of ranges fits. It then clips each range to
 * its dimension and copies row-major runs of the last dimension into a new array. A String or
 * ByteString scalar is cut by its bytes. With one extra range, so is each element of an array of
 * them.
 */
#include "opcua/numericrange.h"

#include <algorithm>
#include <charconv>

#include "opcua/exception.h"
#include "opcua/variant.h"

namespace opcua {

namespace {
// Accepts only a non-empty run of decimal digits that fills the whole text and fits uint32_t; "",
// "-1", "1x" and "4294967296" all fail.
bool parseIndex(std::string_view text, uint32_t& out) noexcept {
    if (text.empty()) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// The indexes of one dimension of length `n` that a range selects: from `first`, `count` of them.
struct Span {
    std::size_t first = 0;
    std::size_t count = 0;
};

bool clip(const NumericRangeDimension& d, std::size_t n, Span& out) noexcept {
    // A lower bound at or past the end selects nothing: min 5 with n 5 fails.
    if (d.min >= n) return false;
    out.first = d.min;
    // The upper bound is cut to n-1. Min 2, max 9 and n 5 give first 2 and count 3, which are
    // indexes 2 to 4. n-1 cannot wrap here, because n > min.
    out.count = std::min<std::size_t>(d.max, n - 1) - d.min + 1;
    return true;
}

std::size_t length(const std::string& s) noexcept {
    return s.size();
}
std::size_t length(const ByteString& b) noexcept {
    return b.size();
}
std::string part(const std::string& s, const Span& span) {
    return s.substr(span.first, span.count);
}
ByteString part(const ByteString& b, const Span& span) {
    const auto begin = b.bytes().begin() + static_cast<std::ptrdiff_t>(span.first);
    return ByteString(std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(span.count)));
}

template <typename Bytes>
StatusCode cutBytes(const Bytes& value, const NumericRangeDimension& d, Variant& out) {
    Span span;
    if (!clip(d, length(value), span)) return status::BadIndexRangeNoData;
    out = Variant::fromScalar(part(value, span));
    return status::Good;
}

template <typename Bytes>
void cutEachElement(Variant& array, const NumericRangeDimension& d) {
    for (Bytes& element : *static_cast<std::vector<Bytes>*>(array.data())) {
        Span span;
        // An element too short for the range becomes empty instead of failing the whole read.
        element = clip(d, length(element), span) ? part(element, span) : Bytes();
    }
}

bool isBytes(const TypeDescriptor& type) noexcept {
    return type.kind == TypeKind::Builtin &&
           (type.builtin == BuiltinType::String || type.builtin == BuiltinType::ByteString);
}

StatusCode cutArray(const Variant& value, const std::vector<NumericRangeDimension>& ranges, Variant& out) {
    const TypeDescriptor& type = *value.getType();
    const std::size_t total = value.getArrayLength();
    std::vector<std::size_t> dims(value.getArrayDimensions().begin(), value.getArrayDimensions().end());
    // A value without dimensions is taken as one-dimensional, of its whole length.
    if (dims.empty()) dims.push_back(total);
    // Dimensions that do not describe the value select nothing of it.
    std::size_t product = 1;
    for (std::size_t d : dims) {
        // product > total / d is tested before multiplying, so the product never overflows. Dims
        // {2,3} with 6 elements pass. Dims {2,4} with 6 elements fail, since 8 ≠ 6. A 0 dimension
        // makes the product 0, which only an empty array matches.
        if (d != 0 && product > total / d) return status::BadIndexRangeNoData;
        product *= d;
    }
    if (product != total) return status::BadIndexRangeNoData;
    // One range more than dimensions reaches into the elements, which only strings have.
    const bool intoElements = ranges.size() == dims.size() + 1 && isBytes(type);
    if (ranges.size() != dims.size() && !intoElements) return status::BadIndexRangeNoData;

    const std::size_t rank = dims.size();
    std::vector<Span> spans(rank);
    for (std::size_t k = 0; k < rank; ++k)
        if (!clip(ranges[k], dims[k], spans[k])) return status::BadIndexRangeNoData;
    // Row-major (IEC 62541-6 clause 5.2.2.16): the last dimension is contiguous, so the selection
    // is runs of it, one for every combination of the indexes before it.
    std::vector<std::size_t> stride(rank, 1);
    // Each stride is the product of the dimensions after it: dims {3,4} give stride {4,1}.
    for (std::size_t k = rank - 1; k > 0; --k) stride[k - 1] = stride[k] * dims[k];
    detail::Box box(&type, true, type.ops->createArray());
    std::vector<std::size_t> index(rank);
    for (std::size_t k = 0; k < rank; ++k) index[k] = spans[k].first;
    // Each pass appends one run of the last dimension's count, starting at the current index
    // tuple's offset. For dims {3,4} with "1:2,1:2", the runs start at offsets 5 and 9, two
    // elements each.
    while (true) {
        std::size_t offset = 0;
        for (std::size_t k = 0; k < rank; ++k) offset += index[k] * stride[k];
        type.ops->arrayAppend(box.data(), value.data(), offset, spans[rank - 1].count);
        // The next combination of the indexes before the last dimension, the innermost first.
        bool done = true;
        // The last index is never stepped, because it is the run. done stays true only when every
        // earlier index has wrapped, which ends the loop. With rank 1 there are no earlier
        // indexes, so a single run is all.
        for (std::size_t k = rank - 1; done && k-- > 0;) {
            done = ++index[k] == spans[k].first + spans[k].count;
            if (done) index[k] = spans[k].first;
        }
        if (done) break;
    }
    out = Variant(std::move(box));
    // A 1-D result keeps no dimensions; a larger one gets the clipped counts, e.g. {2,2}.
    if (rank > 1) {
        std::vector<uint32_t> counts(rank);
        for (std::size_t k = 0; k < rank; ++k) counts[k] = static_cast<uint32_t>(spans[k].count);
        out.setArrayDimensions(std::move(counts));
    }
    // The byte range is applied after the array cut, so it touches only the copied elements.
    if (intoElements) {
        if (type.builtin == BuiltinType::String)
            cutEachElement<std::string>(out, ranges.back());
        else
            cutEachElement<ByteString>(out, ranges.back());
    }
    return status::Good;
}

}  // namespace

NumericRange::NumericRange(std::string_view text) {
    if (!tryParse(text, *this)) throw BadStatus(status::BadIndexRangeInvalid);
}

bool NumericRange::tryParse(std::string_view text, NumericRange& out) {
    std::vector<NumericRangeDimension> dims;
    // Empty text, and text longer than kMaxTextLength, is refused before any parsing.
    if (text.empty() || text.size() > kMaxTextLength) return false;
    while (true) {
        // Checked before each part is added, so a range holds at most kMaxDimensions dimensions
        // and a 17th part fails.
        if (dims.size() == kMaxDimensions) return false;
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
        // A trailing comma leaves an empty part, which parseIndex refuses, so "1," fails.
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
        // A single index is written alone, so the text parses back to an equal range.
        if (d.max != d.min) out += ':' + std::to_string(d.max);
    }
    return out;
}

StatusCode applyRange(const Variant& value, const NumericRange& range, Variant& out) {
    const auto& ranges = range.dimensions();
    // An empty range selects the whole value, copied unchanged.
    if (ranges.empty()) {
        out = value;
        return status::Good;
    }
    if (value.isArray()) return cutArray(value, ranges, out);
    // A scalar takes exactly one range, so "1,2" on a string gives no data.
    if (!value.isScalar() || ranges.size() != 1) return status::BadIndexRangeNoData;
    if (value.isType<std::string>()) return cutBytes(value.getScalar<std::string>(), ranges[0], out);
    if (value.isType<ByteString>()) return cutBytes(value.getScalar<ByteString>(), ranges[0], out);
    return status::BadIndexRangeNoData;
}

}  // namespace opcua
