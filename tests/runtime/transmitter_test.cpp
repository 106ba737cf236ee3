#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "journal_scope.h"
#include "model/device.h"
#include "opcua/clock.h"
#include "runtime/serial_frame.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_frame.h"
#include "runtime/tcp_transmitter.h"
#include "scripted_link.h"

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

namespace {

// A transmitter over a scripted link, with the controller's journal switched on.
template <class T>
struct Bench {
    Bench() {
        auto owned = std::make_unique<ScriptedLink>();
        link = owned.get();
        tx = std::make_unique<T>(std::move(owned));
        Log::register_file(&device, "bench");
        Log::start();
    }
    Texts journal() {
        Log::stop();
        return scope.texts("bench.log");
    }

    JournalScope scope;
    ostrel::Device device;  // whose journal the lines go to
    ostrel::DeviceRoute route;
    ScriptedLink* link = nullptr;
    std::unique_ptr<T> tx;
};

}  // namespace

TEST(Transmitter, SilentControllerGetsItsTryCountJournalledAndResets) {
    Bench<ostrel::SerialTransmitter> b;
    Bytes data{1, 0x84};
    EXPECT_FALSE(b.tx->execute(data, 3, {&b.device, &b.route}));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(b.link->calls, (Texts{"discard", "write", "reset", "discard", "write", "reset",
                                    "discard", "write", "reset"}));
    EXPECT_EQ(b.link->writes[0], ostrel::encode_serial_frame({1, 0x84}));
    EXPECT_EQ(
        b.journal(),
        (Texts{
            "Start", "Result ReadFailed Try 0 UseReserve 0 CurrentReserve -1 Send 1 132 Receive ",
            "Result ReadFailed Try 1 UseReserve 0 CurrentReserve -1 Send 1 132 Receive ",
            "Result ReadFailed Try 2 UseReserve 0 CurrentReserve -1 Send 1 132 Receive ", "Stop"}));
}

TEST(Transmitter, SecondTrySucceedsOverAReserveRoute) {
    Bench<ostrel::SerialTransmitter> b;
    opcua::FakeClock clock;
    b.tx->set_clock(clock);
    b.route.set({true, 2});
    b.link->on_write = [&](const Bytes&) {
        if (b.link->writes.size() == 2) {
            b.link->feed(ostrel::encode_serial_frame({0x84, 0, 5}));
        }
    };
    Bytes data{7, 0x84};
    ASSERT_TRUE(b.tx->execute(data, 3, {&b.device, &b.route}));
    EXPECT_EQ(data, (Bytes{0x84, 0, 5}));
    // The retry's answer is taken once the line has stayed quiet through its guard.
    EXPECT_EQ(b.link->calls,
              (Texts{"discard", "write", "reset", "discard", "write", "guard 1000"}));
    EXPECT_EQ(
        b.journal(),
        (Texts{"Start", "Result ReadFailed Try 0 UseReserve 1 CurrentReserve 2 Send 7 132 Receive ",
               "Result Success Try 1 UseReserve 1 CurrentReserve 2 Send 7 132 Receive 132 0 5",
               "Stop"}));
}

TEST(Transmitter, AnswerLeftOnTheLineIsDroppedBeforeTheRequest) {
    Bench<ostrel::SerialTransmitter> b;
    b.link->feed(ostrel::encode_serial_frame({0x86, 'X', 0, 'A'}));  // late, from an earlier try
    b.link->on_write = [&](const Bytes&) { b.link->feed(ostrel::encode_serial_frame({0x84, 0})); };
    Bytes data{1, 0x84};
    ASSERT_TRUE(b.tx->execute(data, 1, {&b.device, &b.route}));
    EXPECT_EQ(data, (Bytes{0x84, 0}));
}

TEST(Transmitter, NoTriesSendsAndJournalsNothing) {
    Bench<ostrel::SerialTransmitter> b;
    Bytes data{1, 0x84};
    EXPECT_FALSE(b.tx->execute(data, 0, {&b.device, &b.route}));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(b.link->writes.empty());
    EXPECT_EQ(b.journal(), (Texts{"Start", "Stop"}));
}

TEST(Transmitter, TcpSendsAddressZeroAndAnEmptyReplyFails) {
    Bench<ostrel::TcpTransmitter> b;
    b.link->on_write = [&](const Bytes&) { b.link->feed(ostrel::encode_tcp_frame({0})); };
    Bytes data{5, 0x86};
    EXPECT_FALSE(b.tx->execute(data, 1, {&b.device, &b.route}));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(b.link->writes.at(0), ostrel::encode_tcp_frame({0, 0x86}));
    EXPECT_EQ(
        b.journal(),
        (Texts{"Start", "Result Success Try 0 UseReserve 0 CurrentReserve -1 Send 0 134 Receive ",
               "Stop"}));
}

// After a try that went unanswered a serial line stays quiet, dropping what arrives, until two
// timeouts after that try was sent, before another request goes out, to another station or to
// the same one; only the retries of the same request go at once, and the answer to one of them
// is taken once the line has stayed quiet until its own guard has passed. A TCP link is a
// controller's own: no guard.
TEST(Transmitter, AfterAnUnansweredTryASerialLineStaysQuiet) {
    using namespace std::chrono_literals;
    Bytes const a{1, 0x84}, b{2, 0x84};
    auto exchange = [](auto& bench, Bytes request, size_t tries, size_t answered_at) {
        size_t const before = bench.link->writes.size();
        bench.link->on_write = [&bench, before, answered_at](Bytes const&) {
            if (bench.link->writes.size() - before == answered_at)
                bench.link->feed(ostrel::encode_serial_frame({0x84, 0}));
        };
        bench.link->calls.clear();
        bool const ok = bench.tx->execute(request, tries, {&bench.device, &bench.route});
        return std::make_pair(ok, bench.link->calls);
    };
    Texts const once{"discard", "write"};
    Texts const failed{"discard", "write", "reset"};

    Bench<ostrel::SerialTransmitter> serial;
    opcua::FakeClock clock;
    serial.tx->set_clock(clock);
    EXPECT_EQ(exchange(serial, a, 1, 0), std::make_pair(false, failed));
    clock.advance(300ms);
    Texts guarded{"guard 700"};
    guarded.insert(guarded.end(), once.begin(), once.end());
    EXPECT_EQ(exchange(serial, b, 1, 1), std::make_pair(true, guarded));
    EXPECT_EQ(exchange(serial, b, 1, 1), std::make_pair(true, once));  // answered: no guard

    // Another command to the same station waits for the guard as well.
    clock.advance(2s);
    EXPECT_EQ(exchange(serial, a, 1, 0), std::make_pair(false, failed));
    clock.advance(100ms);
    guarded[0] = "guard 900";
    EXPECT_EQ(exchange(serial, Bytes{1, 0x86}, 1, 1), std::make_pair(true, guarded));

    // The retry within the guard goes at once; its answer is taken after the retry's own guard,
    // which has then passed: the next request goes at once.
    clock.advance(2s);
    Texts retried = failed;
    retried.insert(retried.end(), once.begin(), once.end());
    retried.push_back("guard 1000");
    EXPECT_EQ(exchange(serial, a, 2, 2), std::make_pair(true, retried));
    EXPECT_EQ(exchange(serial, b, 1, 1), std::make_pair(true, once));
    // A guard that has passed costs nothing.
    EXPECT_EQ(exchange(serial, a, 1, 0), std::make_pair(false, failed));
    clock.advance(1s);
    EXPECT_EQ(exchange(serial, b, 1, 1), std::make_pair(true, once));

    Bench<ostrel::TcpTransmitter> tcp;
    tcp.tx->set_clock(clock);
    tcp.link->calls.clear();
    Bytes silent = a;
    EXPECT_FALSE(tcp.tx->execute(silent, 1, {&tcp.device, &tcp.route}));
    tcp.link->on_write = [&tcp](Bytes const&) {
        tcp.link->feed(ostrel::encode_tcp_frame({0, 0x84, 0}));
    };
    Bytes next = b;
    EXPECT_TRUE(tcp.tx->execute(next, 1, {&tcp.device, &tcp.route}));
    EXPECT_EQ(tcp.link->calls, (Texts{"discard", "write", "reset", "discard", "write"}));
}

// A station that answers late, and replies that answer nothing: what each try of one exchange of
// three meets on a bus and how it is journalled. A reply to another command is nobody's answer;
// the answer to a retry within the guard is taken only when nothing but the rest of its frame
// follows before the retry's guard ends, since a station that answered the try before late
// answers the retry late as well. The tries of an exchange whose answers all come late count as
// unanswered, as a silent station's do.
TEST(Transmitter, LateAndForeignRepliesLeaveTheirTriesUnanswered) {
    using namespace std::chrono_literals;
    Bytes const states = ostrel::encode_serial_frame({0x84, 0, 7});
    Bytes const values = ostrel::encode_serial_frame({0x91, 0, 1, 2, 3, 4});
    struct Try {
        Bytes during;  // arrives while the try waits for its answer
        Bytes after;   // arrives during a guard after it
    };
    struct Case {
        char const* name;
        std::vector<Try> tries;
        Texts results;  // of the journalled tries
        bool answered;
    } const cases[] = {
        {"silent", {{}, {}, {}}, {"ReadFailed", "ReadFailed", "ReadFailed"}, false},
        {"late: each answer meets the next try",
         {{{}, {}}, {states, states}, {{}, {}}},
         {"ReadFailed", "Timeout", "ReadFailed"},
         false},
        {"the first try lost, the retry answered",
         {{{}, {}}, {states, {}}},
         {"ReadFailed", "Success"},
         true},
        {"a reply to another command, then the answer",
         {{values, {}}, {states, {}}},
         {"CmdFailed", "Success"},
         true},
        {"replies to other commands only",
         {{values, {}}, {values, {}}, {values, {}}},
         {"CmdFailed", "CmdFailed", "CmdFailed"},
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        JournalScope scope;
        ostrel::Device device;
        opcua::FakeClock clock;
        auto owned = std::make_unique<TimedLink>(clock);
        TimedLink* const link = owned.get();
        ostrel::SerialTransmitter tx(std::move(owned));
        tx.set_clock(clock);
        Log::register_file(&device, "late");
        Log::start();
        link->on_write = [&](Bytes const&) {
            size_t const i = link->writes.size() - 1;
            ASSERT_LT(i, c.tries.size());
            link->feed(c.tries[i].during);
            link->during_guard = c.tries[i].after;
        };
        Bytes data{1, 0x84};
        EXPECT_EQ(tx.execute(data, 3, {&device, nullptr, &ostrel::Device::AnswersRequest}),
                  c.answered);
        EXPECT_EQ(data, c.answered ? (Bytes{0x84, 0, 7}) : Bytes());
        EXPECT_EQ(link->writes.size(), c.results.size());
        Log::stop();
        Texts results;
        for (std::string const& line : scope.texts("late.log"))
            if (line.rfind("Result ", 0) == 0)
                results.push_back(line.substr(7, line.find(' ', 7) - 7));
        EXPECT_EQ(results, c.results);
    }
}

// No controller answers a broadcast: it is written once and nothing is read, reset or awaited.
TEST(Transmitter, ClockBroadcastIsSentWithoutWaitingForAnAnswer) {
    std::tm last_second{};
    last_second.tm_year = 124;  // 2024
    last_second.tm_mon = 11;
    last_second.tm_mday = 31;
    last_second.tm_hour = 23;
    last_second.tm_min = 59;
    last_second.tm_sec = 58;
    Bytes const request = ostrel::Device::TimeRequest(last_second);
    EXPECT_EQ(request, (Bytes{255, 3, 23, 59, 58, 31, 11, 7, 232}));

    Bench<ostrel::SerialTransmitter> b;
    EXPECT_TRUE(b.tx->broadcast(request));
    ASSERT_EQ(b.link->writes.size(), 1u);
    EXPECT_EQ(Bytes(b.link->writes[0].begin(), b.link->writes[0].begin() + 7),
              (Bytes{0xFF, 0xFF, 0xFF, 0x10, 0x01, 0xFF, 0x03}));
    EXPECT_EQ(b.link->calls, (Texts{"discard", "write"}));
    EXPECT_EQ(b.link->consumed, 0u);
    EXPECT_EQ(b.journal(), (Texts{"Start", "Stop"}));  // no controller: not journalled
}

// A link that failed fails every write until it is reset: the broadcast's one try reconnects
// it first, and leaves a sound link as it is.
TEST(Transmitter, ClockBroadcastReconnectsABrokenLinkFirst) {
    for (bool broken : {false, true}) {
        Bench<ostrel::TcpTransmitter> b;
        b.link->failed = broken;
        EXPECT_TRUE(b.tx->broadcast(ostrel::Device::TimeRequest(std::tm{}))) << broken;
        EXPECT_EQ(b.link->calls,
                  broken ? (Texts{"reset", "discard", "write"}) : (Texts{"discard", "write"}))
            << broken;
        EXPECT_FALSE(b.link->failed) << broken;
    }
}

TEST(Transmitter, StartStopAndNameGoToTheLink) {
    Bench<ostrel::SerialTransmitter> b;
    b.tx->start();
    b.tx->stop();
    EXPECT_EQ(b.link->calls, (Texts{"open", "close"}));
    EXPECT_EQ(b.tx->name(), "scripted");
    EXPECT_EQ(ostrel::SerialTransmitter("/dev/ttyS3").name(), "/dev/ttyS3");
    EXPECT_THROW(ostrel::SerialTransmitter("/nonexistent/ttyS3").start(), std::exception);
}
