/*
 * Tests that Variant holds scalars and arrays tagged with their OPC UA data type, and that it
 * throws BadVariantAccess with fixed messages on a wrong access. It also checks that Variant
 * copies deeply and compares by value, so type and scalar-or-array shape both count. DataValue's
 * optional parts (value, status, source timestamp) each take part in equality, and AccessLevel
 * flags combine with | and are tested with hasAll.
 */
#include "opcua/variant.h"

#include <gtest/gtest.h>

#include "opcua/accesslevel.h"
#include "opcua/datavalue.h"
#include "opcua/exception.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

// Runs f and returns the BadVariantAccess message, or "no exception" when f returns normally; any
// other exception type leaves this helper and fails the test.
template <typename F>
std::string accessError(F&& f) {
    try {
        f();
    } catch (const BadVariantAccess& e) {
        return e.what();
    }
    return "no exception";
}

TEST(Variant, HoldsScalarsAndArraysWithTheirDataType) {
    const Variant empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isScalar());
    EXPECT_TRUE(empty.getDataType().isNull());

    const Variant f = Variant::fromScalar(1.5F);
    EXPECT_TRUE(f.isScalar());
    EXPECT_TRUE(f.isType<float>());
    EXPECT_FALSE(f.isType<double>());
    EXPECT_EQ(f.getScalar<float>(), 1.5F);
    EXPECT_EQ(f.getDataType(), NodeId(ua::DataTypeId::Float));

    const Variant s = Variant::fromScalar("text");
    EXPECT_EQ(s.getScalar<std::string>(), "text");
    EXPECT_EQ(s.getDataType(), NodeId(ua::DataTypeId::String));

    const Variant a = Variant::fromArray(std::vector<uint16_t>{1, 2, 3});
    EXPECT_TRUE(a.isArray());
    EXPECT_EQ(a.getArrayLength(), 3U);
    EXPECT_EQ(a.getArray<uint16_t>(), (std::vector<uint16_t>{1, 2, 3}));
    // std::vector<bool> is the packed specialization, so the bool array round trip is checked on
    // its own.
    EXPECT_EQ(Variant::fromArray(std::vector<bool>{true, false}).getArray<bool>(), (std::vector<bool>{true, false}));
}

TEST(Variant, WrongAccessThrowsWithTheExactTexts) {
    const Variant f = Variant::fromScalar(1.5F);
    const Variant a = Variant::fromArray(std::vector<float>{1.5F});
    EXPECT_EQ(accessError([&] { (void)f.getScalar<uint8_t>(); }),
              "Variant does not contain a value convertible to template type");
    EXPECT_EQ(accessError([&] { (void)a.getScalar<float>(); }), "Variant is not a scalar");
    // An empty Variant fails the scalar check before any type check, so it gets the same text as
    // an array.
    EXPECT_EQ(accessError([&] { (void)Variant().getScalar<float>(); }), "Variant is not a scalar");
    // getScalarCopy does no widening either: a float is refused as double.
    EXPECT_EQ(accessError([&] { (void)f.getScalarCopy<double>(); }),
              "Variant does not contain a value convertible to template type");
    EXPECT_EQ(accessError([&] { (void)f.getArray<float>(); }), "Variant is not an array");
}

TEST(Variant, CopiesAreDeepAndCompareByValue) {
    Variant a = Variant::fromScalar(std::string("one"));
    const Variant b = a;
    // On a non-const Variant getScalar yields a reference, so this rewrites a's string; b still
    // reading "one" shows the copy shares nothing.
    a.getScalar<std::string>() = "two";
    EXPECT_EQ(b.getScalar<std::string>(), "one");
    EXPECT_NE(a, b);
    EXPECT_EQ(Variant::fromScalar(NodeId(1, "x")), Variant::fromScalar(NodeId(1, "x")));
    // The same number under two data types compares unequal.
    EXPECT_NE(Variant::fromScalar(int32_t{1}), Variant::fromScalar(uint32_t{1}));
    EXPECT_NE(Variant::fromScalar(int32_t{1}), Variant::fromArray(std::vector<int32_t>{1}));
    Variant moved = std::move(a);
    EXPECT_EQ(moved.getScalar<std::string>(), "two");
    const Variant nested = Variant::fromArray(std::vector<Variant>{b, Variant()});
    EXPECT_EQ(nested, Variant(nested));
}

TEST(DataValue, PartsAreOptionalAndTakePartInEquality) {
    DataValue dv;
    EXPECT_FALSE(dv.hasValue());
    EXPECT_FALSE(dv.hasStatus());
    // With no status set, getStatus still reports Good.
    EXPECT_EQ(dv.getStatus(), status::Good);
    EXPECT_EQ(dv, DataValue());

    DataValue withStatus;
    withStatus.setStatus(status::Good);
    EXPECT_NE(dv, withStatus);  // an explicit Good differs from no status

    DataValue v = DataValue::fromScalar(uint8_t{7});
    v.setSourceTimestamp(DateTime(42));
    DataValue copy = v;
    EXPECT_EQ(copy, v);
    // The copy's value is separate storage: changing it leaves v at 7 and breaks equality.
    copy.getValue().getScalar<uint8_t>() = 8;
    EXPECT_NE(copy, v);
    EXPECT_EQ(v.getValue().getScalar<uint8_t>(), 7);
    v.clearSourceTimestamp();
    EXPECT_FALSE(v.hasSourceTimestamp());
}

TEST(AccessLevel, BitsCombine) {
    const AccessLevel rw = AccessLevel::CurrentRead | AccessLevel::CurrentWrite;
    // CurrentRead and CurrentWrite are the two lowest bits, 1 | 2 = 3.
    EXPECT_EQ(static_cast<uint8_t>(rw), 3);
    EXPECT_TRUE(hasAll(rw, AccessLevel::CurrentWrite));
    EXPECT_FALSE(hasAll(AccessLevel::CurrentRead, AccessLevel::CurrentWrite));
    // 259 & 0xFF is 3, the same bits as rw.
    EXPECT_EQ(static_cast<AccessLevel>(259 & 0xFF), rw);
}

}  // namespace
}  // namespace opcua
