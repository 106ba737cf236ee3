#include <gtest/gtest.h>

#include "test_controller.h"

namespace {

using opcua::Variant;
using opcua::ua::DataTypeId;
using ostrel::Tag;
namespace status = opcua::status;

class Writes : public ::testing::Test, public TestLine {};

Bytes regulator_request(uint8_t index, uint32_t mask, size_t offset, Bytes field) {
    Bytes r{1,
            0xF0,
            index,
            static_cast<uint8_t>(mask),
            static_cast<uint8_t>(mask >> 8),
            static_cast<uint8_t>(mask >> 16),
            static_cast<uint8_t>(mask >> 24)};
    r.resize(7 + 28 + 21, 0);
    std::copy(field.begin(), field.end(), r.begin() + 7 + offset);
    return r;
}

// The request each kind of tag sends for a value, acknowledged.
TEST_F(Writes, RequestsPerTagKind) {
    struct Row {
        char const* what;
        int type, variable;
        unsigned number;
        DataTypeId declared;
        Variant value;
        Bytes request;
    } const rows[] = {
        {"output", 4, 0, 3, DataTypeId::Byte, Variant::fromScalar(uint8_t{1}), {1, 0x12, 2, 1}},
        {"output priority",
         4,
         3,
         1,
         DataTypeId::Byte,
         Variant::fromScalar(uint8_t{2}),
         {1, 0x12, 0, 2}},
        {"output in its declared UInt16",
         4,
         0,
         1,
         DataTypeId::UInt16,
         Variant::fromScalar(uint16_t{200}),
         {1, 0x12, 0, 200}},
        {"calculated",
         2,
         1,
         1,
         DataTypeId::Float,
         Variant::fromScalar(2.5f),
         {1, 0x97, 0, 0x00, 0x00, 0x20, 0x40}},
        {"logic of an input",
         1,
         6,
         300,
         DataTypeId::Byte,
         Variant::fromScalar(uint8_t{1}),
         {1, 0xC3, 0x01, 0x2B, 1}},
        {"acknowledge", 5, 2, 1, DataTypeId::Byte, Variant::fromScalar(uint8_t{0}), {1, 0x10}},
        {"MODE 2 goes out as 3", 3, 1, 2, DataTypeId::Byte, Variant::fromScalar(uint8_t{2}),
         regulator_request(1, 0x2, 1, {3})},
        {"TASK", 3, 2, 1, DataTypeId::Float, Variant::fromScalar(2.5f),
         regulator_request(0, 0x4, 2, {0x00, 0x00, 0x20, 0x40})},
        {"VALVE-CL 30 goes out as VALVE 70", 3, 16, 1, DataTypeId::Float,
         Variant::fromScalar(30.0f), regulator_request(0, 0x8, 6, {0x00, 0x00, 0x8C, 0x42})},
        {"Tf", 3, 9, 1, DataTypeId::Byte, Variant::fromScalar(uint8_t{9}),
         regulator_request(0, 0x200, 27, {9})},
        {"AlgD2", 3, 15, 1, DataTypeId::Float, Variant::fromScalar(2.5f),
         regulator_request(0, 0x8000, 28 + 17, {0x00, 0x00, 0x20, 0x40})},
    };
    answers = {{0x12, {0x12, 0x21}},
               {0x97, {0x97, 0x21}},
               {0xC3, {0xC3, 0x21}},
               {0x10, {0x10, 0x21}},
               {0xF0, {0xF0, 0x21}}};
    for (auto const& r : rows) {
        Tag* t = device->add(r.type, r.variable, r.number, r.declared);
        main->clear();
        EXPECT_EQ(device->Write(t, r.value), status::Good) << r.what;
        ASSERT_EQ(main->count(), 1u) << r.what;
        EXPECT_EQ(main->requests()[0], r.request) << r.what;
    }
}

// Values the command cannot carry, variables the model cannot write, and tags that name no
// point (or a number one index byte cannot carry) send nothing.
TEST_F(Writes, RefusedBeforeSending) {
    struct Row {
        char const* what;
        int type, variable;
        unsigned number;
        DataTypeId declared;
        Variant value;
        opcua::StatusCode result;
    } const rows[] = {
        {"Double to a Float parameter", 2, 1, 1, DataTypeId::Float, Variant::fromScalar(2.5),
         status::Bad},
        {"Float to an output", 4, 0, 1, DataTypeId::Byte, Variant::fromScalar(1.0f), status::Bad},
        {"300 to a UInt16 output", 4, 0, 1, DataTypeId::UInt16, Variant::fromScalar(uint16_t{300}),
         status::Bad},
        {"array to an output", 4, 0, 1, DataTypeId::Byte,
         Variant::fromArray(std::vector<uint8_t>{1}), status::Bad},
        {"empty value", 4, 0, 1, DataTypeId::Byte, Variant(), status::Bad},
        {"regulator CONF", 3, 0, 1, DataTypeId::Byte, Variant::fromScalar(uint8_t{1}), status::Bad},
        {"LOCKS-ENABLED", 5, 4, 1, DataTypeId::Byte, Variant::fromScalar(uint8_t{1}), status::Bad},
        {"an input", 1, 1, 1, DataTypeId::Float, Variant::fromScalar(1.0f), status::Bad},
        {"regulator variable 17", 3, 17, 1, DataTypeId::Float, Variant::fromScalar(1.0f),
         status::BadConfigurationError},
        {"output variable 55", 4, 55, 1, DataTypeId::Byte, Variant::fromScalar(uint8_t{1}),
         status::BadConfigurationError},
        {"a kind of no number", 77, 1, 1, DataTypeId::Byte, Variant::fromScalar(uint8_t{1}),
         status::BadConfigurationError},
        {"output 0", 4, 0, 0, DataTypeId::Byte, Variant::fromScalar(uint8_t{1}),
         status::BadConfigurationError},
        {"output 257: index 256 is not one byte", 4, 0, 257, DataTypeId::Byte,
         Variant::fromScalar(uint8_t{1}), status::BadConfigurationError},
        {"calculated 257", 2, 1, 257, DataTypeId::Float, Variant::fromScalar(1.0f),
         status::BadConfigurationError},
        {"regulator 257", 3, 2, 257, DataTypeId::Float, Variant::fromScalar(1.0f),
         status::BadConfigurationError},
        {"logic flag past 16 bits", 1, 6, 0x10002, DataTypeId::Byte,
         Variant::fromScalar(uint8_t{1}), status::BadConfigurationError},
    };
    for (auto const& r : rows) {
        Tag* t = device->add(r.type, r.variable, r.number, r.declared);
        EXPECT_EQ(device->Write(t, r.value), r.result) << r.what;
    }
    EXPECT_EQ(main->count(), 0u);
}

// The index byte of the last point one byte can name.
TEST_F(Writes, Point256IsIndex255) {
    answers[0x12] = {0x12, 0x21};
    Tag* t = device->add(Tag::Output, 0, 256, DataTypeId::Byte);
    EXPECT_EQ(device->Write(t, Variant::fromScalar(uint8_t{1})), status::Good);
    ASSERT_EQ(main->count(), 1u);
    EXPECT_EQ(main->requests()[0], (Bytes{1, 0x12, 0xFF, 1}));
}

// The acknowledgement is [command, '!'] and nothing else; an answer naming the command without
// it is a refusal; no answer at all, and an answer to another command (its outcome unknown), is
// a communication error, not a refusal.
TEST_F(Writes, AcknowledgementRule) {
    struct Row {
        std::optional<Bytes> answer;
        opcua::StatusCode result;
    } const rows[] = {
        {Bytes{0x12, 0x21}, status::Good},
        {Bytes{0x12, 0x21, 0x00}, status::Good},
        {Bytes{0x12, 0x3F}, status::Bad},
        {Bytes{0x13, 0x21}, status::BadCommunicationError},
        {Bytes{0x84, 0x00, 0x01}, status::BadCommunicationError},
        {Bytes{0x12}, status::Bad},
        {std::nullopt, status::BadCommunicationError},
    };
    Tag* t = device->add(Tag::Output, 0, 1, DataTypeId::Byte);
    for (auto const& r : rows) {
        main->set_script([&r](Bytes const&) { return r.answer; });
        EXPECT_EQ(device->Write(t, Variant::fromScalar(uint8_t{1})), r.result);
    }
}

// Through the data source: the written value becomes the tag's only when acknowledged.
TEST_F(Writes, ValueTakenOnlyWhenAcknowledged) {
    Tag* t = device->add(Tag::Output, 0, 1, DataTypeId::Byte);
    opcua::NodeId const id(1, "out");
    device->BindNodeTag(id, t);
    device->states_.assign(1, 0);
    answers[0x84] = {0x84, 0, 0};
    device->Update();

    opcua::DataValue written(Variant::fromScalar(uint8_t{1}));
    answers[0x12] = {0x12, 0x3F};
    EXPECT_EQ(device->write_callback()(id, written, nullptr), status::Bad);
    opcua::DataValue out;
    EXPECT_EQ(device->read_callback()(id, out, nullptr, false), status::Good);
    EXPECT_EQ(out.getValue().getScalar<uint8_t>(), 0);

    answers[0x12] = {0x12, 0x21};
    EXPECT_EQ(device->write_callback()(id, written, nullptr), status::Good);
    device->read_callback()(id, out, nullptr, false);
    EXPECT_EQ(out.getValue().getScalar<uint8_t>(), 1);

    // An unreachable controller: BadCommunicationError after its tries, the value unchanged.
    device->set_error_try_count(2);
    silent = true;
    main->clear();
    EXPECT_EQ(
        device->write_callback()(id, opcua::DataValue(Variant::fromScalar(uint8_t{0})), nullptr),
        status::BadCommunicationError);
    EXPECT_EQ(main->count(), 2u);
    device->read_callback()(id, out, nullptr, false);
    EXPECT_EQ(out.getValue().getScalar<uint8_t>(), 1);
}

// An acknowledged write confirms the command, not the point: the written value is shown with the
// status the point's last poll gave it, not at all while that poll left the point Bad (or there
// was none yet), and the next poll shows the controller's own.
TEST(WrittenValues, ShownOnlyWithThePollsStatus) {
    struct Row {
        char const* what;
        int type;       // 2: a calculated parameter's CV, 3: a regulator's MODE
        uint8_t state;  // the calculated parameter's state byte
        uint8_t conf;   // the regulator's configuration
        bool whole;     // the regulator query answered whole
        bool polled;
        opcua::StatusCode shown;
        bool with_value;
    } const rows[] = {
        {"calculated, Good", 2, 0, 1, true, true, status::Good, true},
        {"calculated, doubtful", 2, 'L', 1, true, true, status::Uncertain, true},
        {"calculated, off line", 2, 'I', 1, true, true, status::BadOutOfService, false},
        {"regulator, configured", 3, 0, 1, true, true, status::Good, true},
        {"regulator, not configured", 3, 0, 0, true, true, status::BadOutOfService, false},
        {"regulator, answered short", 3, 0, 1, false, true, status::BadCommunicationError, false},
        {"never polled", 2, 0, 1, true, false, status::BadWaitingForInitialData, false},
    };
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        TestLine line;
        TestController& d = *line.device;
        d.states_.assign(1, 0);
        d.values_.assign(1, 0.0f);
        d.regs_.assign(1, {});
        d.reg_algs_.assign(1, {});
        d.add(Tag::Calc, 0, 1, DataTypeId::Byte);
        Tag* calc = d.add(Tag::Calc, 1, 1, DataTypeId::Float);
        Tag* mode = d.add(Tag::Regulator, 1, 1, DataTypeId::Byte);
        // The controller holds 5.0 and MODE 1 (configuration `conf`), and takes every write.
        auto poll_answers = [&line](uint8_t state, uint8_t conf, bool whole) {
            line.answers[0x84] = {0x84, 0, state};
            line.answers[0x91] = group_answer(0x91, float_bytes({5.0f}));
            Bytes reg(1 + 28 + 21, 0);
            reg[0] = 0xF2;
            reg[1] = conf;
            reg[2] = 1;
            reg.resize(whole ? reg.size() : 10);
            line.answers[0xF2] = reg;
        };
        line.answers[0x97] = {0x97, 0x21};
        line.answers[0xF0] = {0xF0, 0x21};
        poll_answers(r.state, r.conf, r.whole);
        if (r.polled)
            d.Update();

        Tag* t = r.type == Tag::Calc ? calc : mode;
        opcua::NodeId const id(1, "t");
        d.BindNodeTag(id, t);
        opcua::Variant const value =
            r.type == Tag::Calc ? Variant::fromScalar(2.5f) : Variant::fromScalar(uint8_t{2});
        EXPECT_EQ(d.write_callback()(id, opcua::DataValue(value), nullptr), status::Good);
        opcua::DataValue shown;
        EXPECT_EQ(d.read_callback()(id, shown, nullptr, false), r.shown);
        EXPECT_EQ(shown.hasValue(), r.with_value);
        if (r.with_value && shown.hasValue()) {
            EXPECT_EQ(r.type == Tag::Calc ? shown.getValue().getScalar<float>()
                                          : shown.getValue().getScalar<uint8_t>(),
                      r.type == Tag::Calc ? 2.5f : 2.0f);
        }

        // The next poll that confirms the point shows the controller's value, Good.
        poll_answers(0, 1, true);
        d.error_count_ = d.skip_count_ = 0;
        d.Update();
        EXPECT_EQ(d.read_callback()(id, shown, nullptr, false), status::Good);
        EXPECT_TRUE(shown.hasValue());
        if (!shown.hasValue())
            continue;
        if (r.type == Tag::Calc) {
            EXPECT_EQ(shown.getValue().getScalar<float>(), 5.0f);
        } else {
            EXPECT_EQ(shown.getValue().getScalar<uint8_t>(), 1);
        }
    }
}

// A write to a controller whose last poll cycle failed makes one try, not its retry count, and
// is BadCommunicationError at once when that goes unanswered: it holds the line, which the poll
// of the controller and on a serial line its neighbours wait for, no longer than that. A cycle
// the controller answers gives writes their retry count again.
TEST_F(Writes, OneTryWhileTheControllerFailsItsPolls) {
    device->set_error_try_count(3);
    device->states_.assign(1, 0);
    Tag* t = device->add(Tag::Output, 0, 1, DataTypeId::Byte);
    // The write itself is never answered.
    auto write_tries = [&] {
        main->clear();
        EXPECT_EQ(device->Write(t, Variant::fromScalar(uint8_t{1})), status::BadCommunicationError);
        return sent(0x12);
    };
    silent = true;
    EXPECT_EQ(write_tries(), 3u);  // no cycle has failed yet
    device->Update();
    EXPECT_EQ(write_tries(), 1u);
    for (int cycle = 0; cycle < 4; ++cycle) {  // every tag marked bad, then the rest
        device->Update();
        EXPECT_EQ(write_tries(), 1u) << "cycle " << cycle;
    }
    silent = false;
    answers[0x84] = {0x84, 0, 0};
    device->Update();
    ASSERT_EQ(device->error_count_, 0u);
    EXPECT_EQ(write_tries(), 3u);
}

// A write goes over the route the poll chose, with that route's address.
TEST_F(Writes, OverTheReserveRouteInUse) {
    auto reserve =
        std::make_shared<ScriptedTransmitter>([](Bytes const& r) -> std::optional<Bytes> {
            if (r[1] == 0x86)
                return kVersion;
            return Bytes{r[1], 0x21};
        });
    channel.set_reserve_transmitters(device, {reserve});
    auto settings = device->route_settings();
    settings.is_reserve = true;
    settings.reserves[0].address = 9;
    device->set_route_settings(settings);
    device->set_route({false, 0});
    silent = true;
    ASSERT_TRUE(device->Ping());
    Tag* t = device->add(Tag::Output, 0, 4, DataTypeId::Byte);
    EXPECT_EQ(device->Write(t, Variant::fromScalar(uint8_t{1})), status::Good);
    EXPECT_EQ(reserve->requests().back(), (Bytes{9, 0x12, 3, 1}));
}

}  // namespace
