#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller_line.h"
#include "controllers/device_models.h"
#include "controllers/ostrel7.h"
#include "device_peer.h"
#include "ostrel_sim/sim_controller.h"

namespace {

using ostrel::CreateDevice;
using ostrel::Device;
using ostrel::Tag;
using T = Device::Type;
namespace status = opcua::status;

constexpr unsigned kNoCell = 0xFFFFFFFFU;

// A controller of one model, with its whole tag set polled, on a scripted line: a request listed
// in `replies` gets that answer, any other the simulator's answer as that model, so that a test
// writes down only the bytes it is about.
struct SeriesLine : ControllerLine<> {
    explicit SeriesLine(T type)
        : ControllerLine(CreateDevice(type)),
          sim(*ostrel::sim::find_model(std::to_string(static_cast<int>(type))), 1) {
        device->CreateTags();
        device->SplitTags();
        otherwise = [this](Bytes const& r) -> std::optional<Bytes> {
            auto const it = replies.find(r);
            return it != replies.end() ? std::optional<Bytes>(it->second) : sim.answer(r);
        };
    }

    // The tag of the folder and name; fails the test when there is none.
    Tag* tag(std::string const& folder, std::string const& name) const {
        if (Tag* t = find(folder, name))
            return t;
        ADD_FAILURE() << "no tag " << folder << "." << name;
        static Tag none;
        return &none;
    }

    ostrel::sim::Controller sim;
    std::map<Bytes, Bytes> replies;  // by the whole request
};

// [command, count high, count low, bytes] with `n` state bytes of value `fill` after the count
// `count`; `n` may differ from `count` to make an answer short.
Bytes states_answer(size_t count, size_t n, uint8_t fill = 0) {
    Bytes a{0x84, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)};
    a.resize(3 + n, fill);
    return a;
}

// [command, count, floats]: `n` floats of value `f` after the count `count`.
Bytes values_answer(uint8_t command, size_t count, size_t n, float f = 0.0f) {
    Bytes a{command, static_cast<uint8_t>(count)};
    for (size_t i = 0; i < n; ++i)
        put_float(a, f);
    return a;
}

Bytes less_one(Bytes a) {
    a.pop_back();
    return a;
}

enum Query { kStates, kValues, kAvgs };

bool query(Device& d, Query q) {
    std::list<Tag*> none;
    return q == kStates   ? peer(d).UpdateStates(none)
           : q == kValues ? peer(d).UpdateValues(none)
                          : peer(d).UpdateAvgs(none);
}

std::string show(Bytes const& b) {
    std::string out;
    for (uint8_t x : b)
        out += std::to_string(x) + " ";
    return out;
}

// Answer lengths at their boundary: the exact length is taken, one byte short is refused, and
// so is a count the model does not take.
TEST(SeriesAnswers, StatesAndValuesAtTheirBoundary) {
    struct Case {
        T model;
        Query q;
        Bytes request, answer;
        bool accepted;
    } const cases[] = {
        {T::Ostrel7M, kStates, {1, 0x84, 0}, states_answer(188, 188), true},
        {T::Ostrel7M, kStates, {1, 0x84, 0}, states_answer(0xBC00, 188), false},  // swapped
        {T::Ostrel7M, kStates, {1, 0x84, 0}, states_answer(188, 187), false},
        {T::Ostrel7M, kStates, {1, 0x84, 2}, states_answer(134, 134), false},
        {T::Ostrel7M, kValues, {1, 0x91, 1}, values_answer(0x91, 64, 64), true},
        {T::Ostrel7M, kValues, {1, 0x91, 1}, less_one(values_answer(0x91, 64, 64)), false},
        {T::Ostrel7M, kValues, {1, 0x91, 2}, values_answer(0x91, 63, 63), false},
        {T::Ostrel7ML, kStates, {1, 0x84}, states_answer(199, 199), true},
        {T::Ostrel7ML, kStates, {1, 0x84}, states_answer(200, 200), false},
        {T::Ostrel7ML, kStates, {1, 0x84}, states_answer(150, 150), true},
        {T::Ostrel7ML, kStates, {1, 0x84}, states_answer(150, 149), false},
        {T::Ostrel7ML, kStates, {1, 0x84}, {0x84, 0}, false},
        {T::Ostrel7ML, kValues, {1, 0x91}, values_answer(0x91, 112, 112), true},
        {T::Ostrel7ML, kValues, {1, 0x91}, values_answer(0x91, 113, 113), false},
        {T::Ostrel7ML, kValues, {1, 0x88}, values_answer(0x88, 24, 24), true},
        {T::Ostrel7ML, kValues, {1, 0x88}, values_answer(0x88, 25, 25), false},
        {T::Ostrel7ML, kValues, {1, 0x88}, less_one(values_answer(0x88, 24, 24)), false},
        {T::Ostrel7LL, kStates, {1, 0x84}, states_answer(138, 138), true},
        {T::Ostrel7LL, kStates, {1, 0x84}, states_answer(139, 139), false},
        {T::Ostrel7LL, kStates, {1, 0x84}, states_answer(138, 137), false},
        {T::Ostrel7LL, kStates, {1, 0x84}, {0x85, 0, 1, 0}, false},
        {T::Ostrel7LL, kValues, {1, 0x91}, values_answer(0x91, 64, 64), true},
        {T::Ostrel7LL, kValues, {1, 0x91}, values_answer(0x91, 65, 65), false},
        {T::Ostrel7LL, kValues, {1, 0x91}, less_one(values_answer(0x91, 64, 64)), false},
        {T::Ostrel7_2ML, kStates, {1, 0x84}, states_answer(179, 179), true},
    };
    for (auto const& c : cases) {
        SeriesLine f(c.model);
        f.replies[c.request] = c.answer;
        EXPECT_EQ(query(*f.device, c.q), c.accepted)
            << f.device->name() << " request " << show(c.request) << "answer of " << c.answer.size()
            << " bytes";
    }

    // The shared queries, [command, 0, block], at the lengths these models' blocks make.
    struct Block {
        T model;
        Query q;
        size_t bytes;
    } const blocks[] = {
        {T::Ostrel4L, kStates, 38},    {T::Ostrel4L, kValues, 110},  {T::Ostrel4TL, kStates, 63},
        {T::Ostrel4TLN, kValues, 170}, {T::Ostrel4LL, kStates, 51},  {T::Ostrel4WLN, kValues, 122},
        {T::Ostrel5ML, kStates, 48},   {T::Ostrel5ML, kValues, 98},  {T::Ostrel5ML, kAvgs, 98},
        {T::Ostrel5L, kStates, 120},   {T::Ostrel5TL, kValues, 162}, {T::Ostrel5L, kAvgs, 162},
        {T::Ostrel7M, kAvgs, 354},     {T::Ostrel7ML, kAvgs, 354},
    };
    for (auto const& b : blocks) {
        uint8_t const command = b.q == kStates ? 0x84 : b.q == kValues ? 0x91 : 0xB0;
        for (size_t size : {b.bytes, b.bytes - 1}) {
            SeriesLine f(b.model);
            Bytes a(size, 0);
            a[0] = command;
            f.replies[{1, command}] = a;
            EXPECT_EQ(query(*f.device, b.q), size == b.bytes)
                << f.device->name() << " command " << int(command) << " answer of " << size;
        }
    }
}

// The shortest READ_LOGIC answer the 7M models take, 475 / 8 + 3 = 62 bytes, holds flags 0..471
// only: outputs 9-18 to 9-20 (flags 472..474) are then not confirmed and read BadOutOfService;
// one byte more carries them.
TEST(SeriesAnswers, LogicFlagsBeyondAShortAnswerAreOutOfService) {
    struct Case {
        T model;
        size_t bytes;
        bool carried;
    } const cases[] = {
        {T::Ostrel7M, 62, false},  {T::Ostrel7M, 63, true},     {T::Ostrel7_2M, 62, false},
        {T::Ostrel7_2M, 63, true}, {T::Ostrel7_2MW, 62, false}, {T::Ostrel7_2MW, 63, true},
    };
    for (auto const& c : cases) {
        SeriesLine f(c.model);
        SCOPED_TRACE(f.device->name() + " answer of " + std::to_string(c.bytes));
        Tag* last_held = f.tag("OUT-9-17", "LOGIC");  // flag 471
        Tag* beyond = f.tag("OUT-9-19", "LOGIC");     // flag 473
        std::list<Tag*> list{last_held, beyond};
        Bytes a(c.bytes, 0xFF);
        a[0] = 0xA3;
        f.replies[{1, 0xA3}] = a;
        ASSERT_TRUE(peer(*f.device).UpdateLogics(list));
        EXPECT_EQ(f.value(last_held).getStatus(), status::Good);
        EXPECT_EQ(f.value(last_held).getValue().getScalar<uint8_t>(), 1);
        EXPECT_EQ(f.value(beyond).getStatus(), c.carried ? status::Good : status::BadOutOfService);
        EXPECT_EQ(f.value(beyond).hasValue(), c.carried);
    }
}

// A part refused after others were taken: the query fails, the parts before it are stored and
// nothing is published; the next complete query publishes them.
TEST(SeriesAnswers, PartsBeforeARefusedPartAreKept) {
    SeriesLine f(T::Ostrel7M);
    f.replies[{1, 0x91, 1}] = values_answer(0x91, 64, 64, 4.5f);
    f.replies[{1, 0x91, 2}] = values_answer(0x91, 63, 63);
    Tag* b001 = f.tag("IN-B001", "CV");
    std::list<Tag*> list{b001};
    EXPECT_FALSE(peer(*f.device).UpdateValues(list));
    EXPECT_EQ(f.device->values()[88], 4.5f);
    EXPECT_EQ(f.value(b001).getStatus(), status::BadWaitingForInitialData);
    f.replies.erase({1, 0x91, 2});
    EXPECT_TRUE(peer(*f.device).UpdateValues(list));
    EXPECT_EQ(f.value(b001).getValue().getScalar<float>(), 4.5f);
}

// Regulator records at the offsets each model's answer has them; an algorithm record the answer
// does not carry stays zero.
TEST(SeriesAnswers, RegulatorRecordsAtTheirOffsets) {
    struct Case {
        T model;
        size_t size;
        std::vector<size_t> regs;                     // offset of each record
        std::vector<std::pair<size_t, size_t>> algs;  // record index, offset
    };
    std::vector<size_t> const regs7{1, 50, 78, 127, 155, 204, 232, 281};
    std::vector<std::pair<size_t, size_t>> const algs7{{0, 29}, {2, 106}, {4, 183}, {6, 260}};
    Case const cases[] = {
        {T::Ostrel4L, 50, {1}, {{0, 29}}},
        {T::Ostrel4LL, 155, {1, 50, 99, 127}, {{0, 29}, {1, 78}}},
        {T::Ostrel4WLN, 155, {1, 50, 99, 127}, {{0, 29}, {1, 78}}},
        {T::Ostrel5L, 78, {1, 50}, {{0, 29}}},
        {T::Ostrel7LL, 309, regs7, algs7},
        {T::Ostrel7_2LL, 309, regs7, algs7},
        {T::Ostrel7_2MW, 309, regs7, algs7},
    };
    for (auto const& c : cases) {
        Bytes a(c.size, 0);
        a[0] = 0xF2;
        for (size_t i = 0; i < c.regs.size(); ++i) {
            float const task = static_cast<float>(i + 1);
            a[c.regs[i]] = 1;  // CONF
            std::memcpy(&a[c.regs[i] + 2], &task, 4);
        }
        for (auto [i, at] : c.algs) {
            float const ko = 100.0f + static_cast<float>(i);
            a[at] = 7;
            std::memcpy(&a[at + 1], &ko, 4);
        }
        Bytes shorter(a.begin(), a.end() - 1), longer = a, other = a;
        longer.resize(a.size() + 91, 0xEE);
        other[0] = 0xF3;
        struct Try {
            Bytes const& answer;
            bool accepted;
        } const tries[] = {{shorter, false}, {other, false}, {a, true}, {longer, true}};
        for (Try const& t : tries) {
            SeriesLine f(c.model);
            f.replies[{1, 0xF2}] = t.answer;
            std::list<Tag*> none;
            ASSERT_EQ(peer(*f.device).UpdateRegulators(none), t.accepted)
                << f.device->name() << " answer of " << t.answer.size() << " bytes";
            auto const& regs = f.device->regs();
            auto const& algs = f.device->reg_algs();
            ASSERT_EQ(regs.size(), c.regs.size());
            for (size_t i = 0; i < regs.size(); ++i) {
                // Copies: the records are packed.
                float const task = regs[i].task, ko = algs[i].alg_ko;
                uint8_t const alg = algs[i].alg;
                EXPECT_EQ(task, t.accepted ? static_cast<float>(i + 1) : 0.0f)
                    << f.device->name() << " regulator " << i + 1;
                bool const carried =
                    t.accepted && std::any_of(c.algs.begin(), c.algs.end(),
                                              [i](auto const& p) { return p.first == i; });
                EXPECT_EQ(alg, carried ? 7 : 0) << f.device->name() << " alg " << i + 1;
                EXPECT_EQ(ko, carried ? 100.0f + static_cast<float>(i) : 0.0f);
            }
        }
    }
}

// The cascade regulator: the main loop and the shared fields from record 0, the outer loop from
// record 1, whose CONF governs the outer loop alone.
TEST(SeriesPublishing, CascadeLoops) {
    SeriesLine f(T::Ostrel5L);
    Bytes a(78, 0);
    a[0] = 0xF2;
    float const main = 40.0f, sup = 60.0f, valve = 25.0f;
    a[1] = 1;
    std::memcpy(&a[1 + 2], &main, 4);
    std::memcpy(&a[1 + 6], &valve, 4);
    std::memcpy(&a[50 + 2], &sup, 4);
    struct Row {
        char const* name;
        uint8_t sup_conf;
        opcua::StatusCode status;
        float value;
    } const rows[] = {
        {"MAIN_LOOP-TASK", 1, status::Good, 40.0f},
        {"SUP_LOOP-TASK", 1, status::Good, 60.0f},
        {"VALVE-CL", 1, status::Good, 75.0f},
        {"MAIN_LOOP-TASK", 0, status::Good, 40.0f},
        {"SUP_LOOP-TASK", 0, status::BadOutOfService, 0},
        {"SUP_LOOP-Kp", 0, status::BadOutOfService, 0},
    };
    for (Row const& r : rows) {
        a[50] = r.sup_conf;
        f.replies[{1, 0xF2}] = a;
        Tag* t = f.tag("REG", r.name);
        std::list<Tag*> list{t};
        ASSERT_TRUE(peer(*f.device).UpdateRegulators(list));
        opcua::DataValue const dv = f.value(t);
        EXPECT_EQ(dv.getStatus(), r.status) << r.name << " conf " << int(r.sup_conf);
        if (r.status.isGood()) {
            EXPECT_EQ(dv.getValue().getScalar<float>(), r.value) << r.name;
        }
    }
}

// Points that the last states answer did not carry publish BadOutOfService: beyond a short
// answer, and the outputs that the older 7ML layout has no state for.
TEST(SeriesPublishing, PointsBeyondTheStatesAnswer) {
    struct Case {
        T model;
        size_t length;
        char const* folder;
        char const* name;
        opcua::StatusCode status;
    } const cases[] = {
        {T::Ostrel7ML, 199, "OUT-2-07", "CV", status::Good},
        {T::Ostrel7ML, 179, "OUT-2-07", "CV", status::BadOutOfService},  // output 12
        {T::Ostrel7ML, 179, "OUT-3-01", "CV", status::Good},             // output 16
        {T::Ostrel7ML, 179, "IN-B24", "STATUS", status::Good},           // cell 178
        {T::Ostrel7ML, 150, "IN-01-01", "STATUS", status::Good},
        {T::Ostrel7ML, 150, "IN-B01", "STATUS", status::BadOutOfService},
        {T::Ostrel7ML, 150, "IN-B01", "CV", status::BadOutOfService},
        {T::Ostrel7ML, 150, "IN-01-09", "CV", status::Good},             // discrete, cell 123
        {T::Ostrel7ML, 150, "IN-11-09", "CV", status::BadOutOfService},  // discrete, cell 155
        {T::Ostrel7ML, 150, "CP-24", "CV", status::Good},
        {T::Ostrel7ML, 150, "IN-01-01", "AVG", status::Good},
        {T::Ostrel7ML, 0, "IN-01-01", "AVG", status::BadOutOfService},
        {T::Ostrel7LL, 138, "OUT-4-10", "CV", status::Good},
        {T::Ostrel7LL, 97, "OUT-4-10", "CV", status::BadOutOfService},  // cell 97
        {T::Ostrel7LL, 98, "OUT-4-10", "CV", status::Good},
        {T::Ostrel7LL, 98, "IN-12-12", "CV", status::BadOutOfService},  // discrete, cell 137
        {T::Ostrel7LL, 40, "IN-12-08", "CV", status::Good},             // analog, cell 39
    };
    for (auto const& c : cases) {
        SeriesLine f(c.model);
        f.replies[{1, 0x84}] = states_answer(c.length, c.length, 1);
        f.device->Update();
        Tag* t = f.tag(c.folder, c.name);
        opcua::DataValue const dv = f.value(t);
        EXPECT_EQ(dv.getStatus(), c.status)
            << f.device->name() << " " << c.length << " " << c.folder << "." << c.name;
        EXPECT_EQ(dv.hasValue(), c.status.isGood()) << c.folder << "." << c.name;
    }
}

// Values in their declared data types; discrete inputs from their states; the last logic flag.
TEST(SeriesPublishing, ValuesAndTheirTypes) {
    SeriesLine f(T::Ostrel7M);
    f.sim.states[116] = 1;     // input 21-01, discrete
    f.sim.values[116] = 9.0f;  // the cell an analog reading would take it from
    f.sim.states[474] = 1;     // output 9-20
    f.sim.logics[474] = 1;
    f.sim.values[88] = 2.5f;  // B001
    f.device->Update();
    opcua::DataValue const discrete = f.value(f.tag("IN-21-01", "CV"));
    EXPECT_EQ(discrete.getValue().getScalar<float>(), 1.0f);
    opcua::DataValue const out = f.value(f.tag("OUT-9-20", "CV"));
    EXPECT_EQ(out.getValue().getScalar<uint8_t>(), 1);
    EXPECT_EQ(f.value(f.tag("OUT-9-20", "LOGIC")).getValue().getScalar<uint8_t>(), 1);
    EXPECT_EQ(f.value(f.tag("IN-B001", "CV")).getValue().getScalar<float>(), 2.5f);
    EXPECT_EQ(f.value(f.tag("COMMON", "DEVICE-ACK")).getValue().getScalar<uint8_t>(), 0);

    SeriesLine l(T::Ostrel7LL);
    l.device->Update();
    opcua::DataValue const mode = l.value(l.tag("REG-3", "MODE"));
    EXPECT_EQ(mode.getValue().getScalar<uint8_t>(), 1);
    EXPECT_EQ(l.value(l.tag("REG-8", "TASK")).getValue().getScalar<float>(), 80.0f);
    EXPECT_EQ(l.value(l.tag("REG-7", "AlgKo")).getStatus(), status::Good);
}

// Write frames byte for byte, and what the simulator makes of them.
TEST(SeriesWrites, Frames) {
    struct Case {
        T model;
        char const* folder;
        char const* name;
        opcua::Variant value;
        Bytes frame;       // without the 49-byte record image of a regulator write
        size_t field = 0;  // where the image holds the written field
        Bytes field_bytes = {};
    };
    float const f25 = 2.5f, f70 = 70.0f;
    Bytes b25(4), b70(4);
    std::memcpy(b25.data(), &f25, 4);
    std::memcpy(b70.data(), &f70, 4);
    auto const one = opcua::Variant::fromScalar(uint8_t{1});
    auto const mode2 = opcua::Variant::fromScalar(uint8_t{2});
    auto const v25 = opcua::Variant::fromScalar(2.5f);
    auto const v30 = opcua::Variant::fromScalar(30.0f);
    Bytes const calc24{1, 0x97, 23, b25[0], b25[1], b25[2], b25[3]};
    Bytes const calc1{1, 0x97, 0, b25[0], b25[1], b25[2], b25[3]};
    Case const cases[] = {
        {T::Ostrel7M, "OUT-9-20", "CV", one, {1, 0x12, 134, 1}},
        {T::Ostrel4WLN, "OUT-L8", "CV", one, {1, 0x12, 18, 1}},
        {T::Ostrel7M, "IN-02-03", "LOGIC", one, {1, 0xC3, 0, 18, 1}},
        {T::Ostrel7M, "OUT-9-20", "LOGIC", one, {1, 0xC3, 0x01, 0xDA, 1}},
        {T::Ostrel7_2MW, "CP-24", "LOGIC", one, {1, 0xC3, 0, 211, 1}},
        {T::Ostrel7LL, "CP-24", "CV", v25, calc24},
        {T::Ostrel7ML, "CP-01", "CV", v25, calc1},
        // MODE 2 goes as 3; VALVE-CL 30 as VALVE 70, under VALVE's mask bit.
        {T::Ostrel7LL, "REG-3", "MODE", mode2, {1, 0xF0, 2, 0x02, 0, 0, 0}, 1, {3}},
        {T::Ostrel5L, "REG", "VALVE-CL", v30, {1, 0xF0, 0, 0x08, 0, 0, 0}, 6, b70},
        {T::Ostrel5L, "REG", "SUP_LOOP-TASK", v25, {1, 0xF0, 1, 0x04, 0, 0, 0}, 2, b25},
        {T::Ostrel7_2MW, "REG-8", "TASK", v25, {1, 0xF0, 7, 0x04, 0, 0, 0}, 2, b25},
    };
    for (auto const& c : cases) {
        SeriesLine f(c.model);
        Bytes expected = c.frame;
        if (c.frame[1] == 0xF0) {
            expected.resize(7 + 49, 0);
            std::copy(c.field_bytes.begin(), c.field_bytes.end(), expected.begin() + 7 + c.field);
        }
        Tag* t = f.tag(c.folder, c.name);
        EXPECT_EQ(f.device->Write(t, c.value), status::Good) << c.folder << "." << c.name;
        ASSERT_EQ(f.main->count(), 1u);
        EXPECT_EQ(f.main->requests()[0], expected) << f.device->name() << " " << c.folder;
        ASSERT_EQ(f.sim.writes.size(), 1u);
    }
}

// The index tables where the layouts differ from a plain offset, and the older 7ML layout.
TEST(SeriesIndexes, SevenSeries) {
    struct Case {
        T model;
        int type, variable;
        unsigned number, cell;
    } const cases[] = {
        {T::Ostrel7ML, 1, 0, 9, 123},     {T::Ostrel7ML, 4, 0, 12, 99},
        {T::Ostrel7ML, 1, 1, 9, 123},     {T::Ostrel7ML, 1, 1, 1, 0},
        {T::Ostrel7ML, 1, 5, 64, 31},     {T::Ostrel7ML, 1, 1, 117, 88},
        {T::Ostrel7ML, 1, 0, 117, 175},   {T::Ostrel7ML, 1, 0, 140, 198},
        {T::Ostrel7ML, 1, 0, 49, 147},    {T::Ostrel7ML, 1, 0, 116, 174},
        {T::Ostrel7ML, 2, 5, 24, 87},     {T::Ostrel7ML, 4, 0, 35, 122},
        {T::Ostrel7ML, 1, 1, 141, 140},   {T::Ostrel7ML, 5, 2, 1, 0},
        {T::Ostrel7ML, 1, 0, 0, kNoCell}, {T::Ostrel7LL, 1, 0, 9, 98},
        {T::Ostrel7LL, 1, 1, 9, 98},      {T::Ostrel7LL, 1, 0, 49, 122},
        {T::Ostrel7LL, 1, 0, 56, 129},    {T::Ostrel7LL, 1, 0, 65, 130},
        {T::Ostrel7LL, 1, 0, 80, 137},    {T::Ostrel7LL, 1, 1, 64, 31},
        {T::Ostrel7LL, 2, 1, 24, 63},     {T::Ostrel7LL, 4, 0, 34, 97},
        {T::Ostrel7LL, 3, 7, 8, 7},       {T::Ostrel7LL, 1, 1, 81, 80},
        {T::Ostrel7_2LL, 1, 0, 48, 121},  {T::Ostrel7M, 1, 1, 117, 116},
        {T::Ostrel7M, 1, 1, 152, 151},    {T::Ostrel7M, 1, 1, 153, 152},
        {T::Ostrel7_2MW, 3, 1, 8, 7},     {T::Ostrel7_2MW, 1, 1, 189, 88},
        {T::Ostrel7_2M, 1, 1, 117, 116},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.model);
        EXPECT_EQ(peer(*d).GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << d->name() << " type " << c.type << " variable " << c.variable << " number "
            << c.number;
    }

    // The older layout after a 179-byte states answer, and back.
    SeriesLine f(T::Ostrel7ML);
    std::list<Tag*> none;
    struct Layout {
        size_t length;
        unsigned input9, output12, output16, input49, b01;
    } const layouts[] = {{179, 103, kNoCell, 98, 127, 155}, {199, 123, 99, 103, 147, 175}};
    for (Layout const& l : layouts) {
        f.replies[{1, 0x84}] = states_answer(l.length, l.length);
        ASSERT_TRUE(peer(*f.device).UpdateStates(none));
        EXPECT_EQ(peer(*f.device).GetIdx(Tag::Input, 0, 9), l.input9) << l.length;
        EXPECT_EQ(peer(*f.device).GetIdx(Tag::Output, 0, 12), l.output12) << l.length;
        EXPECT_EQ(peer(*f.device).GetIdx(Tag::Output, 0, 16), l.output16) << l.length;
        EXPECT_EQ(peer(*f.device).GetIdx(Tag::Input, 0, 49), l.input49) << l.length;
        EXPECT_EQ(peer(*f.device).GetIdx(Tag::Input, 0, 117), l.b01) << l.length;
    }
}

TEST(SeriesIndexes, DiscreteInputs) {
    struct Case {
        T model;
        std::vector<unsigned> discrete, analog;
    } const cases[] = {
        {T::Ostrel7M, {9, 48, 49, 65, 116, 117, 128, 152, 153, 188}, {0, 8, 57, 112, 189, 316}},
        {T::Ostrel7ML, {9, 16, 49, 56, 65, 116}, {0, 1, 8, 57, 64, 117, 140}},
        {T::Ostrel7LL, {9, 49, 56, 65, 80}, {0, 1, 8, 57, 64, 81}},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.model);
        for (unsigned n : c.discrete)
            EXPECT_TRUE(peer(*d).IsDsc(n)) << d->name() << " " << n;
        for (unsigned n : c.analog)
            EXPECT_FALSE(peer(*d).IsDsc(n)) << d->name() << " " << n;
    }
}

}  // namespace

namespace {

// Every model polled whole against the simulator: each tag gets a value, and none is Good
// without one.
TEST(SeriesPublishing, WholeTagSetsAgainstTheSimulator) {
    for (T model : {T::Ostrel4L, T::Ostrel4LL, T::Ostrel4TL, T::Ostrel4TLN, T::Ostrel4WLN,
                    T::Ostrel5ML, T::Ostrel5L, T::Ostrel5TL, T::Ostrel7M, T::Ostrel7ML,
                    T::Ostrel7LL, T::Ostrel7_2M, T::Ostrel7_2ML, T::Ostrel7_2LL, T::Ostrel7_2MW}) {
        SeriesLine f(model);
        f.device->Update();
        size_t good = 0;
        for (size_t i = 0; i < f.device->tags_count(); ++i) {
            Tag* t = f.device->tag(i);
            opcua::DataValue const dv = f.value(t);
            ASSERT_TRUE(dv.getStatus().isGood()) << f.device->name() << " " << t->folder_ << "."
                                                 << t->name() << " " << dv.getStatus().name();
            ASSERT_TRUE(dv.hasValue()) << f.device->name() << " " << t->folder_ << "." << t->name();
            ++good;
        }
        EXPECT_EQ(good, f.device->tags_count());
    }
}

}  // namespace
