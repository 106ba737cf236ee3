// ostrel-serve under faults: a file that is no configuration ends it with the reason, a
// controller without a model is named and skipped, and SIGTERM ends it promptly whatever its
// channels are doing.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "child_process.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "refusing_port.h"
#include "server_object_fixture.h"
#include "sim_beside.h"
#include "sim_process.h"
#include "trickle_peer.h"

namespace {

using namespace std::chrono_literals;
using ostrel::testing::write_file;

std::string const kHead = "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"0\" IsLog=\"0\" />\n";

std::string channel_xml(std::string const& devices, unsigned sync_ms = 0) {
    return "\t<Channel Name=\"Net\" Type=\"1\" UpdatePeriod=\"100\" TimeSyncPeriod=\"" +
           std::to_string(sync_ms) + "\">\n" + devices + "\t</Channel>\n";
}

std::string device_xml(std::string const& name, std::string const& address, int type = 0) {
    return "\t\t<Device Name=\"" + name + "\" Type=\"" + std::to_string(type) +
           "\" EthernetName=\"" + address + "\" />\n";
}

std::unique_ptr<ChildProcess> serve(std::string const& config, uint16_t controller_port) {
    return std::make_unique<ChildProcess>(
        OSTREL_SERVE_PATH, std::vector<std::string>{config, "--port", "0", "--controller-port",
                                                    std::to_string(controller_port)});
}

// Where a test dials the server of a "ready opc.tcp://HOST:PORT" line: 127.0.0.1 on that port.
// HOST is the machine's name, which its hosts file need not resolve.
std::string local_url(std::string const& ready) {
    return "opc.tcp://127.0.0.1:" + ready.substr(ready.rfind(':') + 1);
}

bool mentions(std::vector<std::string> const& lines, std::string const& part) {
    for (auto const& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// Nothing that is not a configuration is served as an empty one: exit 1, and standard error
// names the file, the line where it applies and what is wrong.
TEST(ServeFaults, FileThatIsNoConfigurationEndsItWithTheReason) {
    struct Case {
        char const* name;
        std::string text;
        std::string where;  // after the file name
        std::string what;
    } const cases[] = {
        {"truncated", kHead + "\t<Channel Name=\"Net\" Type=\"1\">\n\t\t<Dev", ":5: ", "Error"},
        {"empty", "", ":1: ", "No document element"},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         ":1: ", ""},
        {"wrong root", "<?xml version=\"1.0\"?>\n<Config>\n</Config>\n",
         ":2: ", "the document element is \"Config\""},
        {"missing", "", ": ", "cannot be opened"},
    };
    TempDir dir;
    RefusingPort const nobody;
    for (Case const& c : cases) {
        std::string const file = dir.file(std::string(c.name) + ".xml");
        if (std::string(c.name) != "missing")
            write_file(file, c.text);
        auto process = serve(file, nobody.port());
        EXPECT_EQ(process->wait_exit(20s), 1) << c.name;
        EXPECT_FALSE(process->wait_line("ready", 0ms)) << c.name;
        auto const errors = process->errors();
        EXPECT_TRUE(mentions(errors, file + c.where + c.what))
            << c.name << ": " << (errors.empty() ? "" : errors.front());
    }
}

// A port that another program holds ends it with the port and the system's reason.
TEST(ServeFaults, PortAnotherProgramHoldsIsNamedWithTheReason) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::string const port = std::to_string(holder.local_endpoint().port());
    TempDir dir;
    std::string const file = dir.file("c.xml");
    write_file(file, kHead + "</Root>\n");
    RefusingPort const nobody;
    ChildProcess process(OSTREL_SERVE_PATH, {file, "--port", port, "--controller-port",
                                             std::to_string(nobody.port())});
    EXPECT_EQ(process.wait_exit(20s), 1);
    EXPECT_FALSE(process.wait_line("ready", 0ms));
    auto const errors = process.errors();
    EXPECT_TRUE(mentions(errors, "start failed: The OPC UA server cannot listen on port " + port +
                                     ": Address already in use"))
        << (errors.empty() ? "" : errors.front());
}

// A controller of a type without a model is skipped with a word naming it, once; the rest is
// served.
TEST(ServeFaults, ControllerWithoutAModelIsNamedAndSkipped) {
    TempDir dir;
    std::string const file = dir.file("c.xml");
    write_file(file, kHead +
                         channel_xml(device_xml("Ghost", "127.0.0.1", 99) +
                                     device_xml("Real", "127.0.0.1")) +
                         "</Root>\n");
    RefusingPort const nobody;
    auto process = serve(file, nobody.port());
    ASSERT_TRUE(process->wait_line("ready", 20s));
    // Written before "ready", though not necessarily read before it.
    auto const skipped = process->wait_error("\"Ghost\"", 10s);
    ASSERT_TRUE(skipped);
    EXPECT_NE(skipped->find("99"), std::string::npos) << *skipped;
    process->signal(SIGTERM);
    EXPECT_EQ(process->wait_exit(30s), 0);
    // Its whole standard error, now that it has ended: that line alone.
    EXPECT_EQ(process->errors(), std::vector<std::string>{*skipped});
}

// SIGTERM stops the process within a few seconds while a trickling controller holds a try, and
// while twenty controllers are polled with a broadcast every second (a stop that waited for the
// broadcast round's answers took 11 s).
TEST(ServeFaults, SigtermEndsItPromptly) {
    struct Case {
        char const* name;
        bool trickle;
        size_t controllers;
        unsigned sync_ms;
    } const cases[] = {
        {"trickling controller", true, 1, 0},
        {"twenty controllers, broadcast every second", false, 20, 1000},
    };
    for (Case const& c : cases) {
        SimBesideTrickler peers;
        if (c.trickle)
            peers = sim_beside_trickler(400ms);
        else
            peers.sim =
                std::make_unique<SimProcess>(std::vector<std::string>{"--tcp", "127.0.0.1:0"});
        auto const& sim = peers.sim;
        auto const& trickler = peers.trickler;
        ASSERT_TRUE(!c.trickle || trickler) << c.name;
        std::string devices = c.trickle ? device_xml("Trickle", "127.0.0.2") : "";
        for (size_t i = 0; i < c.controllers; ++i)
            devices += device_xml("C" + std::to_string(i), "127.0.0.1");
        TempDir dir;
        std::string const file = dir.file("c.xml");
        write_file(file, kHead + channel_xml(devices, c.sync_ms) + "</Root>\n");
        auto process = serve(file, sim->port());
        ASSERT_TRUE(process->wait_line("ready", 20s)) << c.name;
        if (c.trickle)
            ASSERT_TRUE(eventually([&] { return trickler->received() > 0; })) << c.name;
        else
            ASSERT_GE(sim->wait_count("request 0 3 ", c.controllers, 10s), c.controllers) << c.name;
        auto const signalled = ChildProcess::Clock::now();
        process->signal(SIGTERM);
        // Its stop is done when it says so; the sanitizers' own checks at exit come after that.
        EXPECT_TRUE(process->wait_line("stopped", 3s)) << c.name;
        EXPECT_LT(ChildProcess::Clock::now() - signalled, 3s) << c.name;
        EXPECT_EQ(process->wait_exit(30s), 0) << c.name;
    }
}

// SIGTERM with a large plant on Ethernet, every link connected and polled, ends the process
// promptly with exit code 0: its channels stop side by side, each closing its links once its I/O
// thread has ended. How long it takes at 13,514 controllers is ostrel-stop-bench's to say; the
// bound here only tells a stop that hangs from one that ends.
TEST(ServeFaults, SigtermWithALargeEthernetPlantEndsItPromptly) {
    size_t const kChannels = 8;
    size_t const kPerChannel = 100;
    // Two simulators on one port, each taking half the connections.
    auto const sims = sim_beside([](uint16_t port) {
        auto second = std::make_unique<SimProcess>(
            std::vector<std::string>{"--tcp", "127.0.0.2:" + std::to_string(port)});
        second->port();
        return second;
    });
    ASSERT_TRUE(sims.beside);
    SimProcess& first = *sims.sim;
    SimProcess& second = *sims.beside;
    uint16_t const port = first.port();
    std::string plant = kHead;
    for (size_t c = 0; c < kChannels; ++c) {
        // Every link connects in the first cycle; a slow poll keeps the simulators' lines few.
        plant +=
            "\t<Channel Name=\"Net" + std::to_string(c) + "\" Type=\"1\" UpdatePeriod=\"1000\">\n";
        for (size_t d = 0; d < kPerChannel; ++d)
            plant += device_xml("C" + std::to_string(d), c % 2 ? "127.0.0.2" : "127.0.0.1");
        plant += "\t</Channel>\n";
    }
    TempDir dir;
    std::string const file = dir.file("c.xml");
    write_file(file, plant + "</Root>\n");
    auto process = serve(file, port);
    ASSERT_TRUE(process->wait_line("ready", 20s));
    size_t const half = kChannels * kPerChannel / 2;
    ASSERT_GE(first.wait_count("connected", half, 20s), half);
    ASSERT_GE(second.wait_count("connected", half, 20s), half);
    auto const signalled = ChildProcess::Clock::now();
    process->signal(SIGTERM);
    EXPECT_TRUE(process->wait_line("stopped", 5s));
    EXPECT_LT(ChildProcess::Clock::now() - signalled, 5s);
    EXPECT_EQ(process->wait_exit(30s), 0);
}

// SIGTERM while a client's write waits for a silent controller, in its own try or for the line
// behind the poll's, on TCP and on a serial line, ends the process promptly with exit code 0:
// the stop waits for no controller, whatever its try count.
TEST(ServeFaults, SigtermEndsItPromptlyWithAWriteInFlight) {
    struct Case {
        char const* name;
        bool serial;
        int tries;
    } const cases[] = {
        {"TCP, one try", false, 1},
        {"TCP, most tries", false, 60},
        {"serial, one try", true, 1},
        {"serial, most tries", true, 60},
    };
    for (Case const& c : cases) {
        SimProcess sim(
            c.serial ? std::vector<std::string>{"--pty", "--fault", "silence"}
                     : std::vector<std::string>{"--tcp", "127.0.0.1:0", "--fault", "silence"});
        std::string const tries = std::to_string(c.tries);
        std::string const output =
            "<Tag Name=\"CV\" Folder=\"OUT-L1.1\" Type=\"4\" Status=\"1\" "
            "Variable=\"0\" DataTypeId=\"3\" AccessLevel=\"3\" Number=\"1\"/>";
        std::string const channel =
            c.serial ? "\t<Channel Name=\"Line\" Type=\"0\" LinkName=\"" + sim.pty() +
                           "\" UpdatePeriod=\"100\">\n\t\t<Device Name=\"Boiler\" Type=\"0\" "
                           "Address=\"1\" ErrorTryCount=\"" +
                           tries + "\">" + output + "</Device>\n\t</Channel>\n"
                     : channel_xml(
                           "\t\t<Device Name=\"Boiler\" Type=\"0\" EthernetName=\"127.0.0.1\" "
                           "ErrorTryCount=\"" +
                           tries + "\">" + output + "</Device>\n");
        TempDir dir;
        std::string const file = dir.file("c.xml");
        write_file(file, kHead + channel + "</Root>\n");
        auto process = serve(file, c.serial ? RefusingPort().port() : sim.port());
        auto const ready = process->wait_line("ready", 20s);
        ASSERT_TRUE(ready) << c.name;
        opcua::ClientConfig patient;
        patient.timeout = 120s;
        opcua::Client writer(patient);
        writer.connect(local_url(*ready));
        std::string const path = c.serial ? "Merovan.Line.Boiler" : "Merovan.Net.Boiler";
        // Over TCP a one-try write may never reach the line: an unanswered try of the poll, made
        // while the write waits for the line, counts as the write's too. It is asked again until
        // one is seen in its own try. On a serial line a write to the silent controller goes with
        // the poll's exchange and never takes the line itself.
        bool const own_try = c.tries == 1 && !c.serial;
        std::atomic<bool> reached{!own_try};
        auto written = std::async(std::launch::async, [&] {
            auto const give_up = std::chrono::steady_clock::now() + 30s;
            do {
                try {
                    opcua::services::writeAttribute(writer, opcua::NodeId(1, path + ".OUT-L1.1.CV"),
                                                    opcua::AttributeId::Value,
                                                    opcua::DataValue::fromScalar(uint8_t{1}));
                } catch (opcua::BadStatus const&) {
                    // No answer, or the connection ended with the server.
                }
            } while (!reached && std::chrono::steady_clock::now() < give_up);
        });
        // The server takes the write within moments; two more tries on the line (the poll's, or
        // the write's own) give it that time. With one try over TCP the write then reaches the
        // controller soon.
        size_t const before = sim.wait_count("request ", 0, 0ms);
        ASSERT_GE(sim.wait_count("request ", before + 2, 20s), before + 2) << c.name;
        if (own_try) {
            bool const seen = sim.wait_line("request 0 18 ", 20s).has_value();
            reached = true;
            ASSERT_TRUE(seen) << c.name;
        }
        auto const signalled = ChildProcess::Clock::now();
        process->signal(SIGTERM);
        EXPECT_TRUE(process->wait_line("stopped", 5s)) << c.name;
        EXPECT_LT(ChildProcess::Clock::now() - signalled, 5s) << c.name;
        EXPECT_EQ(process->wait_exit(30s), 0) << c.name;
        EXPECT_EQ(written.wait_for(5s), std::future_status::ready) << c.name;
    }
}

// SIGTERM during the load of a large file or the address-space build of its 100,000 tags ends
// the process within a few seconds too, with exit code 0: it is taken from the first moment (one
// that waited for the load and the build took 15 s).
TEST(ServeFaults, SigtermDuringTheLoadOrTheBuildEndsItPromptly) {
    std::string tags;
    for (int i = 0; i < 100000; ++i)
        tags += "<Tag Name=\"T" + std::to_string(i) + "\" Folder=\"F" + std::to_string(i) +
                "\" Status=\"1\"/>\n";
    TempDir dir;
    std::string const file = dir.file("large.xml");
    write_file(file,
               kHead +
                   channel_xml("\t\t<Device Name=\"Big\" Type=\"0\" EthernetName=\"127.0.0.1\">\n" +
                               tags + "\t\t</Device>\n") +
                   "</Root>\n");
    // From "loading" on, the signal is the program's own; the moments cover the parse, the
    // building of the tree and the address space, and the server running.
    RefusingPort const nobody;
    for (auto const after : {0ms, 50ms, 200ms, 500ms, 1000ms, 2000ms, 4000ms}) {
        auto process = serve(file, nobody.port());
        ASSERT_TRUE(process->wait_line("loading", 20s));
        std::this_thread::sleep_for(after);
        auto const signalled = ChildProcess::Clock::now();
        process->signal(SIGTERM);
        EXPECT_TRUE(process->wait_line("stopped", 5s)) << after.count() << " ms";
        EXPECT_LT(ChildProcess::Clock::now() - signalled, 5s) << after.count() << " ms";
        EXPECT_EQ(process->wait_exit(30s), 0) << after.count() << " ms";
    }
}

}  // namespace
