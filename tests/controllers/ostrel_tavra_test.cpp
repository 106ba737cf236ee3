// The Tavra regulator: its own read, its record fields as published, and its write frames.

#include "controllers/ostrel_tavra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controller_line.h"
#include "device_peer.h"

namespace {

using opcua::Variant;
using ostrel::Device;
using ostrel::OstrelTavra;
using ostrel::Tag;
namespace status = opcua::status;

// The GET_REG_COEF answer: the command, the two records, then `extra` bytes.
Bytes regulator_answer(OstrelTavra::TavraReg const& reg, OstrelTavra::TavraRegAlg const& alg,
                       size_t extra = 0) {
    Bytes a(1 + sizeof reg + sizeof alg + extra, 0xEE);
    a[0] = Device::CMD_GET_REG_COEF;
    std::memcpy(a.data() + 1, &reg, sizeof reg);
    std::memcpy(a.data() + 1 + sizeof reg, &alg, sizeof alg);
    return a;
}

struct TavraLine : ControllerLine<OstrelTavra> {
    TavraLine() : ControllerLine(std::make_unique<OstrelTavra>(), Bytes{'T', 0, 0, 'a'}) {
        create_tags();
        reg = {0, 3, 21.5f, 40.0f, 2, 1.0f, 2.0f, 3.0f, 4.0f, 9};
        alg = {7, 0.5f, 0.25f, 1.5f, 8.0f, 9.0f};
        answers[Device::CMD_GET_STATES] = Bytes(10, 0);
        answers[Device::CMD_GET_STATES][0] = Device::CMD_GET_STATES;
        answers[Device::CMD_GET_ALL_ANALOG_VALUES] = Bytes(22, 0);
        answers[Device::CMD_GET_ALL_ANALOG_VALUES][0] = Device::CMD_GET_ALL_ANALOG_VALUES;
        answers[Device::CMD_GET_REG_COEF] = regulator_answer(reg, alg);
        otherwise = [](Bytes const& r) { return std::optional<Bytes>(Bytes{r[1], '!'}); };
    }
    Tag* reg_tag(char const* name) const { return find("REG", name); }
    OstrelTavra::TavraReg reg;
    OstrelTavra::TavraRegAlg alg;
};

// Every field as the controller holds it: MODE 3 stays 3, there is no CONF test.
TEST(Tavra, RegulatorPublishedAsRecorded) {
    TavraLine line;
    line.device->Update();
    struct Row {
        char const* name;
        double value;
    } const rows[] = {
        {"MODE", 3},    {"TASK", 21.5},  {"VALVE", 40},    {"GRP", 2}, {"Ko", 1},
        {"Kp", 2},      {"Ti", 3},       {"Td", 4},        {"Tf", 9},  {"Alg", 7},
        {"Alg-q", 0.5}, {"Alg-D", 0.25}, {"Alg-ogr", 1.5},
    };
    for (auto const& r : rows) {
        opcua::DataValue const dv = line.value(line.reg_tag(r.name));
        ASSERT_EQ(dv.getStatus(), status::Good) << r.name;
        Variant const& v = dv.getValue();
        double const got = v.isType<uint8_t>() ? v.getScalar<uint8_t>() : v.getScalar<float>();
        EXPECT_EQ(got, r.value) << r.name;
        EXPECT_EQ(v.isType<uint8_t>(),
                  line.reg_tag(r.name)->data_type_id_ == opcua::ua::DataTypeId::Byte)
            << r.name;
    }
}

// 50 bytes are the least the read takes; more are ignored; a short answer publishes nothing.
TEST(Tavra, RegulatorAnswerLengths) {
    struct Row {
        int extra;  // bytes beyond the two records
        bool taken;
    } const rows[] = {{0, true}, {-1, false}, {5, true}};
    for (auto const& r : rows) {
        TavraLine line;
        Bytes a = regulator_answer(line.reg, line.alg, r.extra > 0 ? r.extra : 0);
        if (r.extra < 0)
            a.pop_back();
        line.answers[Device::CMD_GET_REG_COEF] = a;
        std::list<Tag*> tags{line.reg_tag("TASK")};
        EXPECT_EQ(peer(*line.device).UpdateRegulators(tags), r.taken) << r.extra;
        opcua::DataValue const dv = line.value(tags.front());
        if (r.taken)
            EXPECT_EQ(dv.getValue().getScalar<float>(), 21.5f);
        else
            EXPECT_EQ(dv.getStatus(), status::BadWaitingForInitialData);
        float const task = line.device->tavra_regs()[0].task;  // packed: copied, not bound
        EXPECT_EQ(task, r.taken ? 21.5f : 0.0f);
    }
    TavraLine line;
    line.answers[Device::CMD_GET_REG_COEF][0] = 0xF3;
    std::list<Tag*> tags{line.reg_tag("TASK")};
    EXPECT_FALSE(peer(*line.device).UpdateRegulators(tags));
}

// A regulator tag of a number the unit has no record for, or of a field it does not have
// (from a configuration file), reads Bad, never Good without a value: the number names no point
// (BadConfigurationError), the field none of the record.
TEST(Tavra, TagsWithoutARecordReadBad) {
    TavraLine line;
    line.device->add_tag(std::make_unique<Tag>(3, 2, opcua::ua::DataTypeId::Float,
                                               ostrel::kReadWrite, 2, "REG", "TASK2", "",
                                               Tag::Active));
    line.device->add_tag(std::make_unique<Tag>(3, 14, opcua::ua::DataTypeId::Float,
                                               ostrel::kReadWrite, 1, "REG", "AlgD1", "",
                                               Tag::Active));
    line.device->add_tag(std::make_unique<Tag>(3, 0, opcua::ua::DataTypeId::Byte, ostrel::kRead, 1,
                                               "REG", "CONF", "", Tag::Active));
    line.device->ClearItems();
    line.device->SplitTags();
    line.device->Update();
    EXPECT_EQ(line.value(line.reg_tag("TASK2")).getStatus(), status::BadConfigurationError);
    for (char const* name : {"AlgD1", "CONF"})
        EXPECT_EQ(line.value(line.reg_tag(name)).getStatus(), status::BadOutOfService) << name;
    EXPECT_EQ(line.value(line.reg_tag("TASK")).getStatus(), status::Good);
}

// A controller that stops answering the regulator query has its regulator tags turn
// BadCommunicationError on the second failed cycle.
TEST(Tavra, SilentRegulatorTurnsBad) {
    TavraLine line;
    line.device->Update();
    line.answers.erase(Device::CMD_GET_REG_COEF);
    line.otherwise = nullptr;
    line.device->Update();
    line.device->Update();
    EXPECT_EQ(line.value(line.reg_tag("MODE")).getStatus(), status::BadCommunicationError);
}

// The 56-byte frame: address, 0xF0, regulator index, the field's bit, zeroed records with the
// one field set.
Bytes frame(uint32_t mask, size_t offset, Bytes field) {
    Bytes r{1,
            0xF0,
            0,
            static_cast<uint8_t>(mask),
            static_cast<uint8_t>(mask >> 8),
            static_cast<uint8_t>(mask >> 16),
            static_cast<uint8_t>(mask >> 24)};
    r.resize(56, 0);
    std::copy(field.begin(), field.end(), r.begin() + 7 + offset);
    return r;
}

TEST(Tavra, WriteFrames) {
    struct Row {
        char const* name;
        Variant value;
        Bytes request;
    } const rows[] = {
        {"MODE", Variant::fromScalar(uint8_t{3}), frame(0x2, 1, {3})},
        {"MODE", Variant::fromScalar(uint8_t{2}), frame(0x2, 1, {2})},
        {"TASK", Variant::fromScalar(2.5f), frame(0x4, 2, {0x00, 0x00, 0x20, 0x40})},
        {"GRP", Variant::fromScalar(uint8_t{4}), frame(0x10, 10, {4})},
        {"Tf", Variant::fromScalar(uint8_t{9}), frame(0x200, 27, {9})},
        {"Alg", Variant::fromScalar(uint8_t{1}), frame(0x400, 28, {1})},
        {"Alg-ogr", Variant::fromScalar(1.5f), frame(0x2000, 28 + 9, {0x00, 0x00, 0xC0, 0x3F})},
    };
    for (auto const& r : rows) {
        TavraLine line;
        EXPECT_EQ(line.device->Write(line.reg_tag(r.name), r.value), status::Good) << r.name;
        EXPECT_EQ(line.main->requests(), std::vector<Bytes>{r.request}) << r.name;
    }
    // The frame's bytes as they travel: MODE 3 at byte 8, Alg-ogr's float at 44..47.
    EXPECT_EQ(rows[0].request[3], 0x02);
    EXPECT_EQ(rows[0].request[8], 3);
    EXPECT_EQ(Bytes(rows[6].request.begin() + 44, rows[6].request.begin() + 48),
              (Bytes{0x00, 0x00, 0xC0, 0x3F}));
}

// Refused writes: by the controller (Bad; BadCommunicationError when it does not answer at all),
// or before any frame (Bad, nothing sent): a value of another type; a variable that names no
// datum of the unit (CONF, AlgD1, beyond the mask's 32 bits) is BadConfigurationError, and its
// regulator write itself sends no such field either.
TEST(Tavra, RefusedWrites) {
    struct Row {
        char const* what;
        int variable;
        opcua::ua::DataTypeId declared;
        Variant value;
        std::optional<Bytes> answer;
        bool sent;
        bool names_point = true;
    } const rows[] = {
        {"answered '?'", 2, opcua::ua::DataTypeId::Float, Variant::fromScalar(1.0f),
         Bytes{0xF0, '?'}, true},
        {"answered short", 2, opcua::ua::DataTypeId::Float, Variant::fromScalar(1.0f), Bytes{0xF0},
         true},
        {"not answered", 2, opcua::ua::DataTypeId::Float, Variant::fromScalar(1.0f), std::nullopt,
         true},
        {"Double to a Float", 2, opcua::ua::DataTypeId::Float, Variant::fromScalar(1.0), {}, false},
        {"Float to MODE", 1, opcua::ua::DataTypeId::Byte, Variant::fromScalar(1.0f), {}, false},
        {"array",
         1,
         opcua::ua::DataTypeId::Byte,
         Variant::fromArray(std::vector<uint8_t>{1}),
         {},
         false},
        {"CONF", 0, opcua::ua::DataTypeId::Byte, Variant::fromScalar(uint8_t{1}), {}, false, false},
        {"AlgD1", 14, opcua::ua::DataTypeId::Float, Variant::fromScalar(1.0f), {}, false, false},
        {"variable 32",
         32,
         opcua::ua::DataTypeId::Float,
         Variant::fromScalar(1.0f),
         {},
         false,
         false},
        {"variable 40",
         40,
         opcua::ua::DataTypeId::Byte,
         Variant::fromScalar(uint8_t{1}),
         {},
         false,
         false},
    };
    for (auto const& r : rows) {
        TavraLine line;
        line.otherwise = [&r](Bytes const&) { return r.answer; };
        line.device->add_tag(std::make_unique<Tag>(3, r.variable, r.declared, ostrel::kReadWrite, 1,
                                                   "REG", "X", "", Tag::Active));
        Tag* t = line.reg_tag("X");
        opcua::StatusCode const expected = !r.names_point        ? status::BadConfigurationError
                                           : r.sent && !r.answer ? status::BadCommunicationError
                                                                 : status::Bad;
        EXPECT_EQ(line.device->Write(t, r.value), expected) << r.what;
        if (!r.names_point) {
            EXPECT_EQ(peer(*line.device).WriteRegulator(t, r.value), status::Bad) << r.what;
        }
        EXPECT_EQ(line.main->count(), r.sent ? 1u : 0u) << r.what;
    }
}

}  // namespace
