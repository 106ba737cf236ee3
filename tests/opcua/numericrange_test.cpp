/*
 * Checks NumericRange parsing and printing, the limits on dimension count and text length, and
 * applyRange selecting part of a Variant. Parsing failures must throw BadIndexRangeInvalid from
 * the constructor, while a range that matches nothing in the value gives BadIndexRangeNoData from
 * applyRange.
 */
#include "opcua/numericrange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "opcua/exception.h"
#include "opcua/types.h"
#include "opcua/variant.h"

namespace opcua {
namespace {

TEST(NumericRange, ParsesDimensionsAndPrintsThemBack) {
    // A single index is stored as a dimension whose low and high bounds are equal, yet it prints
    // back as the bare index.
    const NumericRange r("1:3,2");
    ASSERT_EQ(r.dimensions().size(), 2U);
    EXPECT_EQ(r.dimensions()[0], (NumericRangeDimension{1, 3}));
    EXPECT_EQ(r.dimensions()[1], (NumericRangeDimension{2, 2}));
    EXPECT_EQ(r.toString(), "1:3,2");
    EXPECT_EQ(NumericRange("0").toString(), "0");
}

TEST(NumericRange, RejectsMalformedRanges) {
    // "2:2" is refused because a range must have low below high; a single element is written as
    // "2". Negative numbers, values past uint32, empty dimensions and three bounds in one
    // dimension are all refused.
    for (const char* text : {"", "3:1", "2:2", "1:", ":1", "1,", "a", "-1", "1:2:3", "1,,2", "4294967296"}) {
        SCOPED_TRACE(text);
        NumericRange out;
        EXPECT_FALSE(NumericRange::tryParse(text, out));
        try {
            NumericRange bad(text);
            // Reaching this line means the constructor accepted malformed text.
            FAIL();
        } catch (const BadStatus& e) {
            EXPECT_EQ(e.code(), status::BadIndexRangeInvalid);
        }
    }
}

// Joins count copies of each with commas; a count of 0 still gives one copy, since the loop starts
// at 1.
std::string dimensions(std::size_t count, const std::string& each) {
    std::string text = each;
    for (std::size_t i = 1; i < count; ++i) text += "," + each;
    return text;
}

// kMaxDimensions copies of the widest dimension, two full uint32 bounds, make exactly
// kMaxTextLength characters. That is the longest text accepted, so padding a single index past it
// is refused even though its value is only 1.
TEST(NumericRange, ARangeLongerThanAnyValueNeedsIsRefused) {
    const std::string widest = "4294967294:4294967295";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } const cases[] = {
        {"as many dimensions as a value may have", dimensions(NumericRange::kMaxDimensions, "0"), true},
        {"one more", dimensions(NumericRange::kMaxDimensions + 1, "0"), false},
        {"the longest text", dimensions(NumericRange::kMaxDimensions, widest), true},
        {"an index padded past the longest text", std::string(NumericRange::kMaxTextLength, '0') + "1", false},
        {"16 KB of dimensions", dimensions(8 * 1024, "0"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NumericRange out;
        EXPECT_EQ(NumericRange::tryParse(c.text, out), c.accepted);
        if (c.accepted) {
            // An accepted range has one dimension per comma plus one.
            EXPECT_EQ(out.dimensions().size(), std::count(c.text.begin(), c.text.end(), ',') + 1U);
        }
    }
    EXPECT_EQ(dimensions(NumericRange::kMaxDimensions, widest).size(), NumericRange::kMaxTextLength);
}

// Values are laid out row by row: with dimensions {3, 4}, row 1 holds 4 to 7 and row 2 holds 8 to
// 11.
Variant matrix(std::vector<int32_t> values, std::vector<uint32_t> dimensions) {
    Variant v = Variant::fromArray(std::move(values));
    v.setArrayDimensions(std::move(dimensions));
    return v;
}

TEST(NumericRange, SelectsThePartOfAValue) {
    const Variant ints = Variant::fromArray(std::vector<int32_t>{10, 11, 12, 13});
    const Variant strings = Variant::fromArray(std::vector<std::string>{"alpha", "be", "gamma"});
    const Variant noData;
    struct Case {
        const char* name;
        Variant value;
        const char* range;
        // An empty Variant here stands for a case that must give BadIndexRangeNoData.
        Variant expected;  // empty: BadIndexRangeNoData
    } const cases[] = {
        {"one element", ints, "1", Variant::fromArray(std::vector<int32_t>{11})},
        {"first element of one", Variant::fromArray(std::vector<std::string>{"only"}), "0",
         Variant::fromArray(std::vector<std::string>{"only"})},
        {"a slice", ints, "1:2", Variant::fromArray(std::vector<int32_t>{11, 12})},
        {"upper bound cut to the end", ints, "2:9", Variant::fromArray(std::vector<int32_t>{12, 13})},
        {"lower bound past the end", ints, "4", noData},
        {"far past the end", ints, "5000:5001", noData},
        {"too many dimensions", ints, "0,0", noData},
        {"booleans", Variant::fromArray(std::vector<bool>{true, false, true}), "1:2",
         Variant::fromArray(std::vector<bool>{false, true})},
        {"numeric scalar", Variant::fromScalar(uint8_t{1}), "0", noData},
        {"structure scalar", Variant::fromScalar(LocalizedText("en", "text")), "0", noData},
        {"empty value", noData, "0", noData},
        {"empty array", Variant::fromArray(std::vector<double>{}), "0", noData},
        {"bytes of a string", Variant::fromScalar(std::string("boiler")), "1:3",
         Variant::fromScalar(std::string("oil"))},
        {"string too short", Variant::fromScalar(std::string("ab")), "2", noData},
        {"bytes of a byte string", Variant::fromScalar(ByteString(std::string_view("\x01\x02\x03"))), "2:5",
         Variant::fromScalar(ByteString(std::string_view("\x03")))},
        {"string elements", strings, "0:1", Variant::fromArray(std::vector<std::string>{"alpha", "be"})},
        {"bytes of string elements", strings, "1:2,1:3", Variant::fromArray(std::vector<std::string>{"e", "amm"})},
        {"bytes of each element, short ones empty", strings, "0:2,3",
         Variant::fromArray(std::vector<std::string>{"h", "", "m"})},
        {"into elements of numbers", ints, "0,0", noData},
        {"matrix block", matrix({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 4}), "1:2,0:1",
         matrix({4, 5, 8, 9}, {2, 2})},
        {"matrix element", matrix({0, 1, 2, 3, 4, 5}, {2, 3}), "1,2", matrix({5}, {1, 1})},
        {"matrix cut at both ends", matrix({0, 1, 2, 3, 4, 5}, {2, 3}), "1:7,1:9", matrix({4, 5}, {1, 2})},
        {"matrix with one range", matrix({0, 1, 2, 3}, {2, 2}), "1", noData},
        {"dimensions that do not fit the value", matrix({0, 1, 2}, {2, 2}), "0,0", noData},
    };
    // An upper bound past the end is cut to the end, but a lower bound past it selects nothing. A
    // string scalar is ranged by bytes, and a second dimension on a string array ranges each
    // element, leaving too-short elements empty rather than failing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts with a value that no case expects, so a Good case passes only if applyRange
        // writes it.
        Variant out = Variant::fromScalar(int32_t{-1});
        const StatusCode sc = applyRange(c.value, NumericRange(c.range), out);
        if (c.expected.isEmpty()) {
            EXPECT_EQ(sc, status::BadIndexRangeNoData);
        } else {
            EXPECT_EQ(sc, status::Good);
            EXPECT_EQ(out, c.expected);
        }
    }
}

}  // namespace
}  // namespace opcua
