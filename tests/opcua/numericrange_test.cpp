#include "opcua/numericrange.h"

#include <gtest/gtest.h>

#include "opcua/exception.h"

namespace opcua {
namespace {

TEST(NumericRange, ParsesDimensionsAndPrintsThemBack) {
    const NumericRange r("1:3,2");
    ASSERT_EQ(r.dimensions().size(), 2U);
    EXPECT_EQ(r.dimensions()[0], (NumericRangeDimension{1, 3}));
    EXPECT_EQ(r.dimensions()[1], (NumericRangeDimension{2, 2}));
    EXPECT_EQ(r.toString(), "1:3,2");
    EXPECT_EQ(NumericRange("0").toString(), "0");
}

TEST(NumericRange, RejectsMalformedRanges) {
    for (const char* text : {"", "3:1", "2:2", "1:", ":1", "1,", "a", "-1", "1:2:3", "1,,2", "4294967296"}) {
        SCOPED_TRACE(text);
        NumericRange out;
        EXPECT_FALSE(NumericRange::tryParse(text, out));
        try {
            NumericRange bad(text);
            FAIL();
        } catch (const BadStatus& e) {
            EXPECT_EQ(e.code(), status::BadIndexRangeInvalid);
        }
    }
}

}  // namespace
}  // namespace opcua
