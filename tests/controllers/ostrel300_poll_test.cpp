// The poll cycle of the 300 family on a scripted controller: the requests byte for byte, the
// decoding of every answer, the error limit and the faults of short or failed answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "controllers/ostrel300/node_monitor.h"
#include "device_peer.h"
#include "line300.h"

namespace {

using ostrel::Tag;
namespace status = opcua::status;

// Requests of one cycle without the clock queries, which the general data may or may not need.
std::vector<Bytes> cycle_requests(Line300& f) {
    f.main->clear();
    f.device->Update();
    std::vector<Bytes> out;
    for (Bytes const& r : f.main->requests())
        if (r[1] != 0x89 && r[1] != 0x83)
            out.push_back(r);
    return out;
}

TEST(Ostrel300Poll, CycleRequestsByteForByte) {
    Line300 f;
    f.device->set_address(7);
    f.activate(1, 1, 1);    // DI 1: group 0
    f.activate(4, 0, 720);  // AO 720: group 159
    f.activate(3, 2, 7);    // regulator 7: group 1
    f.activate(1, 1, 17);   // DI 17: group 1, switched off below
    f.activate(8, 1, 1);    // a memory cell
    f.device->CreateTablesTags({{2, 150}});
    f.groups[0] = 0x01;  // channel groups 0 and 159 only
    f.groups[19] = 0x80;
    f.groups[20] = 0x02;  // regulator group 1 only
    f.start();
    std::vector<Bytes> const expected = {
        {7, 0x86}, {7, 0x84},           {7, 0x91, 0, 0},       {7, 0x91, 0, 159},      {7, 0xF2, 1},
        {7, 0x87}, {7, 0xF5, 1, 0, 63}, {7, 0xF5, 1, 64, 127}, {7, 0xF5, 1, 128, 149}, {7, 0x99},
    };
    EXPECT_EQ(cycle_requests(f), expected);
    EXPECT_EQ(code(f.find(1, 1, 17)), status::BadOutOfService.get());  // switched off
    EXPECT_FALSE(f.find(1, 1, 17)->value_.hasValue());
    EXPECT_EQ(scalar<float>(f.find(1, 1, 1)), 0.0f);
    EXPECT_EQ(scalar<uint16_t>(f.find(4, 0, 720)), 0u);
    EXPECT_EQ(code(f.find(4, 0, 720)), 0u);
    EXPECT_EQ(f.device->error_count_, 0u);
}

TEST(Ostrel300Poll, StateWordGivesQualityAndValue) {
    struct Case {
        uint16_t state;
        uint32_t quality;
        bool value;
    } const cases[] = {
        {0x0000, 0, true},
        {0x1000, 0, true},
        {0x0200, status::Uncertain.get(), false},
        {0x8000, status::Uncertain.get(), false},
        {0x0004, status::BadSensorFailure.get(), false},
        {0x4000, status::BadSensorFailure.get(), false},
        {0x8204, status::Uncertain.get(), false},
    };
    for (auto const& c : cases) {
        Line300 f;
        Tag* cv = f.activate(1, 1, 643);  // AI 643: group 40, place 2
        Tag* st = f.find(1, 0, 643);
        f.states[40 * 100 + 2] = c.state;
        f.start();
        f.device->Update();
        EXPECT_EQ(code(cv), c.quality) << c.state;
        EXPECT_EQ(cv->value_.hasValue(), c.value) << c.state;
        if (c.value) {
            EXPECT_EQ(scalar<float>(cv), 4002.0f);
        }
        EXPECT_EQ(scalar<uint16_t>(st), c.state);
        EXPECT_EQ(code(st), 0u);
    }
}

TEST(Ostrel300Poll, ShortGroupAnswerLeavesMissingChannelsBad) {
    // Three records for a group of sixteen: channel 4 has none and never gets a neighbour's.
    for (unsigned records : {3u, 0u}) {
        Line300 f;
        f.handlers[0x91] = [&f, records](Bytes const& r) {
            return f.group_answer(static_cast<unsigned>(r[3]), records);
        };
        Tag* first = f.activate(1, 1, 1);
        Tag* fourth = f.activate(1, 1, 4);
        Tag* fourth_status = f.find(1, 0, 4);
        f.start();
        f.device->Update();
        EXPECT_EQ(f.device->error_count_, 0u);
        EXPECT_EQ(code(first), records > 0 ? 0u : kBad) << records;
        EXPECT_EQ(code(fourth), kBad) << records;
        EXPECT_FALSE(fourth->value_.hasValue());
        EXPECT_EQ(code(fourth_status), kBad);
        EXPECT_FALSE(fourth_status->value_.hasValue());
    }
}

TEST(Ostrel300Poll, FailedGroupIsBadAtOnceAndTheCycleGoesOn) {
    // Group 0's answer fails, or is refused, while the controller answers everything else: the
    // group's own tags turn BadCommunicationError, and every later query is still asked, so
    // that no later tag keeps an old value marked Good while the controller's values change.
    struct Case {
        char const* what;
        Line300::Handler fault;
    };
    std::vector<Case> const cases = {
        {"no answer", [](Bytes const&) { return std::nullopt; }},
        {"another command",
         [](Bytes const&) {
             return Bytes{0x92, 0, 0, 0};
         }},
        {"question mark",
         [](Bytes const&) {
             return Bytes{0x91, '?'};
         }},
        {"no count",
         [](Bytes const&) {
             return Bytes{0x91, 0, 0};
         }},
        {"shorter than its count", [](Bytes const&) { return Bytes{0x91, 0, 0, 2, 1, 2, 3}; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Line300 f;
        Tag* cv = f.activate(1, 1, 1);       // group 0
        Tag* later = f.activate(1, 1, 643);  // group 40, place 2
        Tag* reg = f.activate(3, 2, 1);
        Tag* sys = f.find(5, 7, 1);
        f.activate(8, 1, 1);
        f.start();
        f.device->Update();
        ASSERT_EQ(code(cv), 0u);
        f.handlers[0x91] = [&f, &c](Bytes const& r) -> std::optional<Bytes> {
            if (r[3] == 0)
                return c.fault(r);
            f.states[40 * 100 + 2] = 0x1000;  // the controller's value and state changed
            return f.group_answer(r[3]);
        };
        f.handlers[0xF2] = [&f](Bytes const& r) {
            f.regulators[1].task = 99.0f;
            f.regulators[1].conf = 1;
            return f.regulator_answer(r[2]);
        };
        f.main->clear();
        f.device->Update();
        EXPECT_EQ(code(cv), status::BadCommunicationError.get());
        EXPECT_FALSE(cv->value_.hasValue());
        EXPECT_EQ(code(later), 0u);
        EXPECT_EQ(scalar<uint16_t>(f.find(1, 0, 643)), 0x1000);
        EXPECT_EQ(code(reg), 0u);
        EXPECT_EQ(scalar<float>(reg), 99.0f);
        EXPECT_EQ(code(sys), 0u);
        EXPECT_EQ(f.main->requests().back(), (Bytes{1, 0x99}));  // the cycle reached its end
        EXPECT_EQ(f.device->error_count_, 1u);  // a failed cycle, reset by the next bitmap
    }
}

TEST(Ostrel300Poll, LinkLostMidCycleMarksEverythingNotReached) {
    // The controller stops answering after group 0: the cycle stops (asking 159 silent groups
    // would hold the line for minutes) and every tag it did not reach turns BadCommunicationError
    // at once, whatever the error limit, as nothing confirms them any more.
    for (bool reserve : {false, true}) {
        SCOPED_TRACE(reserve ? "reserve route configured, none answers" : "main route only");
        Line300 f;
        auto settings = f.device->route_settings();
        settings.is_reserve = reserve;
        f.device->set_route_settings(settings);
        Tag* first = f.activate(1, 1, 1);
        Tag* later = f.activate(4, 1, 720);
        Tag* reg = f.activate(3, 2, 100);
        Tag* cell = f.activate(8, 1, 1);
        Tag* sys = f.find(5, 7, 1);
        f.start();
        f.device->Update();
        ASSERT_EQ(code(later), 0u);
        f.handlers[0x91] = [&f](Bytes const& r) -> std::optional<Bytes> {
            f.silent = r[3] != 0;
            if (f.silent)
                return std::nullopt;
            return f.group_answer(r[3]);
        };
        f.main->clear();
        f.device->Update();
        EXPECT_EQ(code(first), 0u);
        for (Tag* t : {later, reg, cell, sys})
            EXPECT_EQ(code(t), status::BadCommunicationError.get()) << t->name();
        for (Bytes const& r : f.main->requests())
            EXPECT_TRUE(r[1] != 0xF2 && r[1] != 0x99) << int{r[1]};  // nothing asked after
    }
}

TEST(Ostrel300Poll, MainRouteBreakingMidCycleIsAskedAgainOnTheReserveRoute) {
    // The main route (address 1) breaks after group 0 while the reserve route (address 2)
    // answers: the failed group is asked again on the route the monitor switches to, and no tag
    // is ever published Bad.
    Line300 f;
    auto settings = f.device->route_settings();
    settings.is_reserve = true;
    settings.reserves[0].address = 2;
    f.device->set_route_settings(settings);
    std::vector<Tag*> watched;
    for (unsigned n : {1u, 17u, 641u, 960u})
        watched.push_back(f.activate(1, 1, n));
    watched.push_back(f.activate(3, 2, 50));
    watched.push_back(f.find(5, 7, 1));
    f.start();
    f.device->Update();
    bool broken = false;
    f.main->set_script([&](Bytes const& r) -> std::optional<Bytes> {
        if (r[0] == 1 && broken)
            return std::nullopt;
        if (r.size() > 3 && r[1] == 0x91 && r[3] == 0)
            broken = true;  // the answer to group 0 is the last one over the main route
        return f.answer(r);
    });
    for (int cycle = 0; cycle < 3; ++cycle) {
        f.device->Update();
        for (Tag* t : watched)
            EXPECT_EQ(code(t), 0u) << t->name() << " cycle " << cycle;
    }
    EXPECT_TRUE(f.device->route().use_reserve);
    EXPECT_EQ(f.device->error_count_, 0u);
}

TEST(Ostrel300Poll, ARouteMonitorStillCheckingGoesBeforeItsController) {
    // The main route is silent, reserve route 1 answers and reserve route 2 holds its check: the
    // monitor switches to route 1 with route 2's check still out. The controller, destroyed then,
    // ends its monitor first, which waits for the check while the channel, the transmitters and
    // the controller's own state it reaches are whole (the sanitizers see any use after free).
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, ended = false;
    } hold;
    Line300 f;
    auto answering =
        std::make_shared<ScriptedTransmitter>([&f](Bytes const& r) { return f.answer(r); });
    auto holding =
        std::make_shared<ScriptedTransmitter>([&hold](Bytes const&) -> std::optional<Bytes> {
            std::unique_lock<std::mutex> lock(hold.mutex);
            hold.entered = true;
            hold.changed.notify_all();
            hold.changed.wait(lock, [&] { return hold.released; });
            hold.ended = true;
            return std::nullopt;
        });
    f.channel.set_reserve_transmitters(f.device, {answering, holding});
    auto settings = f.device->route_settings();
    settings.is_reserve = true;
    settings.reserves[0].address = 2;
    settings.reserves[1].address = 3;
    f.device->set_route_settings(settings);
    f.device->on_destroy = [&hold] {
        std::lock_guard<std::mutex> lock(hold.mutex);
        hold.released = true;
        hold.changed.notify_all();
    };
    f.activate(1, 1, 1);
    f.start();
    f.main->set_script([](Bytes const&) -> std::optional<Bytes> { return std::nullopt; });
    f.device->Update();
    EXPECT_TRUE(f.device->route().use_reserve);
    EXPECT_EQ(f.device->route().current_reserve, 0);
    EXPECT_EQ(f.device->node_monitor_->pending_checks(), 1u);
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        EXPECT_TRUE(
            hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.entered; }));
    }
    // Out of the channel first, so that the channel stays whole while its controller goes.
    f.channel.take_children().clear();
    std::lock_guard<std::mutex> lock(hold.mutex);
    EXPECT_TRUE(hold.ended);  // the destruction waited for the check
}

TEST(Ostrel300Poll, ErrorLimitAndRestCycles) {
    // Per cycle: whether anything is sent, and whether every tag is then BadCommunicationError.
    struct Case {
        bool reserve;
        std::vector<std::pair<bool, bool>> cycles;
    } const cases[] = {
        {false,
         {{true, false}, {true, true}, {false, true}, {false, true}, {false, true}, {true, true}}},
        {true,
         {{true, false},
          {true, false},
          {true, false},
          {true, false},
          {true, true},
          {false, true},
          {false, true},
          {false, true},
          {true, true}}},
    };
    for (auto const& c : cases) {
        Line300 f;
        auto settings = f.device->route_settings();
        settings.is_reserve = c.reserve;
        f.device->set_route_settings(settings);
        Tag* cv = f.activate(1, 1, 1);
        Tag* general = f.find(5, 7, 1);
        f.start();
        f.device->Update();
        ASSERT_EQ(code(cv), 0u);
        f.silent = true;
        for (size_t i = 0; i < c.cycles.size(); ++i) {
            f.main->clear();
            f.device->Update();
            EXPECT_EQ(f.main->count() > 0, c.cycles[i].first) << c.reserve << " cycle " << i + 1;
            bool const bad = code(cv) == status::BadCommunicationError.get() &&
                             code(general) == status::BadCommunicationError.get();
            EXPECT_EQ(bad, c.cycles[i].second) << c.reserve << " cycle " << i + 1;
        }
    }
}

TEST(Ostrel300Poll, ACycleEndedByAnExceptionCountsAgainstTheFamilysOwnLimit) {
    // The channel counts such a cycle through CountFailedCycle: the 300 family's limit applies,
    // and every group goes Bad, not only the base pipeline's lists.
    for (bool reserve : {false, true}) {
        Line300 f;
        auto settings = f.device->route_settings();
        settings.is_reserve = reserve;
        f.device->set_route_settings(settings);
        Tag* cv = f.activate(1, 1, 1);
        f.start();
        f.device->Update();
        ASSERT_EQ(code(cv), 0u);
        unsigned const limit = reserve ? 4 : 1;
        for (unsigned i = 0; i < limit; ++i)
            f.device->CountFailedCycle();
        EXPECT_EQ(code(cv), 0u) << reserve << ": within the limit";
        f.device->CountFailedCycle();
        EXPECT_EQ(code(cv), status::BadCommunicationError.get()) << reserve;
    }
}

TEST(Ostrel300Poll, GroupBitmap) {
    Line300 f;
    f.start();
    f.handlers[0x84] = [](Bytes const&) { return Bytes(23, 0x84); };  // one byte short
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 1u);
    EXPECT_FALSE(f.device->IsGroupEnabled(0));  // nothing taken from a refused bitmap
    f.handlers[0x84] = [](Bytes const&) {
        Bytes a(30, 0);
        a[0] = 0x84;
        a[20] = 0x80;  // channel group 159
        a[23] = 0x08;  // regulator group 19
        return a;
    };
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 0u);
    EXPECT_TRUE(f.device->IsGroupEnabled(159));
    EXPECT_FALSE(f.device->IsGroupEnabled(158));
    EXPECT_TRUE(f.device->IsRegGroupEnabled(19));
    EXPECT_FALSE(f.device->IsRegGroupEnabled(18));
}

TEST(Ostrel300Poll, OutOfRangeNumbersAreNeverPolledNorSent) {
    Line300 f;
    struct Case {
        int type, variable;
        unsigned number;
    } const cases[] = {{1, 1, 0},   {1, 1, 961}, {4, 1, 0},   {4, 1, 721}, {4, 1, 1001}, {3, 2, 0},
                       {3, 2, 101}, {8, 1, 0},   {8, 1, 201}, {6, 1, 0},   {6, 1, 65281}};
    std::vector<Tag*> odd;
    for (auto const& c : cases) {
        f.device->add_tag(std::make_unique<Tag>(c.type, c.variable, opcua::ua::DataTypeId::Float,
                                                ostrel::kReadWrite, c.number, "X", "T", "",
                                                Tag::Active));
        odd.push_back(f.device->tag(f.device->tags_count() - 1));
    }
    f.start();
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 0u);
    for (Tag* t : odd) {
        if (t->type_ == 1 || t->type_ == 3 || t->type_ == 4) {
            EXPECT_EQ(f.device->GetGroupIdx(t), ostrel::Ostrel300::kNoGroup) << t->number_;
        }
        f.main->clear();
        EXPECT_EQ(f.device->Write(t, opcua::Variant::fromScalar(1.0f)).get(),
                  status::BadConfigurationError.get())
            << t->type_ << " " << t->number_;
        peer(*f.device).Read(t);
        EXPECT_EQ(f.main->count(), 0u) << t->type_ << " " << t->number_;
        EXPECT_EQ(code(t), status::BadConfigurationError.get()) << t->type_ << " " << t->number_;
    }
}

TEST(Ostrel300Poll, GeneralData) {
    struct Case {
        Bytes cpu;
        bool reserve;
        std::optional<uint16_t> sys;
        uint8_t locks, dub;
    } const cases[] = {
        {{0x87, 0, 0, 0x50, 0x08}, false, 0x0850, 1, 2},
        {{0x87, 0, 0, 0x50, 0x00}, false, 0x0050, 1, 1},
        {{0x87, 0, 0, 0x40, 0x08}, false, 0x0840, 1, 0},
        {{0x87, 0, 0, 0x10, 0x08}, true, 0x0810, 0, 3},
        {{0x87, 0, 0, 0x50}, false, std::nullopt, 0, 0},  // malformed: out of service
    };
    for (auto const& c : cases) {
        Line300 f;
        f.handlers[0x87] = [&c](Bytes const&) { return c.cpu; };
        f.start();
        peer(*f.device).set_route({c.reserve, c.reserve ? 0 : -1});
        ASSERT_TRUE(peer(*f.device).UpdateGenerals(f.device->general_tags_));
        Tag* sys = f.find(5, 7, 1);
        Tag* locks = f.find(5, 4, 1);
        Tag* dub = f.find(5, 3, 1);
        EXPECT_EQ(scalar<uint8_t>(f.find(5, 6, 1)), c.reserve ? 2 : 1);
        if (!c.sys) {
            for (Tag* t : {sys, locks, dub}) {
                EXPECT_EQ(code(t), status::BadOutOfService.get());
                EXPECT_FALSE(t->value_.hasValue());
            }
            continue;
        }
        EXPECT_EQ(scalar<uint16_t>(sys), *c.sys);
        EXPECT_EQ(scalar<uint8_t>(locks), c.locks);
        EXPECT_EQ(scalar<uint8_t>(dub), c.dub);
    }
    Line300 clock;
    clock.start();
    ASSERT_TRUE(peer(*clock.device).UpdateGenerals(clock.device->general_tags_));
    Tag const* time = clock.find(5, 8, 1);
    EXPECT_EQ(code(time), 0u);
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 2;
    local.tm_hour = 12;
    local.tm_min = 30;
    local.tm_isdst = -1;
    EXPECT_EQ(scalar<opcua::DateTime>(time), opcua::DateTime::fromUnixTime(std::mktime(&local)));
    Line300 dead;
    dead.start();
    dead.handlers[0x87] = [](Bytes const&) { return std::nullopt; };
    EXPECT_FALSE(peer(*dead.device).UpdateGenerals(dead.device->general_tags_));
}

TEST(Ostrel300Poll, ClockOfTheLastCycleOnly) {
    // SYS-DATETIME is Good only when a clock request of this cycle answered.
    struct Case {
        char const* what;
        std::optional<Bytes> fresh, old;
        bool good;
    };
    Bytes const old_clock{12, 30, 0, 2, 2, 0x07, 0xEA};
    std::vector<Case> const cases = {
        {"new request", Bytes{0x89, 12, 30, 0, 2, 2, 0x07, 0xEA}, std::nullopt, true},
        {"old request", Bytes{0x89, '?'}, old_clock, true},
        {"neither answers", std::nullopt, std::nullopt, false},
        {"neither is a clock", Bytes{0x89, '?'}, Bytes{0x83, '?'}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Line300 f;
        Tag* time = f.activate(5, 8, 1);
        f.start();
        f.device->Update();
        ASSERT_EQ(code(time), 0u);
        f.handlers[0x89] = [&c](Bytes const&) { return c.fresh; };
        f.handlers[0x83] = [&c](Bytes const&) { return c.old; };
        f.device->Update();
        EXPECT_EQ(code(time), c.good ? 0u : status::BadCommunicationError.get());
        EXPECT_EQ(time->value_.hasValue(), c.good);
        EXPECT_EQ(code(f.find(5, 7, 1)), 0u);  // the other general tags are read as ever
    }
}

// A clock that answers neither request costs a cycle one unanswered try at most: the cycle that
// finds it so asks the new request and one old request, each with its tries; then the clock rests
// nine cycles and is asked one try every tenth, the new and the old request in turn, SYS-DATETIME
// reading BadCommunicationError meanwhile. The rest of each cycle is asked as ever and the cycles
// do not fail. A clock that answers again is read as before from that cycle on.
TEST(Ostrel300Poll, UnansweredClockRests) {
    Line300 f;
    f.device->set_error_try_count(3);
    Tag* time = f.activate(5, 8, 1);
    f.start();
    f.handlers[0x89] = [](Bytes const&) { return std::nullopt; };
    f.handlers[0x83] = [](Bytes const&) { return std::nullopt; };
    // One cycle: '.' without a clock request, 'N' and 'O' one try of the new or the old one.
    auto cycle = [&] {
        f.main->clear();
        f.device->Update();
        EXPECT_EQ(f.device->error_count_, 0u);
        EXPECT_EQ(code(f.find(5, 7, 1)), 0u);  // the processor state is read as ever
        size_t const fresh = f.sent(0x89), old = f.sent(0x83);
        EXPECT_LE(fresh + old, 1u);
        return fresh ? 'N' : old ? 'O' : '.';
    };
    f.main->clear();
    f.device->Update();
    EXPECT_EQ(f.sent(0x89), 3u);
    EXPECT_EQ(f.sent(0x83), 3u);
    EXPECT_EQ(code(time), status::BadCommunicationError.get());
    std::string asked;
    for (int i = 0; i < 30; ++i) {
        asked += cycle();
        EXPECT_EQ(code(time), status::BadCommunicationError.get()) << "cycle " << i;
        EXPECT_FALSE(time->value_.hasValue());
    }
    EXPECT_EQ(asked, ".........N.........O.........N");

    // The old request answers again: found at its turn, read as usual after it.
    f.handlers.erase(0x89);
    f.handlers[0x89] = [](Bytes const&) { return Bytes{0x89, '?'}; };
    f.handlers[0x83] = [](Bytes const&) { return Bytes{12, 30, 0, 2, 2, 0x07, 0xEA}; };
    asked.clear();
    for (int i = 0; i < 10; ++i)
        asked += cycle();
    EXPECT_EQ(asked, ".........O");
    EXPECT_EQ(code(time), 0u);
    f.main->clear();
    f.device->Update();
    EXPECT_EQ(f.sent(0x89), 1u);
    EXPECT_EQ(f.sent(0x83), 1u);
    EXPECT_EQ(code(time), 0u);
}

TEST(Ostrel300Poll, RegulatorRecords) {
    Line300 f;
    ostrel::Ostrel300::Reg300 r{};
    r.conf = 0;  // regulator 7, place 1 of group 1, switched off
    f.regulators[7] = r;
    r = {};
    r.conf = 2;
    r.mode = 3;
    r.valve = 30.0f;
    r.task = 1.5f;
    r.grp = 4;
    r.alg_d2 = 9.0f;
    f.regulators[8] = r;
    for (unsigned n : {7u, 8u})
        for (int v = 0; v <= 16; ++v)
            f.activate(3, v, n);
    f.start();
    f.device->Update();
    EXPECT_EQ(scalar<uint8_t>(f.find(3, 0, 7)), 0);
    EXPECT_EQ(code(f.find(3, 0, 7)), 0u);
    for (int v = 1; v <= 16; ++v) {
        EXPECT_EQ(code(f.find(3, v, 7)), status::BadOutOfService.get()) << v;
        EXPECT_FALSE(f.find(3, v, 7)->value_.hasValue()) << v;
    }
    EXPECT_EQ(scalar<uint8_t>(f.find(3, 0, 8)), 3);  // CONF 2 shows as 3
    EXPECT_EQ(scalar<uint8_t>(f.find(3, 1, 8)), 2);  // MODE 3 shows as 2
    EXPECT_EQ(scalar<float>(f.find(3, 2, 8)), 1.5f);
    EXPECT_EQ(scalar<float>(f.find(3, 3, 8)), 30.0f);
    EXPECT_EQ(scalar<float>(f.find(3, 16, 8)), 70.0f);
    EXPECT_EQ(scalar<uint8_t>(f.find(3, 4, 8)), 4);
    EXPECT_EQ(scalar<float>(f.find(3, 15, 8)), 9.0f);

    f.handlers[0xF2] = [&f](Bytes const& q) {
        Bytes a = f.regulator_answer(q[2]);
        a.pop_back();  // 261 bytes
        return a;
    };
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 1u);
    EXPECT_EQ(code(f.find(3, 2, 8)), status::BadCommunicationError.get());
}

}  // namespace
