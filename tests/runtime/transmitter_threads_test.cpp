#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "model/device.h"
#include "runtime/fifo_mutex.h"
#include "runtime/serial_frame.h"
#include "runtime/serial_transmitter.h"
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

// A client's write to a controller that left its last try unanswered waits on a shared line for
// the controller's own poll and learns from as many of its tries as it would have made itself:
// no try of its own while the controller answers none, so the line carries no more than the
// poll, and the neighbours' polls meanwhile carry no try of the silent one. Without a poll within
// its limit the write makes its own try.
TEST(TransmitterThreads, AWriteToASilentControllerGoesBesideItsPoll) {
    enum class Then { NeighbourThenPoll, PollAnswered, Nothing, Cancel, AnsweredBefore };
    struct Case {
        char const* what;
        Then then;
        std::chrono::milliseconds limit;
        std::string tries;  // N the neighbour's tries, P the poll's, W the write's, in order
        bool written;
    } const cases[] = {
        {"beside the poll", Then::NeighbourThenPoll, std::chrono::seconds(60), "NPPP", false},
        {"the poll answered", Then::PollAnswered, std::chrono::seconds(60), "PW", true},
        {"no poll within the limit", Then::Nothing, std::chrono::milliseconds(20), "W", false},
        {"a stop", Then::Cancel, std::chrono::seconds(60), "", false},
        {"it answered its last try", Then::AnsweredBefore, std::chrono::seconds(60), "PW", true},
    };
    constexpr uint8_t kWrite = 0x12, kPoll = 0x86;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::Device silent, neighbour;
        ScriptedTransmitter tx;
        std::mutex order_mutex;
        std::string order;
        bool const answers = c.then == Then::AnsweredBefore || c.then == Then::PollAnswered;
        std::atomic<bool> done{false};
        tx.set_script([&](Bytes const& r) -> std::optional<Bytes> {
            std::lock_guard<std::mutex> lock(order_mutex);
            bool const own = r[0] == 1;
            order += !own ? 'N' : r[1] == kWrite ? 'W' : 'P';
            // A one-try write learns from the poll's first try: it is over before the second.
            if (order == "NPP") {
                EXPECT_TRUE(eventually([&] { return done.load(); }));
            }
            if (!own || answers)
                return Bytes{r[1], 0x21};
            return std::nullopt;
        });
        auto const poll = [&](ostrel::Device& d, uint8_t address) {
            Bytes data{address, kPoll};
            return tx.execute(data, 3, {&d, nullptr});
        };
        if (c.then == Then::AnsweredBefore) {
            ASSERT_TRUE(poll(silent, 1));
        }
        std::atomic<bool> written{!c.written};
        std::thread write([&] {
            Bytes data{1, kWrite, 0, 1};
            written = tx.execute_beside(data, 1, {&silent, nullptr}, c.limit);
            done = true;
        });
        if (c.then == Then::NeighbourThenPoll || c.then == Then::Cancel ||
            c.then == Then::PollAnswered) {
            ASSERT_TRUE(eventually([&] { return tx.waiting_beside() == 1; }));
            if (c.then == Then::Cancel) {
                tx.cancel();
            } else if (c.then == Then::PollAnswered) {
                EXPECT_TRUE(poll(silent, 1));
            } else {
                EXPECT_TRUE(poll(neighbour, 2));
                EXPECT_EQ(tx.waiting_beside(), 1u) << "the neighbour's poll is not its own";
                EXPECT_FALSE(poll(silent, 1));
            }
        }
        write.join();
        EXPECT_TRUE(done);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(order, c.tries);
    }
}

}  // namespace

namespace {

// The tries a write beside made unanswered on its own, since the controller last answered, count
// for the controller's next exchange of its own, once, as that one's count for the write: a
// controller that falls silent just as a write comes fails after as many unanswered tries as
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
            // A write beside that comes after an answered try goes at once; the neighbour, never
            // asked, has no poll to wait for.
            bool const ok =
                step.kind == Write            ? tx.execute_beside(request, step.tries, journal, 60s)
                : step.kind == NeighbourWrite ? tx.execute_beside(request, step.tries, journal, 1ms)
                                              : tx.execute(request, step.tries, journal);
            EXPECT_EQ(ok, step.answered_try != 0);
            EXPECT_EQ(tx.count() - before, step.made);
        }
    }
}

}  // namespace
