/*
 * Checks the StatusCode type. It covers names and severity against a table of cases, the fixed
 * numeric value of two codes, and the BadStatus exception family. It also checks that a StatusCode
 * works as a switch label and under == and !=. A code with the informational bits set keeps the
 * name of its base code, and a code missing from the table is still classed as bad but named
 * "Unknown StatusCode".
 */
#include "opcua/statuscode.h"

#include <gtest/gtest.h>

#include <string>

#include "opcua/exception.h"

namespace opcua {
namespace {

TEST(StatusCode, SeverityAndNameFollowTheStandardTable) {
    struct Case {
        StatusCode code;
        const char* name;
        bool good, uncertain, bad;
    };
    const Case cases[] = {
        {status::Good, "Good", true, false, false},
        {status::Uncertain, "Uncertain", false, true, false},
        {status::Bad, "Bad", false, false, true},
        {status::BadCommunicationError, "BadCommunicationError", false, false, true},
        {status::BadSensorFailure, "BadSensorFailure", false, false, true},
        {status::BadOutOfService, "BadOutOfService", false, false, true},
        {status::BadNotSupported, "BadNotSupported", false, false, true},
        {status::GoodOverload, "GoodOverload", true, false, false},
        {StatusCode(0x80050000U | 0x0400U), "BadCommunicationError", false, false, true},  // info bits
        {StatusCode(0x81FF0000U), "Unknown StatusCode", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code.name(), c.name);
        EXPECT_EQ(c.code.isGood(), c.good);
        EXPECT_EQ(c.code.isUncertain(), c.uncertain);
        EXPECT_EQ(c.code.isBad(), c.bad);
    }
    // Pins the raw values, so a renumbered constant fails here even if its name and severity still
    // match.
    EXPECT_EQ(status::BadCommunicationError.get(), 0x80050000U);
    EXPECT_EQ(status::BadNodeIdExists.get(), 0x805E0000U);
}

TEST(StatusCode, BadStatusCarriesTheCodeAndItsName) {
    try {
        // The member form of throwIfBad throws BadStatus, and what() holds the code's name.
        StatusCode(status::BadTypeMismatch).throwIfBad();
        FAIL() << "no exception";
    } catch (const BadStatus& e) {
        EXPECT_EQ(e.code(), status::BadTypeMismatch);
        EXPECT_STREQ(e.what(), "BadTypeMismatch");
    }
    EXPECT_NO_THROW(throwIfBad(status::Good));
    // Only bad codes throw. Uncertain passes just as Good does.
    EXPECT_NO_THROW(throwIfBad(status::Uncertain));
    const BadDisconnect disconnect;
    EXPECT_STREQ(disconnect.what(), "BadConnectionClosed");
    // Seen through its base, BadDisconnect still reports BadConnectionClosed.
    const BadStatus& asBase = disconnect;
    EXPECT_EQ(asBase.code(), status::BadConnectionClosed);
}

TEST(StatusCode, WorksInSwitchesAndComparisons) {
    const StatusCode code = status::BadOutOfService;
    // Compiles only if StatusCode converts to an integral type and the status constants are
    // constant expressions.
    switch (code) {
        case status::BadOutOfService:
            break;
        default:
            FAIL();
    }
    EXPECT_TRUE(code == status::BadOutOfService);
    EXPECT_TRUE(code != status::Good);
    // A default-constructed code equals Good.
    EXPECT_EQ(StatusCode(), status::Good);
}

}  // namespace
}  // namespace opcua
