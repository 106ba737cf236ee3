// A stop never waits for a client write: a write in flight to a silent controller, on a serial
// line or over TCP, whatever its controller's try count, ends with its current try when its
// channel is cancelled (BadCommunicationError), and the server's stop returns promptly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "controller_port.h"
#include "eventually.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "runtime/transmitter.h"
#include "runtime/write_worker.h"
#include "server_object_fixture.h"
#include "sim_process.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond the prompt stop (well under a second): tells a stop that waits for the write's tries
// (seconds to minutes) from one that does not, on a machine loaded twice over.
constexpr auto kPrompt = 5s;

long long ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A one-try write to a silent controller may be over before it is seen under way: over TCP an
// unanswered try of the controller's poll, made while the write waits for the line, counts as
// the write's too; on a serial line it is parked until the poll's exchange settles it, short with
// one try. Such a
// write is asked again, until one is seen under way or the test gives up.
bool again(std::atomic<bool> const& reached, Clock::time_point give_up) {
    return !reached && Clock::now() < give_up;
}

bool is_output(Tag const& t) {
    return t.type_ == Tag::Output && t.variable_ == 0;
}

// A silent simulator on a pty or on TCP, and a channel of one ZGK on it.
struct SilentLine {
    SilentLine(OpcUAServer& root, bool serial, int tries)
        : sim(serial ? std::vector<std::string>{"--pty", "--fault", "silence"}
                     : std::vector<std::string>{"--tcp", "127.0.0.1:0", "--fault", "silence"}) {
        if (serial) {
            channel = add_channel(root, "Line", Channel::Serial, sim.pty());
        } else {
            port = std::make_unique<ControllerPort>(sim.port());
            channel = add_channel(root, "Net", Channel::Ethernet);
        }
        device = add_device(*channel, "Boiler", Device::Type::ZGK, is_output);
        device->set_ethernet_name("127.0.0.1");
        device->set_error_try_count(tries);
        output = find_tag(*device, is_output);
        // The write's request as the simulator prints it: over TCP the address byte is 0.
        write_line = serial ? "request 1 18 " : "request 0 18 ";
    }
    opcua::NodeId output_id() const {
        return opcua::NodeId(1, device->path() + "." + output->folder_ + "." + output->name());
    }

    SimProcess sim;
    std::unique_ptr<ControllerPort> port;
    Channel* channel = nullptr;
    Device* device = nullptr;
    Tag* output = nullptr;
    std::string write_line;
};

// Over TCP, with one try the write gets the line soon after the poll's and is cut in its own
// try; with the most tries it waits for the line behind the poll's exchange, which the cancel
// cuts short too. On a serial line the write to a silent controller is parked on it until its
// poll's exchange, and the cancel fails it at once.
enum class InFlight {
    OwnTry,         // the write's own request is awaited before the stop
    BehindThePoll,  // the write runs, waiting for the line
    WithThePoll,    // the write is parked until the poll's exchange
};
struct Case {
    char const* name;
    bool serial;
    int tries;
    InFlight in_flight;
};
Case const kCases[] = {
    {"serial, one try", true, 1, InFlight::WithThePoll},
    {"serial, most tries", true, Device::kMaxErrorTryCount, InFlight::WithThePoll},
    {"TCP, one try", false, 1, InFlight::OwnTry},
    {"TCP, most tries", false, Device::kMaxErrorTryCount, InFlight::BehindThePoll},
};

// Waits, bounded, until the write is under way as the case says.
bool under_way(Case const& c, SilentLine& line) {
    switch (c.in_flight) {
        case InFlight::OwnTry:
            return line.sim.wait_line(line.write_line, 20s).has_value();
        case InFlight::WithThePoll:
            return eventually(
                [&] { return line.channel->serial_transmitter()->parked_writes() != 0; }, 20s);
        case InFlight::BehindThePoll:
            return true;
    }
    return false;
}

// A write under way when its channel is cancelled ends with its current try, as no answer.
TEST(WriteStop, ACancelledChannelEndsTheWriteInFlight) {
    for (Case const& c : kCases) {
        OpcUAServer root;
        SilentLine line(root, c.serial, c.tries);
        ASSERT_NE(line.output, nullptr);
        line.channel->Start();
        // The poll holds the line first.
        ASSERT_TRUE(line.sim.wait_line("request ", 20s)) << c.name;
        std::atomic<bool> reached{false};
        auto written = std::async(std::launch::async, [&] {
            auto const give_up = Clock::now() + 30s;
            opcua::StatusCode code;
            do {
                code = line.device->Write(line.output, opcua::Variant::fromScalar(uint8_t{1}));
            } while (c.tries == 1 && again(reached, give_up) && !line.channel->is_stopping());
            return code;
        });
        ASSERT_TRUE(under_way(c, line)) << c.name;
        reached = true;
        auto const t0 = Clock::now();
        line.channel->Cancel();
        ASSERT_EQ(written.wait_for(kPrompt), std::future_status::ready) << c.name;
        EXPECT_LT(Clock::now() - t0, kPrompt) << c.name << ": " << ms(Clock::now() - t0) << " ms";
        EXPECT_EQ(written.get(), opcua::status::BadCommunicationError) << c.name;
        EXPECT_TRUE(line.channel->is_stopping()) << c.name;
        line.channel->Stop();
    }
}

// The server's stop with a client's write in flight returns promptly, and the client's request
// ends with it (an answer or its connection's end).
TEST(WriteStop, TheServerStopsWithoutWaitingForAWriteInFlight) {
    for (Case const& c : kCases) {
        OpcUAServer root;
        root.port_ = 0;
        SilentLine line(root, c.serial, c.tries);
        ASSERT_NE(line.output, nullptr);
        ASSERT_TRUE(root.start(nullptr)) << root.last_error();
        opcua::ClientConfig patient;
        patient.timeout = std::chrono::seconds(120);
        opcua::Client writer(patient);
        writer.connect("opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort()));
        ASSERT_TRUE(line.sim.wait_line("request ", 20s)) << c.name;
        std::atomic<bool> reached{false};
        auto answer = std::async(std::launch::async, [&] {
            auto const give_up = Clock::now() + 30s;
            opcua::StatusCode code;
            do {
                try {
                    code = opcua::services::writeAttribute(
                        writer, line.output_id(), opcua::AttributeId::Value,
                        opcua::DataValue::fromScalar(uint8_t{1}));
                } catch (opcua::BadStatus const& e) {
                    code = e.code();
                }
            } while (c.tries == 1 && again(reached, give_up));
            return code;
        });
        // The write runs on its channel's pool.
        ASSERT_EQ(root.write_pools_.size(), 1U);
        // A parked write holds no thread.
        ASSERT_TRUE(eventually([&] {
            return root.write_pools_[0]->running() == 1 ||
                   (c.serial && line.channel->serial_transmitter()->parked_writes() != 0);
        })) << c.name;
        ASSERT_TRUE(under_way(c, line)) << c.name;
        reached = true;
        auto const t0 = Clock::now();
        root.stop();
        auto const took = Clock::now() - t0;
        EXPECT_LT(took, kPrompt) << c.name << ": " << ms(took) << " ms";
        ASSERT_EQ(answer.wait_for(kPrompt), std::future_status::ready) << c.name;
        EXPECT_NE(answer.get(), opcua::status::Good) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
