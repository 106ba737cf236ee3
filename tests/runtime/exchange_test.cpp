/*
 * Runs the serial and TCP transmitters and the device probe against a simulator process that can
 * be told to misbehave. The parameterised exchange pairs each simulator fault with the outcome
 * `execute` must give, the result word of every journalled try and the number of tries. It then
 * checks the answer bytes, the lines of the controller's journal and the simulator's own record of
 * requests and connections. Further tests cover an answer that arrives after its try timed out,
 * and whether `ProbeDevice` finds a ZGK and lets go of the port or connection it opened.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller_port.h"
#include "eventually.h"
#include "journal_scope.h"
#include "model/device.h"
#include "runtime/channel.h"
#include "runtime/device_probe.h"
#include "runtime/serial_frame.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_transmitter.h"
#include "sim_process.h"

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// `fault` is passed to the simulator's --fault option. `ok` is what `execute` must return. `tries`
// is how many tries the journal must show: 1 on success, and on failure the 3 that the test passes
// to `execute`.
struct ExchangeCase {
    const char* name;
    bool serial;
    const char* fault;
    bool ok;
    const char* result;  // of every journalled try
    size_t tries;
};

// Makes gtest print the case by its name.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Over TCP, port 0 lets the system choose the port; the test reads the real one through
// `sim.port()`.
std::vector<std::string> sim_args(const ExchangeCase& c) {
    std::vector<std::string> args{c.serial ? "--pty" : "--tcp"};
    if (!c.serial) {
        args.push_back("127.0.0.1:0");
    }
    args.insert(args.end(), {"--fault", c.fault, "--state", "0=5"});
    return args;
}

// Over TCP, `port` points the controller port at the simulator.
std::unique_ptr<ostrel::Transmitter> transmitter_for(SimProcess& sim, bool serial,
                                                     std::optional<ControllerPort>& port) {
    if (serial) {
        return std::make_unique<ostrel::SerialTransmitter>(sim.pty());
    }
    // The port object is set only over TCP and stays alive in the caller's optional for as long as
    // the test runs.
    port.emplace(sim.port());
    // The TCP transmitter gets only the host; the port comes from `ControllerPort`.
    return std::make_unique<ostrel::TcpTransmitter>("127.0.0.1");
}

}  // namespace

class Exchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, StatesRequestAgainstTheSimulator) {
    const ExchangeCase& c = GetParam();
    SimProcess sim(sim_args(c));
    std::optional<ControllerPort> controllers;
    auto tx = transmitter_for(sim, c.serial, controllers);
    JournalScope scope;
    ostrel::Device device;
    // The device is registered under "sim", so its journal lines are read from sim.log.
    Log::register_file(&device, "sim");
    Log::start();

    tx->start();
    // The request goes in through `data`; on success the answer replaces it, and on failure the
    // check below expects it to be empty.
    Bytes data{1, 0x84};
    EXPECT_EQ(tx->execute(data, 3, {&device}), c.ok);
    tx->stop();
    Log::stop();

    if (c.ok) {
        ASSERT_EQ(data.size(), 51u);  // 0x84, one byte, the 49 states of a ZGK
        EXPECT_EQ(data[0], 0x84);
        EXPECT_EQ(data[2], 5);
    } else {
        EXPECT_TRUE(data.empty());
    }
    const std::string send = c.serial ? "Send 1 132" : "Send 0 132";
    const auto lines = scope.texts("sim.log");
    // The journal holds two lines besides the tries; the first is skipped, so try i is read from
    // line i + 1.
    ASSERT_EQ(lines.size(), c.tries + 2);
    for (size_t i = 0; i < c.tries; ++i) {
        // The request appears in decimal, 0x84 as 132, with a leading 1 over the serial line and 0
        // over TCP.
        const std::string head = std::string("Result ") + c.result + " Try " + std::to_string(i) +
                                 " UseReserve 0 CurrentReserve -1 " + send + " Receive";
        EXPECT_EQ(lines[i + 1].substr(0, head.size()), head) << lines[i + 1];
    }
    // The simulator saw every try; over TCP each failed try is followed by a fresh connection.
    const std::string request = c.serial ? "request 1 132" : "request 0 132";
    EXPECT_EQ(sim.wait_count(request, c.tries), c.tries);
    if (!c.serial) {
        // One connection on success; on failure, the first plus one new connection after each
        // failed try.
        const size_t connections = 1 + (c.ok ? 0 : c.tries);
        EXPECT_EQ(sim.wait_count("connected", connections), connections);
        EXPECT_EQ(sim.wait_count("disconnected", connections), connections);
    }
}

// The name generator uses each case's name, so those names must be unique and valid in a test
// name.
INSTANTIATE_TEST_SUITE_P(
    Faults, Exchange,
    testing::Values(ExchangeCase{"pty", true, "none", true, "Success", 1},
                    ExchangeCase{"tcp", false, "none", true, "Success", 1},
                    ExchangeCase{"pty_silent", true, "silence", false, "ReadFailed", 3},
                    ExchangeCase{"tcp_silent", false, "silence", false, "ReadFailed", 3},
                    ExchangeCase{"pty_echo", true, "echo", true, "Success", 1},
                    ExchangeCase{"pty_garbage", true, "garbage", true, "Success", 1},
                    ExchangeCase{"tcp_garbage", false, "garbage", true, "Success", 1},
                    ExchangeCase{"pty_badsum", true, "badsum", false, "BadCRC", 3},
                    ExchangeCase{"tcp_bad_end_marker", false, "badsum", false, "BadFormat", 3},
                    ExchangeCase{"pty_endless_stream", true, "stream", false, "BadFormat", 3},
                    ExchangeCase{"tcp_endless_stream", false, "stream", false, "BadFormat", 3},
                    ExchangeCase{"tcp_dropped", false, "drop", false, "ReadFailed", 3}),
    [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

class ExchangeLate : public testing::Test {};
class Probe : public testing::Test {};

// The answer to a timed-out try comes late; a retry gets its own answer, and the late one is
// never taken for the answer to the next request, wherever on the line it meets it.
TEST_F(ExchangeLate, LateAnswerIsDiscardedOverPty) {
    // Only the first answer is delayed, by 1200 as given to --delay, long enough to make the first
    // try time out.
    SimProcess sim({"--pty", "--fault", "delay", "--delay", "1200", "--fault-count", "1"});
    const std::string path = sim.pty();
    ostrel::SerialTransmitter tx(path);
    tx.start();
    // Only the third member is set, to `Device::AnswersRequest`; the first two are null.
    ostrel::ExchangeJournal const by_command{nullptr, nullptr, &ostrel::Device::AnswersRequest};
    Bytes version{1, 0x86};
    ASSERT_TRUE(tx.execute(version, 3, by_command));
    EXPECT_EQ(version, (Bytes{'X', 0, 0, 'A'}));

    // The second request must get the 51-byte states answer, not the late answer to the first.
    Bytes states{1, 0x84};
    ASSERT_TRUE(tx.execute(states, 3, by_command));
    EXPECT_EQ(states.size(), 51u);
    EXPECT_EQ(states[0], 0x84);
    tx.stop();
}

TEST_F(ExchangeLate, LateAnswerDiesWithTheOldConnectionOverTcp) {
    SimProcess sim(
        {"--tcp", "127.0.0.1:0", "--fault", "delay", "--delay", "1200", "--fault-count", "1"});
    ControllerPort const controllers(sim.port());
    ostrel::TcpTransmitter tx("127.0.0.1");
    tx.start();
    Bytes version{1, 0x86};
    ASSERT_TRUE(tx.execute(version, 3));
    EXPECT_EQ(version, (Bytes{'X', 0, 0, 'A'}));
    // Two connections show that the retry after the timeout used a new one.
    EXPECT_EQ(sim.wait_count("connected", 2), 2u);
    tx.stop();
}

namespace {

// True while a descriptor of this process still refers to `path`.
bool process_holds(const std::string& path) {
    // `canonical` resolves symbolic links, so a path given through a link still matches the
    // descriptor targets.
    const std::string target = std::filesystem::canonical(path).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The `error_code` overload keeps a descriptor that cannot be read from throwing; it then
        // yields an empty path, which matches nothing.
        if (std::filesystem::read_symlink(entry.path(), ec).string() == target) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST_F(Probe, FindsZgkOverTcpAndClosesItsConnection) {
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    ControllerPort const controllers(sim.port());
    auto device = ostrel::ProbeDevice(ostrel::Channel::Ethernet, "127.0.0.1", 7);
    ASSERT_TRUE(device);
    // `Type{0}` is the model the test's name calls ZGK.
    EXPECT_EQ(device->type(), ostrel::Device::Type{0});
    EXPECT_EQ(device->address(), 7);
    EXPECT_EQ(device->ethernet_name(), "127.0.0.1");
    ASSERT_EQ(device->tags_count(), 74u);
    for (size_t i = 0; i < device->tags_count(); ++i) {
        EXPECT_EQ(device->tag(i)->status_, ostrel::Tag::Active) << i;
    }
    // One request was sent, and the connection was closed afterwards.
    EXPECT_EQ(sim.wait_lines("request", 1), (std::vector<std::string>{"request 0 134"}));
    EXPECT_EQ(sim.wait_count("disconnected", 1), 1u);
}

TEST_F(Probe, FindsZgkOverPtyAtItsAddressAndReleasesThePort) {
    JournalScope scratch;  // a folder for the port's symbolic link
    const std::string link = (scratch.dir / "ttyS0").string();
    SimProcess sim({"--pty", "--link", link, "--device", "5:ZGK"});
    const std::string path = sim.pty();
    ASSERT_EQ(path, link);
    {
        // Holding the port open first shows that `process_holds` can see an open port at all.
        ostrel::SerialTransmitter open_port(path);  // the check below sees an open port
        open_port.start();
        ASSERT_TRUE(process_holds(path));
    }
    // No answer at address 4 gives nothing, and the port must still be released.
    EXPECT_FALSE(ostrel::ProbeDevice(ostrel::Channel::Serial, path, 4));  // nobody at 4
    EXPECT_FALSE(process_holds(path));
    auto device = ostrel::ProbeDevice(ostrel::Channel::Serial, path, 5);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->address(), 5);
    EXPECT_TRUE(device->ethernet_name().empty());
    EXPECT_EQ(device->tags_count(), 74u);
    EXPECT_FALSE(process_holds(path));
    EXPECT_EQ(sim.wait_lines("request", 2),
              (std::vector<std::string>{"request 4 134", "request 5 134"}));
}

TEST_F(Probe, SilentTcpControllerGivesNothingAfterThreeTries) {
    SimProcess sim({"--tcp", "127.0.0.1:0", "--fault", "silence"});
    ControllerPort const controllers(sim.port());
    EXPECT_FALSE(ostrel::ProbeDevice(ostrel::Channel::Ethernet, "127.0.0.1", 1));
    EXPECT_EQ(sim.wait_count("request", 3), 3u);
    // Each try on a connection of its own and a new one after each failed try, every one closed
    // in the end. The one after the last try may miss its deadline on a loaded machine and then
    // never reaches the simulator, so the count is 3 or 4.
    size_t connections = 0;
    // `eventually` keeps polling until every counted connection has also been closed;
    // `wait_count(..., 0)` reads the count as it stands.
    EXPECT_TRUE(eventually([&] {
        connections = sim.wait_count("connected", 0);
        return connections >= 3 && sim.wait_count("disconnected", 0) == connections;
    }));
    EXPECT_LE(connections, 4u);
}

TEST_F(Probe, SerialPortThatCannotBeOpenedRaises) {
    // A serial path that cannot be opened makes `ProbeDevice` throw a Boost system error.
    EXPECT_THROW(ostrel::ProbeDevice(ostrel::Channel::Serial, "/nonexistent/ttyS0", 1),
                 boost::system::system_error);
}
