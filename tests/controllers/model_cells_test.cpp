// Where the 9-series, DravoD, EF and Tavra models find each point in their buffers, checked on
// the index tables and through a poll of the shared pipeline.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller_line.h"
#include "controllers/device_models.h"
#include "device_peer.h"

namespace {

using ostrel::CreateDevice;
using ostrel::Device;
using ostrel::Tag;
using T = Device::Type;
namespace status = opcua::status;

// The index GetIdx returns for a number outside the model's layout, as for Ostrel9 input 73 or
// output 71.
constexpr unsigned kNoCell = 0xFFFFFFFFU;

// The GET_VERSION answer each model is recognised by.
Bytes version_of(T type) {
    switch (type) {
        case T::Ostrel9:
            return {'J', 0, 0, 'A'};
        case T::Ostrel9N:
            return {'R', 0, 0, 0};
        case T::Ostrel9WD:
            return {'Z', 0, 0x86, 0x41};
        case T::Ostrel9MN:
            return {'W', 0, 0, 0};
        case T::OstrelDravoD:
            return {'U', 0xF0, 0, 0};
        case T::OstrelEF_L:
            return {'v', 2, 0, 0};
        case T::OstrelEF_ML:
            return {'v', 1, 0, 0};
        case T::OstrelTavra:
            return {'T', 0, 0, 'a'};
        case T::OstrelTavra_IP:
            return {'T', 0, 0, 'f'};
        // None of the models used in this file reaches this default.
        default:
            return {'Q', 0, 0, 0};
    }
}

// A controller of `type` with its default tag set, answering every group query from `states`
// and `values` (zeros where not given).
struct Line : ControllerLine<> {
    // The tags are created first, and then both buffers are sized from the device and zeroed.
    // Every group answer is therefore exactly the length the model reads, until a test writes into
    // states or values.
    explicit Line(T type) : ControllerLine(CreateDevice(type), version_of(type)) {
        create_tags();
        states.assign(device->states().size(), 0);
        values.assign(device->values().size(), 0.0f);
        // This handles requests that have no scripted answer, switching on the command byte r[1].
        // An unknown command gets nullopt.
        otherwise = [this, type](Bytes const& r) -> std::optional<Bytes> {
            switch (r[1]) {
                case Device::CMD_GET_STATES:
                    return group_answer(r[1], states);
                case Device::CMD_GET_ALL_ANALOG_VALUES:
                    return group_answer(r[1], float_bytes(values));
                case Device::CMD_GET_AVG:
                    // Averages are answered from the device's own avgs buffer, not from a field of
                    // Line.
                    return group_answer(r[1], float_bytes(device->avgs()));
                case Device::CMD_GET_REG_COEF: {
                    // OstrelTavra answers with one record and other models with one per entry of
                    // regs(). Each record is 49 zero bytes after the command byte, so two
                    // regulators give 1+98 = 99 bytes.
                    size_t const regs = type == T::OstrelTavra ? 1 : device->regs().size();
                    Bytes a(1 + 49 * regs, 0);
                    a[0] = r[1];
                    return a;
                }
                case Device::CMD_GET_CPU_STATE:
                    return Bytes{r[1], 0, 0, 0, 0};
                default:
                    return std::nullopt;
            }
        };
    }
    // One byte per state cell, indexed by cell. Tests write these before Update.
    Bytes states;
    std::vector<float> values;
};

struct IdxCase {
    T model;
    int type, variable;
    unsigned number, cell;
};

TEST(ModelCells, IndexTables) {
    // Some layouts can be traced from these cases. For Ostrel9, inputs 1 to 48 map to number+23
    // (1→24, 48→71), inputs 49 to 72 map to number-49 (49→0), and outputs 1 to 70 map to 72 to
    // 141. For Ostrel9N outputs, variables 2 to 4 map to 152+3·(number-1)+(variable-2): output 25
    // variable 3 gives 152+72+1 = 225. Variable 0 shares the cell of variable 2.
    IdxCase const cases[] = {
        // Ostrel9: discrete inputs 1..48 after the 24 analog ones, outputs from 72.
        {T::Ostrel9, 1, 0, 1, 24},
        {T::Ostrel9, 1, 1, 48, 71},
        {T::Ostrel9, 1, 0, 49, 0},
        {T::Ostrel9, 1, 1, 72, 23},
        {T::Ostrel9, 1, 1, 73, kNoCell},
        {T::Ostrel9, 1, 0, 0, kNoCell},
        {T::Ostrel9, 4, 0, 1, 72},
        {T::Ostrel9, 4, 0, 70, 141},
        {T::Ostrel9, 4, 0, 71, kNoCell},
        {T::Ostrel9, 5, 2, 1, 0},
        // Ostrel9N: three priority bytes per output from 152.
        {T::Ostrel9N, 1, 0, 152, 151},
        {T::Ostrel9N, 1, 0, 153, kNoCell},
        {T::Ostrel9N, 4, 2, 1, 152},
        {T::Ostrel9N, 4, 0, 1, 152},
        {T::Ostrel9N, 4, 3, 2, 156},
        {T::Ostrel9N, 4, 2, 25, 224},
        {T::Ostrel9N, 4, 3, 25, 225},
        {T::Ostrel9N, 4, 4, 25, 226},
        {T::Ostrel9N, 4, 2, 26, kNoCell},
        // Ostrel9WD.
        {T::Ostrel9WD, 1, 1, 36, 35},
        {T::Ostrel9WD, 1, 1, 37, kNoCell},
        {T::Ostrel9WD, 4, 0, 1, 36},
        {T::Ostrel9WD, 4, 0, 6, 41},
        {T::Ostrel9WD, 4, 0, 7, kNoCell},
        // Ostrel9MN: discrete 1..50, SH modules of 8 analog and 8 discrete channels, externals.
        {T::Ostrel9MN, 1, 0, 1, 48},
        {T::Ostrel9MN, 1, 1, 50, 97},
        {T::Ostrel9MN, 1, 0, 51, 0},
        {T::Ostrel9MN, 1, 1, 51, 0},
        {T::Ostrel9MN, 1, 1, 58, 7},
        {T::Ostrel9MN, 1, 1, 59, 98},
        {T::Ostrel9MN, 1, 0, 66, 105},
        {T::Ostrel9MN, 1, 1, 67, 8},
        {T::Ostrel9MN, 1, 0, 75, 106},
        {T::Ostrel9MN, 1, 1, 90, 23},
        {T::Ostrel9MN, 1, 0, 98, 121},
        {T::Ostrel9MN, 1, 0, 99, 24},
        {T::Ostrel9MN, 1, 1, 122, 47},
        {T::Ostrel9MN, 1, 1, 123, kNoCell},
        {T::Ostrel9MN, 4, 0, 1, 122},
        {T::Ostrel9MN, 4, 0, 48, 169},
        {T::Ostrel9MN, 4, 2, 49, 170},
        {T::Ostrel9MN, 4, 3, 49, 171},
        {T::Ostrel9MN, 4, 4, 49, 172},
        {T::Ostrel9MN, 4, 2, 73, 242},
        {T::Ostrel9MN, 4, 4, 73, 244},
        {T::Ostrel9MN, 4, 2, 74, kNoCell},
        // DravoD: inputs from 0, outputs from 24.
        {T::OstrelDravoD, 1, 1, 3, 2},
        {T::OstrelDravoD, 1, 0, 9, 8},
        {T::OstrelDravoD, 1, 0, 24, 23},
        {T::OstrelDravoD, 1, 0, 25, kNoCell},
        {T::OstrelDravoD, 4, 0, 1, 24},
        {T::OstrelDravoD, 4, 0, 16, 39},
        {T::OstrelDravoD, 4, 0, 17, kNoCell},
        // EF: the 5-series layouts.
        {T::OstrelEF_ML, 1, 0, 33, 22},
        {T::OstrelEF_ML, 1, 5, 33, 22},
        {T::OstrelEF_ML, 2, 1, 4, 19},
        {T::OstrelEF_ML, 4, 0, 8, 45},
        {T::OstrelEF_ML, 1, 1, 22, 25},
        {T::OstrelEF_L, 1, 1, 38, 39},
        {T::OstrelEF_L, 2, 0, 16, 31},
        {T::OstrelEF_L, 4, 0, 64, 117},
        {T::OstrelEF_L, 1, 1, 21, 40},
        {T::OstrelEF_L, 3, 2, 2, 1},
        // Tavra: inputs 0..4, outputs 5..7; Tavra_IP: input 0, outputs 1..3.
        {T::OstrelTavra, 1, 1, 2, 1},
        {T::OstrelTavra, 1, 0, 5, 4},
        {T::OstrelTavra, 1, 0, 6, kNoCell},
        {T::OstrelTavra, 4, 0, 1, 5},
        {T::OstrelTavra, 4, 0, 3, 7},
        {T::OstrelTavra, 4, 0, 4, kNoCell},
        {T::OstrelTavra, 3, 2, 1, 0},
        {T::OstrelTavra_IP, 1, 1, 1, 0},
        {T::OstrelTavra_IP, 1, 0, 2, kNoCell},
        {T::OstrelTavra_IP, 4, 0, 1, 1},
        {T::OstrelTavra_IP, 4, 0, 3, 3},
        {T::OstrelTavra_IP, 4, 0, 4, kNoCell},
        {T::OstrelTavra_IP, 4, 0, 0, kNoCell},
    };
    // A device is created per case, with no tags, because GetIdx needs only the model.
    for (auto const& c : cases) {
        auto d = CreateDevice(c.model);
        EXPECT_EQ(peer(*d).GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << d->name() << " type " << c.type << " variable " << c.variable << " number "
            << c.number;
    }
}

// DravoD and Tavra list no discrete numbers, so only their analog numbers are probed. For
// Ostrel9MN, the discrete and analog numbers alternate in runs of eight.
TEST(ModelCells, DiscreteInputs) {
    struct Case {
        T model;
        std::vector<unsigned> discrete, analog;
    } const cases[] = {
        {T::Ostrel9, {1, 48}, {0, 49, 72}},
        {T::Ostrel9N, {1, 152}, {}},
        {T::Ostrel9WD, {1, 36}, {}},
        {T::Ostrel9MN, {1, 50, 59, 66, 75, 82, 91, 98}, {51, 58, 67, 74, 83, 90, 99, 122}},
        {T::OstrelDravoD, {}, {1, 9, 24}},
        {T::OstrelEF_ML, {17, 21, 30}, {16, 31}},
        {T::OstrelTavra, {}, {1, 5}},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.model);
        for (unsigned n : c.discrete)
            EXPECT_TRUE(peer(*d).IsDsc(n)) << d->name() << " " << n;
        for (unsigned n : c.analog)
            EXPECT_FALSE(peer(*d).IsDsc(n)) << d->name() << " " << n;
    }
}

// One poll: a state tag shows the byte of its cell; a value tag the float of its cell, withheld
// with the quality of its state cell; a discrete CV 1.0 from its state cell.
TEST(ModelCells, PublishedFromTheirCells) {
    // Marks a case with no value cell.
    constexpr int kNone = -1;
    struct Case {
        T model;
        char const* folder;
        char const* name;
        int state, value;  // cells; a CV without a value cell is discrete
    } const cases[] = {
        {T::Ostrel9, "IN-48", "STATUS", 71, kNone},
        {T::Ostrel9, "IN-48", "CV", 71, kNone},
        {T::Ostrel9, "IN-49", "CV", 0, 0},
        {T::Ostrel9, "OUT-L1.1", "CV", 72, kNone},
        {T::Ostrel9, "OUT-45", "CV", 141, kNone},
        {T::Ostrel9N, "OUT-SND", "P1-CV", 224, kNone},
        {T::Ostrel9N, "OUT-SND", "P2-CV", 225, kNone},
        {T::Ostrel9N, "OUT-SND", "P3-CV", 226, kNone},
        {T::Ostrel9N, "IN-B128", "STATUS", 151, kNone},
        {T::Ostrel9WD, "OUT-6", "CV", 41, kNone},
        {T::Ostrel9MN, "IN-D1-01", "STATUS", 48, kNone},
        {T::Ostrel9MN, "IN-F2", "CV", 97, kNone},
        {T::Ostrel9MN, "IN-SH01-01", "CV", 0, 0},
        {T::Ostrel9MN, "IN-SH01-09", "CV", 98, kNone},
        {T::Ostrel9MN, "IN-SH02-01", "CV", 8, 8},
        {T::Ostrel9MN, "IN-SH03-16", "STATUS", 121, kNone},
        {T::Ostrel9MN, "IN-B01", "CV", 24, 24},
        {T::Ostrel9MN, "OUT-W1-01", "CV", 122, kNone},
        {T::Ostrel9MN, "OUT-L01", "P3-CV", 172, kNone},
        {T::Ostrel9MN, "OUT-SND", "P1-CV", 242, kNone},
        {T::OstrelDravoD, "DEV08-OUT2", "STATUS", 39, kNone},
        {T::OstrelDravoD, "DEV01-OUT1", "STATUS", 24, kNone},
        {T::OstrelDravoD, "DEV09-IN1", "STATUS", 8, kNone},
        {T::OstrelDravoD, "DEV16-IN2", "STATUS", 23, kNone},
        {T::OstrelDravoD, "DEV03-IN1", "CV", 2, 2},
        {T::OstrelEF_ML, "IN-B3", "CV", 22, 22},
        {T::OstrelEF_ML, "CP-4", "CV", 19, 19},
        {T::OstrelEF_ML, "OUT-8", "CV", 45, kNone},
        {T::OstrelEF_ML, "IN-F2", "CV", 25, kNone},
        {T::OstrelEF_L, "IN-B8", "CV", 39, 39},
        {T::OstrelEF_L, "CP-16", "STATUS", 31, kNone},
        {T::OstrelEF_L, "OUT-64", "CV", 117, kNone},
        {T::OstrelEF_L, "IN-F1", "CV", 40, kNone},
        {T::OstrelTavra, "IN-SP", "CV", 1, 1},
        {T::OstrelTavra, "OUT-2", "CV", 6, kNone},
        {T::OstrelTavra_IP, "IN-U", "CV", 0, 0},
        {T::OstrelTavra_IP, "OUT-1", "CV", 1, kNone},
        {T::OstrelTavra_IP, "OUT-3", "CV", 3, kNone},
    };
    // Each case gets a fresh Line, so cells set by an earlier case cannot leak into the next.
    for (auto const& c : cases) {
        Line line(c.model);
        std::string const what = line.device->name() + " " + c.folder + "." + c.name;
        Tag* t = line.find(c.folder, c.name);
        ASSERT_NE(t, nullptr) << what;
        // Only an input's CV is read as 1.0 when it is discrete. Outputs named CV, and STATUS
        // tags, show the state byte.
        bool const cv = std::string(c.name) == "CV" && t->type_ == Tag::Input;
        bool const analog = c.value != kNone;
        if (analog) {
            line.values[c.value] = 42.5f;
        }
        // An analog case keeps state 0 and puts 42.5 in its value cell. Other cases set the state
        // byte to 200, which a state tag shows unchanged and a discrete CV shows as 1.0.
        line.states[c.state] = analog ? 0 : 200;
        line.device->Update();
        opcua::DataValue dv = line.value(t);
        ASSERT_EQ(dv.getStatus(), status::Good) << what;
        if (analog)
            EXPECT_EQ(dv.getValue().getScalar<float>(), 42.5f) << what;
        else if (cv)
            EXPECT_EQ(dv.getValue().getScalar<float>(), 1.0f) << what;
        else
            EXPECT_EQ(dv.getValue().getScalar<uint8_t>(), 200) << what;
        // A second poll with only the state cell changed shows that the value tag's quality comes
        // from that cell.
        if (analog) {
            line.states[c.state] = 'K';  // sensor failure of this point only
            line.device->Update();
            EXPECT_EQ(line.value(t).getStatus(), status::BadSensorFailure) << what;
        }
    }
}

// A group answer shorter than the model's buffers is refused; one of exactly their length taken.
TEST(ModelCells, MinimumAnswerLengths) {
    struct Case {
        T model;
        size_t states, values;  // shortest accepted answers; 0: the model asks for no values
    } const cases[] = {
        {T::Ostrel9, 144, 98},     {T::Ostrel9N, 229, 0},     {T::Ostrel9WD, 44, 0},
        {T::Ostrel9MN, 247, 194},  {T::OstrelDravoD, 42, 34}, {T::OstrelEF_ML, 48, 98},
        {T::OstrelEF_L, 120, 162}, {T::OstrelTavra, 10, 22},  {T::OstrelTavra_IP, 6, 6},
    };
    for (auto const& c : cases) {
        ControllerLine<> line(CreateDevice(c.model), version_of(c.model));
        std::string const name = line.device->name();
        // An empty tag list is passed to UpdateStates and UpdateValues; only the answer length is
        // under test.
        std::list<Tag*> none;
        // Each buffer is first answered one byte short, which must be refused, then at exactly its
        // length, which must be accepted. For Ostrel9, 143 state bytes fail and 144 pass. Byte 0
        // always holds the command.
        for (size_t shorter : {size_t{1}, size_t{0}}) {
            line.answers[Device::CMD_GET_STATES] = Bytes(c.states - shorter, 0);
            line.answers[Device::CMD_GET_STATES][0] = Device::CMD_GET_STATES;
            EXPECT_EQ(peer(*line.device).UpdateStates(none), shorter == 0) << name << " states";
            // Models with values 0 skip the values check.
            if (c.values == 0)
                continue;
            line.answers[Device::CMD_GET_ALL_ANALOG_VALUES] = Bytes(c.values - shorter, 0);
            line.answers[Device::CMD_GET_ALL_ANALOG_VALUES][0] = Device::CMD_GET_ALL_ANALOG_VALUES;
            EXPECT_EQ(peer(*line.device).UpdateValues(none), shorter == 0) << name << " values";
        }
        if (c.values == 0) {
            // Without analog values nothing is asked for.
            line.main->clear();
            EXPECT_TRUE(peer(*line.device).UpdateValues(none));
            EXPECT_EQ(line.main->count(), 0u) << name;
        }
    }
}

// The priorities of an output are not part of SET_OUT: P2 and P3 are refused before sending,
// P1 and a plain output go out with the output's index.
TEST(ModelCells, OutputWrites) {
    struct Case {
        T model;
        char const* folder;
        char const* name;
        std::optional<Bytes> request;  // none: Bad and nothing sent
    } const cases[] = {
        {T::Ostrel9N, "OUT-L02", "P1-CV", Bytes{1, 0x12, 1, 7}},
        {T::Ostrel9N, "OUT-L02", "P2-CV", std::nullopt},
        {T::Ostrel9N, "OUT-L02", "P3-CV", std::nullopt},
        {T::Ostrel9MN, "OUT-SND", "P1-CV", Bytes{1, 0x12, 72, 7}},
        {T::Ostrel9MN, "OUT-SND", "P2-CV", std::nullopt},
        {T::Ostrel9MN, "OUT-SND", "P3-CV", std::nullopt},
        {T::Ostrel9MN, "OUT-W6-08", "CV", Bytes{1, 0x12, 47, 7}},
        {T::Ostrel9, "OUT-45", "CV", Bytes{1, 0x12, 69, 7}},
        {T::Ostrel9WD, "OUT-6", "CV", Bytes{1, 0x12, 5, 7}},
        {T::OstrelDravoD, "DEV08-OUT2", "STATUS", Bytes{1, 0x12, 15, 7}},
        {T::OstrelTavra, "OUT-3", "CV", Bytes{1, 0x12, 2, 7}},
        {T::OstrelTavra_IP, "OUT-3", "CV", Bytes{1, 0x12, 2, 7}},
        {T::OstrelTavra_IP, "COMMON", "DEVICE-ACK", Bytes{1, 0x10}},
        {T::OstrelEF_L, "OUT-64", "CV", Bytes{1, 0x12, 63, 7}},
    };
    for (auto const& c : cases) {
        ControllerLine<> line(CreateDevice(c.model), version_of(c.model));
        line.create_tags();
        // Every request, written or not, gets a two-byte reply echoing its command byte.
        line.otherwise = [](Bytes const& r) { return std::optional<Bytes>(Bytes{r[1], '!'}); };
        std::string const what = line.device->name() + " " + c.folder + "." + c.name;
        Tag* t = line.find(c.folder, c.name);
        ASSERT_NE(t, nullptr) << what;
        // The value 7 is written. When the write is sent, 7 is the last byte of the request, after
        // the output's index, for example 69 for OUT-45 of Ostrel9.
        opcua::StatusCode const result =
            line.device->Write(t, opcua::Variant::fromScalar(uint8_t{7}));
        EXPECT_EQ(result, c.request ? status::Good : status::Bad) << what;
        // Refused writes leave this list empty; accepted ones send exactly one request.
        std::vector<Bytes> const sent = line.main->requests();
        EXPECT_EQ(sent, c.request ? std::vector<Bytes>{*c.request} : std::vector<Bytes>{}) << what;
        // What is refused is not offered for writing, also when a file says it is.
        EXPECT_EQ(t->access_level_, c.request ? ostrel::kReadWrite : ostrel::kRead) << what;
        // A tag added with kReadWrite, as one loaded from a file would be, is still lowered to
        // kRead when its writes are refused. The check reads back the last tag added.
        line.device->add_tag(std::make_unique<Tag>(t->type_, t->variable_, t->data_type_id_,
                                                   ostrel::kReadWrite, t->number_, "X", "T", "",
                                                   Tag::Active));
        Tag const* loaded = line.device->tag(line.device->tags_count() - 1);
        EXPECT_EQ(loaded->access_level_, c.request ? ostrel::kReadWrite : ostrel::kRead) << what;
    }
}

}  // namespace
