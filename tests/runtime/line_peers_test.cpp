// The record of a line's controllers, step by step on a fake clock and one thread: which
// exchanges have had their tries, and what the writes parked on a controller are told, and when.

#include "runtime/line_peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/device.h"
#include "opcua/clock.h"

namespace {

using namespace std::chrono_literals;
using ostrel::LinePeers;
using ostrel::WriteTurn;

constexpr auto kLimit = 5s;  // how long a write stays parked at most

struct Step {
    enum Op { Begin, Spent, Try, End, Park, Advance, Expire, Cancel, Reopen } op = Begin;
    char who = 0;        // the exchange, or the parked write
    int controller = 0;  // 1 or 2; 0 none
    size_t tries = 0;
    bool flag = false;  // Begin: a client's write; Try: answered; Spent: what it says
    WriteTurn turn = WriteTurn::Now;
    std::chrono::milliseconds time{};
    std::string told;  // the settles the step made, in order: "x+" goes, "x-" fails
};

Step step(Step::Op op, char who = 0, std::string told = "") {
    Step s;
    s.op = op;
    s.who = who;
    s.told = std::move(told);
    return s;
}
Step begin(char who, int controller, size_t tries, bool write) {
    Step s = step(Step::Begin, who);
    s.controller = controller;
    s.tries = tries;
    s.flag = write;
    return s;
}
Step own(char who, int controller, size_t tries) {
    return begin(who, controller, tries, false);
}
Step write(char who, int controller, size_t tries) {
    return begin(who, controller, tries, true);
}
Step spent(char who, bool is) {
    Step s = step(Step::Spent, who);
    s.flag = is;
    return s;
}
Step answered(char who, std::string told = "") {
    Step s = step(Step::Try, who, std::move(told));
    s.flag = true;
    return s;
}
Step unanswered(char who, std::string told = "") {
    return step(Step::Try, who, std::move(told));
}
Step end(char who, std::string told = "") {
    return step(Step::End, who, std::move(told));
}
Step park(char who, int controller, size_t tries, WriteTurn turn, std::string told = "") {
    Step s = step(Step::Park, who, std::move(told));
    s.controller = controller;
    s.tries = tries;
    s.turn = turn;
    return s;
}
Step advance(std::chrono::milliseconds time) {
    Step s = step(Step::Advance);
    s.time = time;
    return s;
}
Step expire(std::string told = "") {
    return step(Step::Expire, 0, std::move(told));
}
Step cancel(std::string told = "") {
    return step(Step::Cancel, 0, std::move(told));
}
Step reopen() {
    return step(Step::Reopen);
}

struct Case {
    char const* what;
    std::vector<Step> steps;
    size_t parked = 0;     // after the steps
    std::string at_end{};  // told when the record goes
};

void run(Case const& c) {
    opcua::FakeClock clock;
    ostrel::Device controllers[2];
    std::optional<LinePeers> peers;
    peers.emplace();
    std::map<char, std::unique_ptr<LinePeers::Exchange>> exchanges;
    std::string told;
    auto const node = [&](int controller) -> ostrel::UNode const* {
        return controller == 0 ? nullptr : &controllers[controller - 1];
    };
    auto const exchange = [&](char who) -> LinePeers::Exchange& {
        auto const found = exchanges.find(who);
        if (found == exchanges.end())
            throw std::logic_error(std::string("no exchange ") + who);
        return *found->second;
    };
    for (size_t i = 0; i < c.steps.size(); ++i) {
        Step const& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        told.clear();
        switch (s.op) {
            case Step::Begin:
                exchanges[s.who].reset(
                    new LinePeers::Exchange(peers->begin(node(s.controller), s.tries, s.flag)));
                break;
            case Step::Spent:
                EXPECT_EQ(exchange(s.who).spent(), s.flag);
                break;
            case Step::Try:
                exchange(s.who).record(s.flag, clock.now());
                break;
            case Step::End:
                exchanges.erase(s.who);
                break;
            case Step::Park: {
                auto const settle = [&told, who = s.who](bool go) {
                    told += (told.empty() ? "" : " ") + std::string(1, who) + (go ? "+" : "-");
                };
                EXPECT_EQ(peers->park(node(s.controller), s.tries, clock.now(), kLimit, settle),
                          s.turn);
                break;
            }
            case Step::Advance:
                clock.advance(s.time);
                break;
            case Step::Expire:
                peers->expire(clock.now());
                break;
            case Step::Cancel:
                peers->cancel();
                break;
            case Step::Reopen:
                peers->reopen();
                break;
        }
        EXPECT_EQ(told, s.told);
    }
    EXPECT_EQ(peers->parked(), c.parked);
    told.clear();
    exchanges.clear();
    peers.reset();
    EXPECT_EQ(told, c.at_end);
}

}  // namespace

// Which exchanges have had their tries: their own unanswered ones, those the controller's other
// exchanges leave unanswered meanwhile until it answers anyone, and those the controller's writes
// left unanswered while no exchange of its own counted.
TEST(LinePeers, TheTriesAnExchangeHasHad) {
    Case const cases[] = {
        {"alone, its own",
         {own('p', 1, 3), spent('p', false), unanswered('p'), unanswered('p'), spent('p', false),
          unanswered('p'), spent('p', true)}},
        {"nobody's, its own only",
         {own('n', 0, 2), own('p', 0, 2), unanswered('n'), unanswered('p'), spent('n', false),
          unanswered('n'), spent('n', true), spent('p', false)}},
        {"a write and the poll of one controller share theirs",
         {write('w', 1, 3), own('p', 1, 3), unanswered('w'), unanswered('p'), spent('w', false),
          unanswered('w'), spent('w', true), spent('p', true)}},
        {"another controller's count for nobody else",
         {write('w', 1, 3), own('p', 2, 3), unanswered('w'), unanswered('p'), unanswered('w'),
          spent('w', false), spent('p', false), unanswered('w'), spent('w', true)}},
        {"those made before it began count for nobody",
         {own('o', 1, 3), unanswered('o'), unanswered('o'), own('p', 1, 3), unanswered('o'),
          spent('o', true), spent('p', false), unanswered('p'), spent('p', false)}},
        {"once the controller answers, each has its own",
         {write('w', 1, 3), own('p', 1, 3), unanswered('w'), answered('p'), spent('w', false),
          unanswered('w'), spent('w', false), unanswered('w'), spent('w', true)}},
        {"a write's on its own count once for the controller's next exchange",
         {write('w', 1, 3), unanswered('w'), unanswered('w'), end('w'), own('p', 1, 3),
          spent('p', false), unanswered('p'), spent('p', true), end('p'), own('q', 1, 3),
          spent('q', false)}},
        {"all three of a write's leave the next exchange none",
         {write('w', 1, 3), unanswered('w'), unanswered('w'), unanswered('w'), end('w'),
          own('p', 1, 3), spent('p', true), end('p'), own('q', 1, 3), spent('q', false)}},
        {"not while an exchange of its own counts, but once its tries are out",
         {own('p', 1, 1), write('w', 1, 3), unanswered('w'), spent('p', true), unanswered('w'),
          end('p'), end('w'), own('q', 1, 3), unanswered('q'), spent('q', false), unanswered('q'),
          spent('q', true)}},
        {"or once it was answered",
         {own('p', 1, 3), write('w', 1, 3), answered('p'), unanswered('w'), end('p'), end('w'),
          own('q', 1, 1), spent('q', true)}},
        {"an answer to the write clears them",
         {write('w', 1, 3), unanswered('w'), answered('w'), end('w'), own('p', 1, 2),
          unanswered('p'), spent('p', false)}},
        {"a neighbour's write carries nothing",
         {write('w', 2, 3), unanswered('w'), unanswered('w'), end('w'), own('p', 1, 1),
          spent('p', false)}},
        {"an exchange of its own carries nothing",
         {own('o', 1, 2), unanswered('o'), unanswered('o'), end('o'), own('p', 1, 1),
          spent('p', false)}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}

// A client's write to a controller that left its last try unanswered is parked on it, and told
// once: it goes when the controller answers a try or its limit has passed; it fails once the
// controller left its tries unanswered, when an exchange of the controller's own ends without an
// answer, at a cancel, and when the record goes.
TEST(LinePeers, WhatAParkedWriteIsTold) {
    auto const silent = [](int controller) {
        return std::vector<Step>{own('s', controller, 1), unanswered('s'), end('s')};
    };
    auto const with = [](std::vector<Step> steps, std::vector<Step> const& more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    Case const cases[] = {
        {"no controller, or one that answered its last try: now",
         {park('x', 0, 1, WriteTurn::Now), own('p', 1, 3), answered('p'), end('p'),
          park('y', 1, 1, WriteTurn::Now)}},
        {"a controller not asked yet: parked until the record goes",
         {park('x', 1, 1, WriteTurn::Parked)},
         1,
         "x-"},
        {"the controller answers: all go, none of a neighbour's",
         with(silent(1), {park('x', 1, 3, WriteTurn::Parked), park('y', 1, 1, WriteTurn::Parked),
                          own('n', 2, 3), answered('n'), end('n'), own('p', 1, 3),
                          answered('p', "x+ y+"), end('p')})},
        {"its tries left unanswered, by any exchange of the controller's: it fails",
         with(silent(1),
              {park('x', 1, 2, WriteTurn::Parked), park('y', 1, 3, WriteTurn::Parked),
               write('w', 1, 1), unanswered('w'), end('w'), own('n', 2, 3), unanswered('n'),
               own('p', 1, 3), unanswered('p', "x-"), answered('p', "y+"), end('p'), end('n')})},
        {"an exchange of the controller's own ends unanswered: all fail",
         with(silent(1), {park('x', 1, 3, WriteTurn::Parked), own('p', 1, 3), unanswered('p'),
                          end('p', "x-")})},
        {"one whose tries the writes spent fails them without a try",
         with(silent(1),
              {write('w', 1, 3), unanswered('w'), end('w'), park('x', 1, 3, WriteTurn::Parked),
               own('p', 1, 1), spent('p', true), end('p', "x-")})},
        {"a write's exchange that ends unanswered fails none",
         with(silent(1),
              {park('x', 1, 3, WriteTurn::Parked), write('w', 1, 1), unanswered('w'), end('w')}),
         1, "x-"},
        {"its limit passed: it goes when the line is looked at",
         with(silent(1), {park('x', 1, 1, WriteTurn::Parked), advance(kLimit - 1ms), expire(),
                          advance(1ms), expire("x+")})},
        {"or at a neighbour's try",
         with(silent(1), {park('x', 1, 1, WriteTurn::Parked), advance(kLimit), own('n', 2, 3),
                          answered('n', "x+"), end('n')})},
        {"or at the next write's turn",
         with(silent(1), {park('x', 1, 1, WriteTurn::Parked), advance(kLimit),
                          park('y', 1, 1, WriteTurn::Parked, "x+")}),
         1, "y-"},
        {"those that go are told first",
         with(silent(1),
              {park('x', 1, 3, WriteTurn::Parked), advance(3s), park('y', 1, 1, WriteTurn::Parked),
               advance(2s), own('p', 1, 3), unanswered('p', "x+ y-"), end('p')})},
        {"a cancel fails all and refuses the next until reopened",
         with(silent(1), with(silent(2), {park('x', 1, 1, WriteTurn::Parked),
                                          park('y', 2, 1, WriteTurn::Parked), cancel("x- y-"),
                                          park('z', 1, 1, WriteTurn::Refused), reopen(),
                                          park('z', 1, 1, WriteTurn::Parked)})),
         1, "z-"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        run(c);
    }
}
