// The simulator's 300 family: its answers byte for byte and its command-line settings.

#include "ostrel_sim/sim_300.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ostrel_sim/sim_controller.h"
#include "ostrel_sim/sim_options.h"

namespace {

using namespace ostrel::sim;

Controller make(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    EXPECT_TRUE(parse_options(args, options, error)) << error;
    Controller c(*find_model("Ostrel300"), 1);
    apply_300_options(c, options.family300);
    return c;
}

float float_at(const Bytes& b, size_t at) {
    float f;
    std::memcpy(&f, b.data() + at, 4);
    return f;
}

TEST(Sim300, Answers) {
    Controller c = make({"--groups-off", "4,81", "--reg-groups-off", "19", "--group-fault",
                         "2=short", "--group-fault", "3=fail", "--group-fault", "5=malformed",
                         "--group-fault", "6=question", "--table", "2=10"});
    c.values[1360] = 12.5f;  // AO 1
    c.states16[1361] = 0x0204;
    Bytes const groups = *c.answer({1, 0x84});
    ASSERT_EQ(groups.size(), 24u);
    EXPECT_EQ(groups[1], 0xEF);               // group 4 off
    EXPECT_EQ(groups[1 + 81 / 8] & 0x02, 0);  // group 81 off
    EXPECT_EQ(groups[1 + 22], 0x07);          // regulator group 19 off
    Bytes const ao = *c.answer({1, 0x91, 0, 120});
    ASSERT_EQ(ao.size(), 4u + 8 * 6);
    EXPECT_EQ(ao[3], 8);
    EXPECT_EQ(float_at(ao, 4), 12.5f);
    EXPECT_EQ(ao[4 + 6 + 4], 0x04);
    EXPECT_EQ(ao[4 + 6 + 5], 0x02);
    EXPECT_EQ(c.answer({1, 0x91, 0, 2})->size(), 4u + 8 * 6);  // half of sixteen
    EXPECT_FALSE(c.answer({1, 0x91, 0, 3}).has_value());
    EXPECT_EQ((*c.answer({1, 0x91, 0, 5}))[0], 0x92);
    EXPECT_EQ(*c.answer({1, 0x91, 0, 6}), (Bytes{0x91, '?'}));
    Bytes const regs = *c.answer({1, 0xF2, 1});
    ASSERT_EQ(regs.size(), 262u);
    EXPECT_EQ(float_at(regs, 2), 6.0f);  // regulator 6: TASK is its number
    EXPECT_EQ(regs[2 + 44], 1);
    Bytes const table = *c.answer({1, 0xF5, 1, 4, 5});
    ASSERT_EQ(table.size(), 12u);
    EXPECT_EQ(float_at(table, 4), 2005.0f);
    EXPECT_EQ(*c.answer({1, 0xF5, 0, 0, 5}), (Bytes{0xF5, '?'}));
    Bytes const memory = *c.answer({1, 0x99});
    ASSERT_EQ(memory.size(), 3u + 25);
    EXPECT_EQ(memory[1], 200);
    EXPECT_EQ(memory[3], 0x49);  // cells 1, 4, 7
}

TEST(Sim300, Writes) {
    Controller c = make({"--groups-off", "81", "--table", "2=10"});
    Bytes analog{1, 0x14, 0, 120, 0, 1};
    analog.resize(10);
    float const v = 3.5f;
    std::memcpy(analog.data() + 6, &v, 4);
    EXPECT_EQ(*c.answer(analog), (Bytes{0x14, '!'}));
    EXPECT_EQ(c.values[1361], 3.5f);
    EXPECT_EQ(*c.answer({1, 0x12, 0, 80, 0, 9, 1}), (Bytes{0x12, '!'}));
    EXPECT_EQ(c.values[969], 1.0f);
    EXPECT_EQ(*c.answer({1, 0x12, 0, 81, 0, 0, 1}), (Bytes{0x12, '?'}));  // switched off
    EXPECT_EQ(*c.answer({1, 0x9A, 9, 0, 1}), (Bytes{0x9A, '!'}));
    EXPECT_EQ(*c.answer({1, 0x9A, 9, 0, 2}), (Bytes{0x9A, '?'}));
    Bytes reg{1, 0xF0, 6, 3, 0, 0, 0};
    reg.resize(59, 0);
    float const valve = 75.0f;
    std::memcpy(reg.data() + 11, &valve, 4);
    EXPECT_EQ(*c.answer(reg), (Bytes{0xF0, '!'}));
    EXPECT_EQ(float_at(*c.answer({1, 0xF2, 1}), 2 + 52 + 4), 75.0f);
    EXPECT_EQ(c.writes.size(), 4u);
}

TEST(Sim300, Options) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } const cases[] = {
        {{"--table", "0=5"}, false},          {{"--table", "3=257"}, false},
        {{"--groups-off", "160"}, false},     {{"--reg-groups-off", "1,20"}, false},
        {{"--group-fault", "1=late"}, false}, {{"--pty", "--reserve", "127.0.0.3"}, false},
        {{"--reserve", "10.0.0.1"}, false},   {{"--reserve", "127.0.0.3", "--control"}, true},
    };
    for (const auto& c : cases) {
        Options options;
        std::string error;
        EXPECT_EQ(parse_options(c.args, options, error), c.ok) << c.args[0] << " " << error;
    }
}

}  // namespace

namespace {

TEST(Sim300, PanelAndModel563) {
    Controller panel(*ostrel::sim::find_model("17"), 1);
    EXPECT_EQ(*panel.answer({1, 0x86}), (Bytes{'q', 6, 0, 0}));
    EXPECT_GE(panel.answer({1, 0x84})->size(), 21u);
    EXPECT_EQ(panel.answer({1, 0xB0})->size(), 2u + 72 * 4);
    EXPECT_EQ(panel.answer({1, 0x91, 0, 159})->size(), 4u + 8 * 6);
    EXPECT_EQ(*panel.answer({1, 0x10}), (Bytes{0x10, '!'}));
    EXPECT_EQ(*panel.answer({1, 0x12, 0, 80, 0, 0, 1}), (Bytes{0x12, '!'}));
    Controller big(*ostrel::sim::find_model("27"), 1);
    EXPECT_EQ(*big.answer({1, 0x86}), (Bytes{'q', 3, 0, 0, 0, '!'}));
    EXPECT_EQ(big.answer({1, 0x99})->size(), 3u + 100);
}

}  // namespace
