// Writes of the 300 family: the frames byte for byte, the acknowledgement, and the writes that
// must be refused without any exchange.

#include <gtest/gtest.h>

#include "device_peer.h"
#include "line300.h"

namespace {

using ostrel::Tag;
namespace status = opcua::status;

Bytes with_float(Bytes head, float f) {
    put_float(head, f);
    return head;
}

// The 59-byte regulator write: number - 1, field code, then the record with one field set.
Bytes regulator_frame(uint8_t index, uint8_t code, size_t at, Bytes field) {
    Bytes frame{5, 0xF0, index, code, 0, 0, 0};
    frame.resize(59, 0);
    std::copy(field.begin(), field.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
    return frame;
}

Bytes float_bytes(float f) {
    return with_float({}, f);
}

struct WriteFixture : Line300 {
    WriteFixture() {
        device->set_address(5);
        device->CreateTablesTags({{2, 10}});
        start();
        device->Update();  // takes the group bitmap: every group switched on
        main->clear();
    }
    opcua::StatusCode write(int type, int variable, unsigned number, opcua::Variant const& v) {
        return device->Write(find(type, variable, number), v);
    }
};

TEST(Ostrel300Write, FramesByteForByte) {
    using opcua::Variant;
    struct Case {
        char const* name;
        int type, variable;
        unsigned number;
        Variant value;
        Bytes frame;
    } const cases[] = {
        {"DO 1 on", 4, 1, 1, Variant::fromScalar(1.0f), {5, 0x12, 0x00, 0x50, 0x00, 0x00, 0x01}},
        {"DO 1 negative", 4, 1, 1, Variant::fromScalar(-2.0f), {5, 0x12, 0, 0x50, 0, 0, 0}},
        {"DO 1 zero", 4, 1, 1, Variant::fromScalar(0.0f), {5, 0x12, 0, 0x50, 0, 0, 0}},
        {"DO 400", 4, 1, 400, Variant::fromScalar(1.0f), {5, 0x12, 0x00, 0x77, 0x00, 0x09, 1}},
        {"AO 401", 4, 1, 401, Variant::fromScalar(12.5f),
         with_float({5, 0x14, 0x00, 0x78, 0x00, 0x00}, 12.5f)},
        {"AO 720", 4, 1, 720, Variant::fromScalar(-1.0f),
         with_float({5, 0x14, 0x00, 0x9F, 0x00, 0x07}, -1.0f)},
        {"VALVE-CL of 7", 3, 16, 7, Variant::fromScalar(25.0f),
         regulator_frame(6, 3, 11, float_bytes(75.0f))},
        {"VALVE of 7", 3, 3, 7, Variant::fromScalar(25.0f),
         regulator_frame(6, 3, 11, float_bytes(25.0f))},
        {"MODE 2 of 1", 3, 1, 1, Variant::fromScalar(uint8_t{2}), regulator_frame(0, 1, 52, {3})},
        {"MODE 3 of 1", 3, 1, 1, Variant::fromScalar(uint8_t{3}), regulator_frame(0, 1, 52, {2})},
        {"MODE 1 of 100", 3, 1, 100, Variant::fromScalar(uint8_t{1}),
         regulator_frame(99, 1, 52, {1})},
        {"TASK of 1", 3, 2, 1, Variant::fromScalar(4.0f),
         regulator_frame(0, 2, 7, float_bytes(4.0f))},
        {"Alg of 1", 3, 10, 1, Variant::fromScalar(uint8_t{7}), regulator_frame(0, 10, 55, {7})},
        {"AlgD2 of 1", 3, 15, 1, Variant::fromScalar(1.0f),
         regulator_frame(0, 15, 47, float_bytes(1.0f))},
        {"table 2 cell 5", 6, 1, 256 + 5, Variant::fromScalar(2.5f),
         with_float({5, 0xF4, 0x01, 0x04, 0x04}, 2.5f)},
        {"memory 10", 8, 1, 10, Variant::fromScalar(uint8_t{1}), {5, 0x9A, 0x09, 0x00, 0x01}},
        {"memory 200", 8, 1, 200, Variant::fromScalar(uint8_t{0}), {5, 0x9A, 0xC7, 0x00, 0x00}},
    };
    for (auto const& c : cases) {
        WriteFixture f;
        EXPECT_EQ(f.write(c.type, c.variable, c.number, c.value).get(), 0u) << c.name;
        ASSERT_EQ(f.main->count(), 1u) << c.name;
        EXPECT_EQ(f.main->requests()[0], c.frame) << c.name;
    }
}

TEST(Ostrel300Write, Acknowledgement) {
    struct Case {
        char const* name;
        std::optional<Bytes> reply;
        uint32_t status;
    } const cases[] = {
        {"own command", Bytes{0x12, 0x21}, 0},
        {"the other output command", Bytes{0x14, 0x21}, 0},
        {"no '!'", Bytes{0x12, 0x3F}, kBad},
        {"short", Bytes{0x12}, kBad},
        {"other command", Bytes{0xF0, 0x21}, opcua::status::BadCommunicationError.get()},
        {"no reply: a dead link, not a refusal", std::nullopt,
         opcua::status::BadCommunicationError.get()},
    };
    for (auto const& c : cases) {
        WriteFixture f;
        f.handlers[0x12] = [&c](Bytes const&) { return c.reply; };
        EXPECT_EQ(f.write(4, 1, 1, opcua::Variant::fromScalar(1.0f)).get(), c.status) << c.name;
    }
}

// Once a poll cycle failed, a write makes one try and is BadCommunicationError when that goes
// unanswered.
TEST(Ostrel300Write, OneTryWhileTheControllerFailsItsPolls) {
    WriteFixture f;
    f.device->set_error_try_count(3);
    f.handlers[0x12] = [](Bytes const&) { return std::nullopt; };
    auto write_tries = [&] {
        f.main->clear();
        EXPECT_EQ(f.write(4, 1, 1, opcua::Variant::fromScalar(1.0f)),
                  opcua::status::BadCommunicationError);
        return f.sent(0x12);
    };
    EXPECT_EQ(write_tries(), 3u);
    f.silent = true;
    f.device->Update();
    ASSERT_EQ(f.device->error_count_, 1u);
    EXPECT_EQ(write_tries(), 1u);
}

TEST(Ostrel300Write, RefusedWithoutExchange) {
    using opcua::Variant;
    struct Case {
        char const* name;
        int type, variable;
        unsigned number;
        Variant value;
        uint32_t status;
        bool groups_off = false;
    } const cases[] = {
        {"input", 1, 1, 1, Variant::fromScalar(1.0f), kBad},
        {"general", 5, 7, 1, Variant::fromScalar(uint16_t{1}), kBad},
        {"output status", 4, 0, 1, Variant::fromScalar(uint16_t{1}), kBad},
        {"CONF", 3, 0, 1, Variant::fromScalar(uint8_t{1}), kBad},
        {"memory 2", 8, 1, 1, Variant::fromScalar(uint8_t{2}), status::BadOutOfRange.get()},
        {"memory of wrong type", 8, 1, 1, Variant::fromScalar(std::string("1")), kBad},
        {"output of wrong type", 4, 1, 401, Variant::fromScalar(std::string("1")), kBad},
        {"MODE 256", 3, 1, 1, Variant::fromScalar(int32_t{256}), kBad},
        {"output in a switched-off group", 4, 1, 1, Variant::fromScalar(1.0f), kBad, true},
        {"regulator in a switched-off group", 3, 2, 1, Variant::fromScalar(1.0f), kBad, true},
    };
    for (auto const& c : cases) {
        WriteFixture f;
        if (c.groups_off) {
            f.groups.fill(0);
            f.device->Update();
            f.main->clear();
        }
        EXPECT_EQ(f.write(c.type, c.variable, c.number, c.value).get(), c.status) << c.name;
        EXPECT_EQ(f.main->count(), 0u) << c.name;
    }
    // Before the first good group bitmap every group counts as switched off.
    Line300 fresh;
    fresh.start();
    EXPECT_EQ(fresh.device->Write(fresh.find(4, 1, 1), opcua::Variant::fromScalar(1.0f)).get(),
              kBad);
    EXPECT_EQ(fresh.main->count(), 0u);
}

TEST(Ostrel300Write, RegulatorVariableOutsideFieldsSendsNothing) {
    WriteFixture f;
    for (int v : {0, 17, -1, 100}) {
        Tag odd(3, v, opcua::ua::DataTypeId::Float, ostrel::kReadWrite, 1, "R", "X", "",
                Tag::Active);
        EXPECT_EQ(peer(*f.device).WriteRegulator(&odd, opcua::Variant::fromScalar(1.0f)).get(),
                  kBad)
            << v;
    }
    EXPECT_EQ(f.main->count(), 0u);
}

}  // namespace
