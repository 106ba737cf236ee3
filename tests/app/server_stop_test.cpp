// Stopping the server from the window never waits for a client write: with a write in flight to a
// silent controller, on a serial line or over TCP, whatever the controller's try count, the Stop
// command returns promptly, the server is stopped and the client's write is answered.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QStatusBar>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "controller_port.h"
#include "edit_helpers.h"
#include "event_loop_wait.h"
#include "model/zgk.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "runtime/write_worker.h"
#include "server_root.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond the prompt stop (well under a second): tells a stop that waits for the write's tries
// (seconds to minutes) from one that does not, on a machine loaded twice over.
constexpr auto kPrompt = 5s;

long long ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool is_output(ostrel::Tag const& t) {
    return t.type_ == ostrel::Tag::Output && t.variable_ == 0;
}

// A silent simulator on a pty or on TCP, and in the window's tree a channel of one ZGK on it whose
// first output is published.
struct SilentLine {
    SilentLine(ostrel::OpcUAServer& root, bool serial, int tries)
        : sim(serial ? std::vector<std::string>{"--pty", "--fault", "silence"}
                     : std::vector<std::string>{"--tcp", "127.0.0.1:0", "--fault", "silence"}) {
        auto* channel = serial ? new ostrel::Channel(ostrel::Channel::Serial, sim.pty())
                               : new ostrel::Channel(ostrel::Channel::Ethernet, "");
        if (!serial)
            port = std::make_unique<ControllerPort>(sim.port());
        channel->set_name("Line");
        root.add_child(channel);
        device = new ostrel::ZGK();
        device->set_name("Boiler");
        device->set_ethernet_name("127.0.0.1");
        device->set_error_try_count(tries);
        channel->add_child(device);
        device->CreateTags();
        device->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active, is_output);
        for (size_t k = 0; k < device->tags_count() && !output; ++k)
            if (ostrel::Tag* t = device->tag(k); t && is_output(*t))
                output = t;
        // The write's request as the simulator prints it: over TCP the address byte is 0.
        write_line = serial ? "request 1 18 " : "request 0 18 ";
    }
    opcua::NodeId output_id() const {
        return opcua::NodeId(1, device->path() + "." + output->folder_ + "." + output->name());
    }
    size_t writes_seen() { return sim.wait_count(write_line, 0, 0ms); }

    SimProcess sim;
    std::unique_ptr<ControllerPort> port;
    ostrel::Device* device = nullptr;
    ostrel::Tag* output = nullptr;
    std::string write_line;
};

// How the client's write ended.
struct Answer {
    opcua::StatusCode code;
    bool disconnected = false;  // the request ended with its connection
};

// Over TCP, with one try the stop is awaited until the write is in its own try on the line; with
// the most tries the write is still waiting for the line behind the poll's long exchange. On a
// serial line a write to the silent controller goes with the poll's exchange, never in a try of
// its own: it is under way once the pool runs it.
struct Case {
    char const* name;
    bool serial;
    int tries;
    bool own_try;
};
Case const kCases[] = {
    {"serial, one try", true, 1, false},
    {"serial, most tries", true, ostrel::Device::kMaxErrorTryCount, false},
    {"TCP, one try", false, 1, true},
    {"TCP, most tries", false, ostrel::Device::kMaxErrorTryCount, false},
};

}  // namespace

TEST_F(ConfigTest, StopFromTheWindowDoesNotWaitForAWriteInFlight) {
    for (Case const& c : kCases) {
        make_window();
        SilentLine line(*window_->server(), c.serial, c.tries);
        ASSERT_NE(line.output, nullptr) << c.name;
        window_->branches_proxy()->invalidate();
        uint16_t const port = start_server_from_window(*window_);
        ASSERT_TRUE(window_->is_running()) << c.name;
        ASSERT_EQ(window_->server()->write_pools_.size(), 1U) << c.name;
        // Held here: the stop drops the server's share of it.
        std::shared_ptr<ostrel::WritePool> const pool = window_->server()->write_pools_[0];
        // The poll holds the line first.
        ASSERT_TRUE(line.sim.wait_line("request ", 20s)) << c.name;

        opcua::ClientConfig patient;
        patient.timeout = 120s;
        opcua::Client writer(patient);
        writer.connect("opc.tcp://127.0.0.1:" + std::to_string(port));
        // A one-try write may end before the stop comes (or be taken by the poll's unanswered
        // try): it is asked again until the operator stops.
        opcua::NodeId const output = line.output_id();
        std::atomic<bool> stopping{false};
        auto answer = std::async(std::launch::async, [&] {
            auto const give_up = Clock::now() + 60s;
            Answer a;
            do {
                try {
                    a.code =
                        opcua::services::writeAttribute(writer, output, opcua::AttributeId::Value,
                                                        opcua::DataValue::fromScalar(uint8_t{1}));
                } catch (opcua::BadDisconnect const& e) {
                    a = {e.code(), true};
                } catch (opcua::BadStatus const& e) {
                    a = {e.code(), false};
                }
            } while (!stopping && !a.disconnected && Clock::now() < give_up);
            return a;
        });
        // A case that ends early still lets the writer go before its answer is waited for.
        struct OnExit {
            std::function<void()> act;
            ~OnExit() { act(); }
        } const let_go{[&] {
            stopping = true;
            window_->server()->stop();
        }};

        // The operator stops while the write is under way; a question answered when it had just
        // ended is answered No, and the stop is asked again with the next write.
        bool stopped = false;
        Clock::time_point yes, returned;
        size_t seen = 0;
        auto const give_up = Clock::now() + 30s;
        while (!stopped && Clock::now() < give_up) {
            ASSERT_TRUE(wait_until(
                [&] { return pool->running() == 1 && (!c.own_try || line.writes_seen() > seen); },
                20000))
                << c.name << ": no write under way";
            seen = line.writes_seen();
            ModalScript script;
            script.then<QMessageBox>([&](QMessageBox* box) {
                if (pool->running() != 1) {
                    press(box, QMessageBox::No);
                    return;
                }
                stopping = true;
                stopped = true;
                yes = Clock::now();
                press(box, QMessageBox::Yes);
            });
            window_->ui().ac_start_server->trigger();
            returned = Clock::now();
            EXPECT_TRUE(script.done()) << c.name;
        }
        ASSERT_TRUE(stopped) << c.name << ": the write was never caught under way";
        EXPECT_LT(ms(returned - yes), ms(kPrompt)) << c.name << ": the stop's milliseconds";
        EXPECT_FALSE(window_->is_running()) << c.name;
        EXPECT_EQ(pool->running(), 0U) << c.name;
        EXPECT_EQ(window_->statusBar()->currentMessage().toStdString(), "Сервер остановлен");
        EXPECT_EQ(window_->ui().ac_start_server->text().toStdString(), "Запустить сервер");

        ASSERT_EQ(answer.wait_for(kPrompt), std::future_status::ready) << c.name;
        Answer const a = answer.get();
        EXPECT_TRUE(a.disconnected || a.code == opcua::status::BadCommunicationError)
            << c.name << ": " << a.code.name();
    }
}
