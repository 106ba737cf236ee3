// The server's timers on a stepped clock: what is due by a step runs at that step's turn of the
// loop, earliest first, and nothing else; re-armed, cancelled or gone, a timer runs as last told.
#include "opcua/server_timers.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "opcua/clock.h"

namespace opcua {
namespace {

using std::chrono::milliseconds;

struct Loop {
    boost::asio::io_context io;
    FakeClock clock;
    detail::Timers timers{io, clock};
    Loop() { timers.start(); }
    /// Steps the clock, then turns the loop until nothing is ready.
    void step(milliseconds by) {
        clock.advance(by);
        io.restart();
        io.poll();
    }
};

TEST(ServerTimers, WhatIsDueByAStepRunsEarliestFirstAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<int> dueMs;             // a timer each, armed at 0
        std::vector<int> stepsMs;           // the clock stepped by these, a turn of the loop each
        std::vector<std::string> expected;  // the timers run, by their due, after each step
    };
    const Case cases[] = {
        {"nothing due before its time", {100}, {99}, {""}},
        {"due at the step that reaches it", {100}, {99, 1}, {"", "100 "}},
        {"several due at once, earliest first", {30, 10, 20}, {50}, {"10 20 30 "}},
        {"the same instant in the order armed", {10, 10}, {10}, {"10 10 "}},
        {"one at a step", {10, 20, 30}, {10, 10, 10, 10}, {"10 ", "20 ", "30 ", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        std::string ran;
        std::vector<std::unique_ptr<detail::Timer>> timers;
        const auto start = loop.clock.now();
        for (const int ms : c.dueMs) {
            timers.push_back(std::make_unique<detail::Timer>(loop.timers));
            timers.back()->arm(start + milliseconds(ms), [&ran, ms] { ran += std::to_string(ms) + " "; });
        }
        for (std::size_t s = 0; s < c.stepsMs.size(); ++s) {
            ran.clear();
            loop.step(milliseconds(c.stepsMs[s]));
            EXPECT_EQ(ran, c.expected[s]) << "step " << s;
        }
    }
}

TEST(ServerTimers, ARearmedCancelledOrGoneTimerRunsAsLastTold) {
    struct Case {
        const char* name;
        void (*change)(std::unique_ptr<detail::Timer>& timer, Clock::time_point start, int& runs);
        int runsBy50, runsBy200;
    };
    const Case cases[] = {
        {"re-armed later",
         [](auto& t, auto start, int& runs) { t->arm(start + milliseconds(150), [&runs] { ++runs; }); }, 0, 1},
        {"re-armed earlier",
         [](auto& t, auto start, int& runs) { t->arm(start + milliseconds(20), [&runs] { ++runs; }); }, 1, 1},
        {"cancelled", [](auto& t, auto, int&) { t->cancel(); }, 0, 0},
        {"gone", [](auto& t, auto, int&) { t.reset(); }, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop loop;
        int runs = 0;
        auto timer = std::make_unique<detail::Timer>(loop.timers);
        const auto start = loop.clock.now();
        timer->arm(start + milliseconds(100), [&runs] { runs += 10; });  // the first arming, never to run
        c.change(timer, start, runs);
        loop.step(milliseconds(50));
        EXPECT_EQ(runs, c.runsBy50);
        loop.step(milliseconds(150));
        EXPECT_EQ(runs, c.runsBy200);
    }
}

TEST(ServerTimers, ATimerMayDestroyItselfOrArmItselfAgain) {
    Loop loop;
    auto once = std::make_unique<detail::Timer>(loop.timers);
    detail::Timer cycle(loop.timers);
    int cycles = 0;
    const auto start = loop.clock.now();
    once->arm(start + milliseconds(10), [&once] { once.reset(); });
    std::function<void()> turn = [&] {
        ++cycles;
        cycle.arm(loop.clock.now() + milliseconds(10), turn);
    };
    cycle.arm(start + milliseconds(10), turn);
    for (int i = 0; i < 5; ++i) loop.step(milliseconds(10));
    EXPECT_EQ(once, nullptr);
    EXPECT_EQ(cycles, 5);  // once a period, however many turns each step takes
    EXPECT_TRUE(cycle.armed());
}

}  // namespace
}  // namespace opcua
