// The 7.3 model: point positions and cells, its tag set, and its poll cycle with the states and
// values read in five parts each.

#include "controllers/ostrel7_3.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller_line.h"
#include "device_peer.h"
#include "model/tags_folder.h"

namespace {

using ostrel::Device;
using ostrel::Ostrel7_3;
using ostrel::Tag;
namespace status = opcua::status;

struct Part {
    size_t count, offset;
};
std::vector<Part> const kStateParts = {{80, 0}, {200, 80}, {160, 280}, {160, 440}, {128, 600}};
std::vector<Part> const kValueParts = {{80, 0}, {80, 80}, {80, 160}, {64, 240}, {64, 304}};

// A 7.3 controller whose states and values the test sets; each part answered as [command,
// count, data], unless `tamper` changes it.
struct Line73 : ControllerLine<Ostrel7_3> {
    Line73()
        : ControllerLine(std::make_unique<Ostrel7_3>(), Bytes{'Q', 0, 0, 0}),
          states(728, 0),
          values(368, 0.0f) {
        otherwise = [this](Bytes const& r) -> std::optional<Bytes> {
            uint8_t const cmd = r[1];
            if (cmd == Device::CMD_GET_STATES || cmd == Device::CMD_GET_ALL_ANALOG_VALUES) {
                if (r.size() != 3 || r[2] > 4)
                    return std::nullopt;
                bool const st = cmd == Device::CMD_GET_STATES;
                Part const p = (st ? kStateParts : kValueParts)[r[2]];
                Bytes a{cmd, static_cast<uint8_t>(p.count)};
                Bytes const data =
                    st ? Bytes(states.begin() + p.offset, states.begin() + p.offset + p.count)
                       : float_bytes(std::vector<float>(values.begin() + p.offset,
                                                        values.begin() + p.offset + p.count));
                a.insert(a.end(), data.begin(), data.end());
                if (tamper)
                    tamper(cmd, r[2], a);
                return a;
            }
            if (cmd == Device::CMD_GET_AVG) {
                std::vector<float> avgs(72, 0.0f);
                avgs[4] = 5.5f;
                return group_answer(cmd, float_bytes(avgs));
            }
            if (cmd == Device::CMD_GET_REG_COEF) {
                Bytes a(1 + 8 * 49, 0);
                a[0] = cmd;
                a[1 + 49 * 1] = 1;  // regulator 2 configured
                return a;
            }
            if (cmd == Device::CMD_GET_CPU_STATE)
                return Bytes{cmd, 0, 0, 0, 3};
            return std::nullopt;
        };
    }
    Bytes states;
    std::vector<float> values;
    std::function<void(uint8_t command, uint8_t part, Bytes& answer)> tamper;
};

TEST(Ostrel7_3, Cells) {
    struct Case {
        int type, variable;
        unsigned number, cell;
    } const cases[] = {
        {1, 0, 1, 0},     {1, 1, 80, 79},   {1, 0, 81, 80},   {1, 1, 280, 279},
        {1, 0, 281, 600}, {1, 1, 281, 240}, {1, 0, 408, 727}, {1, 1, 408, 367},
        {1, 5, 281, 280}, {2, 0, 1, 280},   {2, 1, 1, 80},    {2, 0, 160, 439},
        {2, 1, 160, 239}, {4, 0, 1, 440},   {4, 0, 160, 599}, {7, 0, 5, 0xFFFFFFFF},
        {7, 5, 1, 0},     {7, 5, 72, 71},   {3, 2, 8, 7},     {5, 2, 1, 0},
    };
    Ostrel7_3 d;
    for (auto const& c : cases)
        EXPECT_EQ(peer(d).GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << "type " << c.type << " variable " << c.variable << " number " << c.number;
    for (auto [n, dsc] : std::vector<std::pair<unsigned, bool>>{
             {1, false}, {80, false}, {81, true}, {280, true}, {281, false}, {408, false}})
        EXPECT_EQ(peer(d).IsDsc(n), dsc) << n;
    EXPECT_EQ(peer(d).reserve_tags_count(), 1200u);
}

TEST(Ostrel7_3, DefaultTagSet) {
    Ostrel7_3 d;
    d.CreateTags();
    ASSERT_EQ(d.tags_count(), 1506u);
    EXPECT_EQ(d.children_count(), 809u);
    EXPECT_EQ(d.child(0)->name(), "AI01.01");
    EXPECT_EQ(d.child(808)->name(), "COMMON");
    struct Row {
        size_t index;
        int type;
        unsigned number;
        char const* folder;
        char const* name;
        char const* description;
    } const rows[] = {
        {0, 1, 1, "AI01.01", "STATUS", "Статус входа AI01.01"},
        {159, 1, 80, "AI10.08", "CV", "Текущее значение входа AI10.08"},
        {160, 1, 81, "DI01.01", "STATUS", "Статус входа DI01.01"},
        {398, 1, 200, "DI05.24", "STATUS", "Статус входа DI05.24"},
        {400, 1, 201, "DI06.01", "STATUS", "Статус входа DI06.01"},
        {559, 1, 280, "DI10.16", "CV", "Текущее значение входа DI10.16"},
        {560, 2, 1, "AO01.01", "STATUS", "Статус аналогового выхода AO01.01"},
        {879, 2, 160, "AO20.08", "CV", "Текущее аналогового выхода AO20.08"},
        {880, 4, 1, "DO01.01", "CV", "Текущее значение выхода DO01.01"},
        {1039, 4, 160, "DO20.08", "CV", "Текущее значение выхода DO20.08"},
        {1040, 1, 281, "IN-B001", "STATUS", "Статус входа B001"},
        {1295, 1, 408, "IN-B128", "CV", "Текущее значение входа B128"},
        {1296, 7, 1, "AVG-01", "CV", "Хозучетный параметр 01"},
        {1367, 7, 72, "AVG-72", "CV", "Хозучетный параметр 72"},
        {1368 + 17 + 4, 3, 2, "REG-2", "TASK", "Задание регулятора основного контура 2"},
        {1505, 5, 1, "COMMON", "USER", "Номер текущего пользователя"},
    };
    for (auto const& r : rows) {
        Tag const* t = d.tag(r.index);
        EXPECT_EQ(t->type_, r.type) << r.index;
        EXPECT_EQ(t->number_, r.number) << r.index;
        EXPECT_EQ(t->folder_, r.folder) << r.index;
        EXPECT_EQ(t->name(), r.name) << r.index;
        EXPECT_EQ(t->description_, r.description) << r.index;
    }
    for (size_t i = 0; i < d.tags_count(); ++i)
        ASSERT_EQ(d.tag(i)->status_, Tag::Available) << i;
}

// Statuses come by position; missing ones are 0; accounting by count; general tags never.
TEST(Ostrel7_3, StatusDrivenTagSet) {
    std::vector<Tag::Status> points(100, Tag::Available);
    points[0] = points[99] = Tag::Active;
    std::vector<Tag::Status> regs{Tag::Available, Tag::Active};
    Ostrel7_3 d;
    d.CreateTags(points, regs, 100);
    std::map<std::string, Tag::Status> expected = {
        {"AI01.01", Tag::Active},    {"AI01.02", Tag::Available}, {"DI01.20", Tag::Active},
        {"DI01.21", Tag::Available}, {"IN-B128", Tag::Available}, {"AVG-72", Tag::Active},
        {"REG-1", Tag::Available},   {"REG-2", Tag::Active},      {"REG-3", Tag::Available},
        {"COMMON", Tag::Available},
    };
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        auto it = expected.find(t->folder_);
        if (it != expected.end()) {
            EXPECT_EQ(t->status_, it->second) << t->folder_ << "." << t->name();
        }
    }
    Ostrel7_3 few;
    few.CreateTags({}, {}, 5);
    EXPECT_EQ(few.folders().at("AVG-05").size(), 1u);
    EXPECT_EQ(few.tag(few.folders().at("AVG-05")[0])->status_, Tag::Active);
    EXPECT_EQ(few.tag(few.folders().at("AVG-06")[0])->status_, Tag::Available);
}

// Version, five state parts, five value parts, then the averages, the regulators and the user;
// every published tag in its declared type from its cell.
TEST(Ostrel7_3, PollCycle) {
    Line73 line;
    line.create_tags();
    line.states[0] = 'L';      // AI01.01 doubtful
    line.states[80] = 1;       // DI01.01 on
    line.states[279] = 0;      // DI10.16 off
    line.states[439] = 7;      // AO20.08's state
    line.states[599] = 1;      // DO20.08
    line.states[727] = 'K';    // B128 sensor failure
    line.values[79] = 7.5f;    // AI10.08
    line.values[80] = 1.25f;   // AO01.01
    line.values[239] = 2.5f;   // AO20.08
    line.values[240] = 3.5f;   // B001
    line.values[159] = 4.25f;  // AO10.08, the end of value part 1
    line.values[160] = 4.5f;   // AO11.01, the start of value part 2
    line.values[303] = 5.0f;   // B064, the end of value part 3
    line.values[304] = 5.25f;  // B065, the start of value part 4
    line.states[600] = 9;      // B001's state, the start of state part 4
    line.device->Update();

    std::vector<Bytes> expected{{1, 0x86}};
    for (uint8_t p = 0; p < 5; ++p)
        expected.push_back({1, 0x84, p});
    for (uint8_t p = 0; p < 5; ++p)
        expected.push_back({1, 0x91, p});
    expected.push_back({1, 0xB0});
    expected.push_back({1, 0xF2});
    expected.push_back({1, 0x87});
    EXPECT_EQ(line.main->requests(), expected);

    struct Row {
        char const* folder;
        char const* name;
        opcua::StatusCode quality;
        std::optional<double> value;
        opcua::ua::DataTypeId type;
    } const rows[] = {
        {"AI01.01", "STATUS", status::Good, 'L', opcua::ua::DataTypeId::UInt16},
        {"AI01.01", "CV", status::Uncertain, std::nullopt, opcua::ua::DataTypeId::Float},
        {"AI10.08", "CV", status::Good, 7.5, opcua::ua::DataTypeId::Float},
        {"DI01.01", "CV", status::Good, 1.0, opcua::ua::DataTypeId::Float},
        {"DI10.16", "CV", status::Good, 0.0, opcua::ua::DataTypeId::Float},
        {"AO01.01", "CV", status::Good, 1.25, opcua::ua::DataTypeId::Float},
        {"AO20.08", "STATUS", status::Good, 7, opcua::ua::DataTypeId::UInt16},
        {"AO20.08", "CV", status::Good, 2.5, opcua::ua::DataTypeId::Float},
        {"DO20.08", "CV", status::Good, 1, opcua::ua::DataTypeId::Byte},
        {"IN-B001", "CV", status::Good, 3.5, opcua::ua::DataTypeId::Float},
        {"IN-B001", "STATUS", status::Good, 9, opcua::ua::DataTypeId::Byte},
        {"AO10.08", "CV", status::Good, 4.25, opcua::ua::DataTypeId::Float},
        {"AO11.01", "CV", status::Good, 4.5, opcua::ua::DataTypeId::Float},
        {"IN-B064", "CV", status::Good, 5.0, opcua::ua::DataTypeId::Float},
        {"IN-B065", "CV", status::Good, 5.25, opcua::ua::DataTypeId::Float},
        {"IN-B128", "STATUS", status::Good, 'K', opcua::ua::DataTypeId::Byte},
        {"IN-B128", "CV", status::BadSensorFailure, std::nullopt, opcua::ua::DataTypeId::Float},
        {"AVG-05", "CV", status::Good, 5.5, opcua::ua::DataTypeId::Float},
        {"REG-1", "TASK", status::BadOutOfService, std::nullopt, opcua::ua::DataTypeId::Float},
        {"REG-2", "TASK", status::Good, 0.0, opcua::ua::DataTypeId::Float},
        {"COMMON", "USER", status::Good, 3, opcua::ua::DataTypeId::Byte},
    };
    for (auto const& r : rows) {
        std::string const what = std::string(r.folder) + "." + r.name;
        opcua::DataValue const dv = line.value(line.find(r.folder, r.name));
        EXPECT_EQ(dv.getStatus(), r.quality) << what;
        ASSERT_EQ(dv.hasValue(), r.value.has_value()) << what;
        if (!r.value)
            continue;
        opcua::Variant const& v = dv.getValue();
        switch (r.type) {
            case opcua::ua::DataTypeId::UInt16:
                ASSERT_TRUE(v.isType<uint16_t>()) << what;
                EXPECT_EQ(v.getScalar<uint16_t>(), *r.value) << what;
                break;
            case opcua::ua::DataTypeId::Byte:
                ASSERT_TRUE(v.isType<uint8_t>()) << what;
                EXPECT_EQ(v.getScalar<uint8_t>(), *r.value) << what;
                break;
            default:
                ASSERT_TRUE(v.isType<float>()) << what;
                EXPECT_EQ(v.getScalar<float>(), *r.value) << what;
        }
    }
}

// A controller that answers every request of its cycle but the processor state's: USER is never
// Good with a number the controller did not confirm; it keeps the number, out of service, while
// the rest of the cycle goes on Good.
TEST(Ostrel7_3, UserWithoutItsAnswerIsOutOfServiceWithItsLastNumber) {
    Line73 line;
    line.create_tags();
    line.values[79] = 7.5f;  // AI10.08
    Tag* user = line.find("COMMON", "USER");
    Tag* cv = line.find("AI10.08", "CV");
    line.device->Update();
    ASSERT_EQ(line.value(user).getStatus(), status::Good);
    line.handlers[Device::CMD_GET_CPU_STATE] = [](Bytes const&) { return std::nullopt; };
    for (int cycle = 0; cycle < 3; ++cycle) {
        line.device->Update();
        opcua::DataValue const dv = line.value(user);
        EXPECT_EQ(dv.getStatus(), status::BadOutOfService) << cycle;
        ASSERT_TRUE(dv.hasValue()) << cycle;
        EXPECT_EQ(dv.getValue().getScalar<uint8_t>(), 3) << cycle;
        EXPECT_EQ(line.value(cv).getStatus(), status::Good) << cycle;
    }
    line.handlers[Device::CMD_GET_CPU_STATE] = [](Bytes const&) {
        return Bytes{Device::CMD_GET_CPU_STATE, 0, 0, 0, 9};
    };
    line.device->Update();
    EXPECT_EQ(line.value(user).getStatus(), status::Good);
    EXPECT_EQ(line.value(user).getValue().getScalar<uint8_t>(), 9);
}

// A part that fails ends the read at once: nothing of it is published, the rest is not asked.
TEST(Ostrel7_3, RefusedParts) {
    struct Row {
        char const* what;
        uint8_t command, part;
        std::function<void(Bytes&)> change;
    } const rows[] = {
        {"state part 1 counts 199", 0x84, 1, [](Bytes& a) { a[1] = 199; }},
        {"state part 4 one byte short", 0x84, 4, [](Bytes& a) { a.pop_back(); }},
        {"state part 0 wrong command", 0x84, 0, [](Bytes& a) { a[0] = 0x85; }},
        {"state part 2 only the header", 0x84, 2, [](Bytes& a) { a.resize(3); }},
        {"value part 0 counts 81", 0x91, 0, [](Bytes& a) { a[1] = 81; }},
        {"value part 3 one byte short", 0x91, 3, [](Bytes& a) { a.pop_back(); }},
        {"value part 4 wrong command", 0x91, 4, [](Bytes& a) { a[0] = 0x84; }},
        {"value part 1 two bytes", 0x91, 1, [](Bytes& a) { a.resize(2); }},
    };
    for (auto const& r : rows) {
        Line73 line;
        line.create_tags();
        line.tamper = [&r](uint8_t command, uint8_t part, Bytes& a) {
            if (command == r.command && part == r.part)
                r.change(a);
        };
        std::list<Tag*> tags{line.find("AI01.01", r.command == 0x84 ? "STATUS" : "CV")};
        bool const ok = r.command == 0x84 ? peer(*line.device).UpdateStates(tags)
                                          : peer(*line.device).UpdateValues(tags);
        EXPECT_FALSE(ok) << r.what;
        EXPECT_EQ(line.main->count(), r.part + 1u) << r.what;
        EXPECT_EQ(line.value(tags.front()).getStatus(), status::BadWaitingForInitialData) << r.what;
    }
    // Exactly the announced data, and more, are taken.
    Line73 line;
    line.tamper = [](uint8_t, uint8_t part, Bytes& a) {
        if (part == 4)
            a.push_back(0);
    };
    std::list<Tag*> none;
    EXPECT_TRUE(peer(*line.device).UpdateStates(none));
    EXPECT_TRUE(peer(*line.device).UpdateValues(none));
}

}  // namespace

namespace {

// The 7.3's writes go through the shared writers with the tag's point number; a regulator's Kp
// (variable 6) is a regulator parameter, not a logic flag.
TEST(Ostrel7_3, Writes) {
    auto regulator = [](uint8_t index, uint32_t mask, size_t offset, Bytes field) {
        Bytes r{1, 0xF0, index, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), 0, 0};
        r.resize(7 + 49, 0);
        std::copy(field.begin(), field.end(), r.begin() + 7 + offset);
        return r;
    };
    struct Row {
        char const* folder;
        char const* name;
        opcua::Variant value;
        std::optional<Bytes> request;  // none: Bad and nothing sent
    } const rows[] = {
        {"AO01.01", "CV", opcua::Variant::fromScalar(2.5f), Bytes{1, 0x97, 0, 0, 0, 0x20, 0x40}},
        {"DO20.08", "CV", opcua::Variant::fromScalar(uint8_t{1}), Bytes{1, 0x12, 159, 1}},
        {"REG-2", "Kp", opcua::Variant::fromScalar(2.5f),
         regulator(1, 0x40, 15, {0, 0, 0x20, 0x40})},
        {"REG-8", "AlgD2", opcua::Variant::fromScalar(2.5f),
         regulator(7, 0x8000, 45, {0, 0, 0x20, 0x40})},
        {"COMMON", "DEVICE-ACK", opcua::Variant::fromScalar(uint8_t{0}), Bytes{1, 0x10}},
        {"COMMON", "USER", opcua::Variant::fromScalar(uint8_t{1}), std::nullopt},
        {"REG-1", "CONF", opcua::Variant::fromScalar(uint8_t{1}), std::nullopt},
        {"AI01.01", "CV", opcua::Variant::fromScalar(1.0f), std::nullopt},
    };
    for (auto const& r : rows) {
        Line73 line;
        line.create_tags();
        line.otherwise = [](Bytes const& q) { return std::optional<Bytes>(Bytes{q[1], '!'}); };
        std::string const what = std::string(r.folder) + "." + r.name;
        ostrel::Tag* t = line.find(r.folder, r.name);
        ASSERT_NE(t, nullptr) << what;
        EXPECT_EQ(line.device->Write(t, r.value), r.request ? status::Good : status::Bad) << what;
        EXPECT_EQ(line.main->requests(),
                  r.request ? std::vector<Bytes>{*r.request} : std::vector<Bytes>{})
            << what;
    }
}

}  // namespace
