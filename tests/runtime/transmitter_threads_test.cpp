#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "model/device.h"
#include "opcua/clock.h"
#include "runtime/fifo_mutex.h"
#include "runtime/serial_frame.h"
#include "runtime/serial_link.h"
#include "runtime/serial_transmitter.h"
#include "runtime/write_worker.h"
#include "scripted_link.h"
#include "scripted_transmitter.h"

namespace {

// Records which thread made each call; the link itself has no lock, as a real one has none.
class RecordingLink : public ScriptedLink {
public:
    void discard_input() override {
        callers.push_back(std::this_thread::get_id());
        starts.push_back(callers.size() - 1);
        ScriptedLink::discard_input();
    }
    bool write(const void* data, size_t n) override {
        callers.push_back(std::this_thread::get_id());
        std::this_thread::yield();
        return ScriptedLink::write(data, n);
    }
    bool read(void* data, size_t n) override {
        callers.push_back(std::this_thread::get_id());
        std::this_thread::yield();
        return ScriptedLink::read(data, n);
    }

    std::vector<std::thread::id> callers;
    std::vector<size_t> starts;  // index in `callers` where each exchange began
};

}  // namespace

TEST(TransmitterThreads, ExchangesNeverInterleaveOnTheLink) {
    auto owned = std::make_unique<RecordingLink>();
    RecordingLink* link = owned.get();
    // Every request is answered with its own address byte, so a reply that went to the wrong
    // thread shows.
    link->on_write = [link](const Bytes& frame) {
        link->feed(ostrel::encode_serial_frame({0x84, frame.at(5)}));
    };
    ostrel::SerialTransmitter tx(std::move(owned));

    constexpr int kThreads = 4;
    constexpr int kExchanges = 100;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&tx, &wrong, t] {
            for (int i = 0; i < kExchanges; ++i) {
                Bytes data{static_cast<uint8_t>(t + 1), 0x84};
                if (!tx.execute(data, 1) || data != Bytes{0x84, static_cast<uint8_t>(t + 1)}) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    ASSERT_EQ(link->starts.size(), static_cast<size_t>(kThreads * kExchanges));
    // Between the start of one exchange and the next, only one thread touched the link.
    link->starts.push_back(link->callers.size());
    for (size_t e = 0; e + 1 < link->starts.size(); ++e) {
        for (size_t i = link->starts[e]; i < link->starts[e + 1]; ++i) {
            ASSERT_EQ(link->callers[i], link->callers[link->starts[e]]) << "exchange " << e;
        }
    }
}

// The line is taken in the order it was asked for: a holder that lets go and asks again at once
// comes after those already waiting, so a silent controller's writes, back to back, never keep a
// neighbour's write off a shared line for more than one exchange.
TEST(TransmitterThreads, TheLineIsTakenInTheOrderAsked) {
    ostrel::FifoMutex line;
    std::mutex order_mutex;
    std::vector<char> order;
    auto take = [&](char who) {
        std::lock_guard<ostrel::FifoMutex> turn(line);
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(who);
    };
    line.lock();
    std::thread b([&] { take('b'); });
    ASSERT_TRUE(eventually([&] { return line.waiting() == 1; }));
    std::thread c([&] { take('c'); });
    ASSERT_TRUE(eventually([&] { return line.waiting() == 2; }));
    line.unlock();
    take('a');  // at once again: behind b and c
    b.join();
    c.join();
    EXPECT_EQ(order, (std::vector<char>{'b', 'c', 'a'}));
    EXPECT_EQ(line.waiting(), 0u);
}

// A client's write and the poll share a controller's line a try at a time, and a try the
// controller left unanswered counts for both, so that the poll waiting behind a write to a
// silent controller is over no later than it would be alone. Another controller's tries on the
// same line count for nobody else, and once the controller answered one, the other's tries are
// its own again.
TEST(TransmitterThreads, ExchangesWithOneControllerTakeTurnsAndShareTheirUnansweredTries) {
    enum class Line { SameSilent, OtherSilent, SameAnswersThePoll };
    struct Case {
        char const* what;
        Line line;
        std::string tries;  // W a try of the write, P of the poll, in the order made
        bool poll_answered;
    } const cases[] = {
        {"one silent controller", Line::SameSilent, "WPW", false},
        {"two silent controllers on one line", Line::OtherSilent, "WPWPWP", false},
        {"a controller that answers the poll only", Line::SameAnswersThePoll, "WPWW", true},
    };
    constexpr uint8_t kWrite = 0x12, kPoll = 0x86;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::Device writer, other;
        ostrel::Device* const polled = c.line == Line::OtherSilent ? &other : &writer;
        ScriptedTransmitter tx;
        std::mutex order_mutex;
        std::string order;
        std::atomic<bool> in_first_try{false};
        tx.set_script([&](Bytes const& r) -> std::optional<Bytes> {
            {
                std::lock_guard<std::mutex> lock(order_mutex);
                order += r[1] == kWrite ? 'W' : 'P';
                if (order.size() == 1) {
                    // The write's first try lasts until the poll waits for the line.
                    in_first_try = true;
                    EXPECT_TRUE(eventually([&] { return tx.waiting() == 1; }));
                }
            }
            if (c.line == Line::SameAnswersThePoll && r[1] == kPoll)
                return Bytes{kPoll, 'X', 0, 0, 'A'};
            return std::nullopt;
        });
        bool written = true;
        std::thread write([&] {
            Bytes data{1, kWrite, 0, 1};
            written = tx.execute(data, 3, {&writer, nullptr});
        });
        ASSERT_TRUE(eventually([&] { return in_first_try.load(); }));
        Bytes data{1, kPoll};
        bool const polled_ok = tx.execute(data, 3, {polled, nullptr});
        write.join();
        EXPECT_FALSE(written);
        EXPECT_EQ(polled_ok, c.poll_answered);
        EXPECT_EQ(order, c.tries);
    }
}

namespace {

// A client's write to a controller on a line of three: the answering neighbours' writes go at
// once, and the write to the silent one is parked on it without a thread of its own, settled by
// that controller's next exchange: it fails once the poll has left as many tries unanswered as
// the write would have made, without a try of its own; it goes once the poll is answered; no
// exchange of the neighbours' settles it. One not settled within its limit goes when the line is
// next used or looked at; a stop fails it at once, and a later write is refused.
TEST(TransmitterThreads, AWriteToASilentControllerIsParkedUntilItsPoll) {
    enum class Then { Poll, PollAnswered, PastTheLimit, QuietPastTheLimit, Cancel };
    struct Case {
        char const* what;
        Then then;
        size_t tries;      // the write's
        std::string made;  // the tries after the write came: N the neighbours', P the poll's
        std::optional<bool> settled;  // what the write was told, if anything
    } const cases[] = {
        {"one try beside the poll", Then::Poll, 1, "NNPpp", false},
        {"three tries beside the poll", Then::Poll, 3, "NNPPP", false},
        {"the poll answered", Then::PollAnswered, 3, "NNP", true},
        {"past its limit", Then::PastTheLimit, 1, "NNN", true},
        {"past its limit on a quiet line", Then::QuietPastTheLimit, 1, "NN", true},
        {"a stop", Then::Cancel, 1, "NN", false},
    };
    using namespace std::chrono_literals;
    constexpr uint8_t kWrite = 0x12, kPoll = 0x86;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::Device first, silent, third;
        ostrel::Device* const line[] = {&first, &silent, &third};
        opcua::FakeClock clock;
        ScriptedTransmitter tx;
        tx.set_clock(clock);
        bool answers = false;
        std::string made;
        std::optional<bool> settled;
        tx.set_script([&](Bytes const& r) -> std::optional<Bytes> {
            // p: a try of the poll's after the write was settled
            made += r[0] != 2 ? 'N' : r[1] == kWrite ? 'W' : settled ? 'p' : 'P';
            if (r[0] == 2 && !answers)
                return std::nullopt;
            return Bytes{r[1], 0x21};
        });
        auto const poll = [&](uint8_t address, size_t tries = 3) {
            Bytes data{address, kPoll};
            return tx.execute(data, tries, {line[address - 1], nullptr});
        };
        for (uint8_t address = 1; address <= 3; ++address)
            EXPECT_EQ(poll(address), address != 2);
        made.clear();

        auto const turn = [&](uint8_t address, size_t tries) {
            return tx.admit_write(line[address - 1], tries, 5s, [&](bool go) {
                EXPECT_FALSE(settled) << "settled twice";
                settled = go;
            });
        };
        ASSERT_EQ(turn(2, c.tries), ostrel::WriteTurn::Parked);
        EXPECT_EQ(tx.parked_writes(), 1u);
        // The neighbours' writes go at once, and their polls settle nothing.
        EXPECT_EQ(turn(1, 3), ostrel::WriteTurn::Now);
        EXPECT_TRUE(poll(1));
        EXPECT_TRUE(poll(3));
        EXPECT_FALSE(settled);
        switch (c.then) {
            case Then::Poll:
                EXPECT_FALSE(poll(2));
                break;
            case Then::PollAnswered:
                answers = true;
                EXPECT_TRUE(poll(2));
                break;
            case Then::PastTheLimit:
                clock.advance(5s);
                EXPECT_TRUE(poll(1));
                break;
            case Then::QuietPastTheLimit:
                clock.advance(4s);
                tx.expire_parked_writes();
                EXPECT_FALSE(settled) << "before its limit";
                clock.advance(1s);
                tx.expire_parked_writes();
                break;
            case Then::Cancel:
                tx.cancel();
                EXPECT_EQ(turn(1, 3), ostrel::WriteTurn::Refused);
                break;
        }
        EXPECT_EQ(settled, c.settled);
        EXPECT_EQ(tx.parked_writes(), 0u);
        EXPECT_EQ(made, c.made);
    }
}

// The same on a write pool of one thread, as a serial line's: while the write to the silent
// controller is parked, the writes to the others run and are answered; the silent one's poll
// fails it without a try of its own, and once the controller answers again its next write goes
// with it.
TEST(TransmitterThreads, AParkedWriteHoldsUpNoNeighboursWrite) {
    using namespace std::chrono_literals;
    constexpr uint8_t kWrite = 0x12, kPoll = 0x86;
    ostrel::Device first, silent, third;
    ostrel::Device* const line[] = {&first, &silent, &third};
    ScriptedTransmitter tx;
    std::atomic<bool> answers{false};
    std::mutex made_mutex;
    std::string made;  // the silent controller's tries: P the poll's, W the write's
    tx.set_script([&](Bytes const& r) -> std::optional<Bytes> {
        if (r[0] == 2) {
            std::lock_guard<std::mutex> lock(made_mutex);
            made += r[1] == kWrite ? 'W' : 'P';
            if (!answers)
                return std::nullopt;
        }
        return Bytes{r[1], 0x21};
    });
    auto const poll = [&](uint8_t address) {
        Bytes data{address, kPoll};
        return tx.execute(data, 3, {line[address - 1], nullptr});
    };
    for (uint8_t address = 1; address <= 3; ++address)
        EXPECT_EQ(poll(address), address != 2);

    ostrel::WritePool pool(1);
    std::vector<size_t> queues;
    for (ostrel::Device* device : line)
        queues.push_back(pool.add_queue([&tx, device](std::function<void(bool)> settle) {
            return tx.admit_write(device, 1, 60s, std::move(settle));
        }));
    // Each write tells its outcome: true acknowledged, false not.
    auto const write = [&](uint8_t address) {
        auto outcome = std::make_shared<std::promise<bool>>();
        std::future<bool> told = outcome->get_future();
        std::vector<ostrel::WritePool::Job> jobs;
        jobs.push_back([&tx, &line, address, outcome] {
            Bytes data{address, kWrite, 0, 1};
            outcome->set_value(tx.execute_write(data, 1, {line[address - 1], nullptr}));
        });
        EXPECT_EQ(pool.post(queues[address - 1], std::move(jobs),
                            [outcome] { outcome->set_value(false); }),
                  ostrel::WritePool::Posted::Queued);
        return told;
    };
    std::future<bool> to_silent = write(2);
    ASSERT_TRUE(eventually([&] { return tx.parked_writes() == 1; }));
    EXPECT_EQ(pool.running(), 0u) << "a parked write holds no thread";
    std::future<bool> to_first = write(1), to_third = write(3);
    ASSERT_EQ(to_first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(to_third.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(to_first.get());
    EXPECT_TRUE(to_third.get());
    EXPECT_EQ(to_silent.wait_for(0s), std::future_status::timeout);

    EXPECT_FALSE(poll(2));
    ASSERT_EQ(to_silent.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(to_silent.get());

    answers = true;
    std::future<bool> again = write(2);
    ASSERT_TRUE(eventually([&] { return tx.parked_writes() == 1; }));
    EXPECT_TRUE(poll(2));
    ASSERT_EQ(again.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(again.get());
    std::lock_guard<std::mutex> lock(made_mutex);
    // The first poll's three, the poll that failed the write, the poll answered, then the write.
    EXPECT_EQ(made,
              "PPP"
              "PPP"
              "P"
              "W");
}

}  // namespace

namespace {

// After a silent station's unanswered try a serial bus asks nobody else until the guard has
// passed, so the silent station's exchange keeps the line for the rest of its tries: the writes
// that ask for the line meanwhile go after them and after one guard, together with the poll's
// next station, and the silent station's exchange ends after its own tries, as alone. A write
// to the silent station itself that waited meanwhile makes no try of its own: the poll's
// unanswered tries count for it.
TEST(TransmitterThreads, ASilentStationsTriesGoBackToBackBeforeOtherRequests) {
    struct Case {
        char const* what;
        size_t during;                // the silent station's try (1..) during which the writes ask
        std::vector<uint8_t> writes;  // their stations, in the order they ask
        std::string made;  // each try as station@ms, on the fake clock; station 2 is silent
        std::vector<int> written;
    } const cases[] = {
        {"no writes", 0, {}, "2@0 2@500 2@1000 3@2000", {}},
        {"a neighbour's write during the first try", 1, {1}, "2@0 2@500 2@1000 1@2000 3@2000", {1}},
        {"during the second", 2, {1}, "2@0 2@500 2@1000 1@2000 3@2000", {1}},
        {"two neighbours' writes", 1, {1, 3}, "2@0 2@500 2@1000 1@2000 3@2000 3@2000", {1, 1}},
        {"a write to the silent station", 1, {2}, "2@0 2@500 2@1000 3@2000", {0}},
    };
    constexpr uint8_t kWrite = 0x12, kPoll = 0x86;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        opcua::FakeClock clock;
        auto const t0 = clock.now();
        auto owned = std::make_unique<TimedLink>(clock);
        TimedLink* const link = owned.get();
        ostrel::SerialTransmitter tx(std::move(owned));
        tx.set_clock(clock);
        ostrel::Device first, silent, third;
        ostrel::Device* const line[] = {&first, &silent, &third};
        std::string made;
        size_t silent_tries = 0;
        std::vector<std::thread> writers;
        std::vector<int> written(c.writes.size(), -1);
        // Runs on the thread that holds the line.
        link->on_write = [&](Bytes const& frame) {
            uint8_t const station = frame.at(5);
            auto const ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t0).count();
            made += (made.empty() ? "" : " ") + std::to_string(station) + "@" + std::to_string(ms);
            if (station != 2) {
                link->feed(ostrel::encode_serial_frame({frame.at(6), 0x21}));
                return;
            }
            clock.advance(ostrel::SerialLink::TIMEOUT);  // unanswered: its timeout passes
            if (++silent_tries != c.during)
                return;
            for (size_t i = 0; i < c.writes.size(); ++i) {
                writers.emplace_back([&, i] {
                    uint8_t const to = c.writes[i];
                    Bytes data{to, kWrite, 0, 1};
                    written[i] = tx.execute_write(data, 1, {line[to - 1], nullptr});
                });
                EXPECT_TRUE(eventually([&] { return tx.waiting() == i + 1; }));
            }
        };
        Bytes poll{2, kPoll};
        EXPECT_FALSE(tx.execute(poll, 3, {&silent, nullptr}));
        // The poll's next station asks after the writes that waited.
        poll = {3, kPoll};
        EXPECT_TRUE(tx.execute(poll, 3, {&third, nullptr}));
        for (std::thread& writer : writers)
            writer.join();
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(written, c.written);
        // One guard, the silent station's last try's, whatever waited.
        std::vector<std::string> guards;
        std::copy_if(link->calls.begin(), link->calls.end(), std::back_inserter(guards),
                     [](std::string const& call) { return call.rfind("guard", 0) == 0; });
        EXPECT_EQ(guards, std::vector<std::string>{"guard 500"});
    }
}

// The tries a client's write made unanswered on its own, since the controller last answered,
// count for the controller's next exchange of its own, once, as that one's count for the write:
// a controller that falls silent just as a write comes fails after as many unanswered tries as
// without it. An answer clears them; a write of `execute` (a controller's own TCP link) and a
// neighbour's misses carry nothing.
TEST(TransmitterThreads, AWritesUnansweredTriesCountForTheNextPoll) {
    enum Kind { Poll, Write, OwnLinkWrite, NeighbourWrite };
    struct Step {
        Kind kind;
        size_t tries;
        size_t answered_try;  // the controller answers this try of the step (1..), 0 none
        size_t made;          // the tries the step puts on the line
    };
    struct Case {
        char const* what;
        std::vector<Step> steps;  // after a poll it answered
    } const cases[] = {
        {"three of the write, none of the poll, then three",
         {{Write, 3, 0, 3}, {Poll, 3, 0, 0}, {Poll, 3, 0, 3}}},
        {"one of a one-try write, two of the poll", {{Write, 1, 0, 1}, {Poll, 3, 0, 2}}},
        {"the poll's answer clears them", {{Write, 2, 0, 2}, {Poll, 3, 1, 1}, {Poll, 3, 0, 3}}},
        {"an answer to the write clears them", {{Write, 3, 2, 2}, {Poll, 3, 0, 3}}},
        {"a write on the controller's own link", {{OwnLinkWrite, 3, 0, 3}, {Poll, 3, 0, 3}}},
        {"a neighbour's write", {{NeighbourWrite, 3, 0, 3}, {Poll, 3, 0, 3}}},
    };
    using namespace std::chrono_literals;
    constexpr uint8_t kWrite = 0x12, kPoll = 0x86;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::Device controller, neighbour;
        ScriptedTransmitter tx;
        size_t asked = 0;
        size_t answer_at = 1;  // the request count that is answered, 0 none
        tx.set_script([&](Bytes const& r) -> std::optional<Bytes> {
            if (++asked != answer_at)
                return std::nullopt;
            return Bytes{r[1], 0x21};
        });
        Bytes data{1, kPoll};
        ASSERT_TRUE(tx.execute(data, 3, {&controller, nullptr}));
        for (Step const& step : c.steps) {
            size_t const before = tx.count();
            answer_at = step.answered_try == 0 ? 0 : before + step.answered_try;
            ostrel::Device& node = step.kind == NeighbourWrite ? neighbour : controller;
            Bytes request{static_cast<uint8_t>(step.kind == NeighbourWrite ? 2 : 1),
                          step.kind == Poll ? kPoll : kWrite};
            ostrel::ExchangeJournal const journal{&node, nullptr};
            // A write that comes after an answered try has its turn at once.
            if (step.kind == Write) {
                EXPECT_EQ(tx.admit_write(&node, step.tries, 60s, {}), ostrel::WriteTurn::Now);
            }
            bool const ok = step.kind == Write || step.kind == NeighbourWrite
                                ? tx.execute_write(request, step.tries, journal)
                                : tx.execute(request, step.tries, journal);
            EXPECT_EQ(ok, step.answered_try != 0);
            EXPECT_EQ(tx.count() - before, step.made);
        }
    }
}

}  // namespace
