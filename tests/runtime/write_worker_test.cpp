// Client writes run on their controller's worker: with a silent controller a write answers
// BadCommunicationError after its tries while other clients' reads, of that controller too, are
// answered meanwhile; a worker keeps the order of its controller's writes and bounds them; and a
// neighbour's write never waits behind the writes queued for a silent controller.

#include "runtime/write_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "controller_port.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "runtime/tcp_transmitter.h"
#include "server_object_fixture.h"
#include "sim_beside_trickler.h"
#include "sim_process.h"
#include "trickle_peer.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Posted = WriteWorker::Posted;

// A job that holds the worker until it is let go.
class Gate {
public:
    WriteWorker::Job job() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        };
    }
    bool wait_entered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

TEST(WriteWorker, RunsJobsInOrderAndDropsThoseLeftAtStop) {
    std::vector<int> ran;
    {
        WriteWorker worker;
        // The first job runs until the stop has begun, so that the stop finds the others queued.
        // It starts asking only once they are queued: what it posts while it asks would
        // otherwise fill the queue before them.
        std::promise<void> started, queued;
        std::shared_future<void> othersQueued = queued.get_future().share();
        EXPECT_EQ(worker.post([&] {
            started.set_value();
            othersQueued.wait();
            while (worker.post([] {}) != Posted::Stopping)
                std::this_thread::yield();
            ran.push_back(0);
        }),
                  Posted::Queued);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(worker.post([&ran, i] { ran.push_back(i); }), Posted::Queued);
        queued.set_value();
        started.get_future().wait();
        worker.stop();
        EXPECT_EQ(worker.post([&] { ran.push_back(9); }), Posted::Stopping);
    }
    EXPECT_EQ(ran, std::vector<int>{0});

    WriteWorker worker;
    std::promise<void> done;
    for (int i = 1; i <= 3; ++i)
        worker.post([&ran, i] { ran.push_back(i); });
    worker.post([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

// Behind a write under way, kMaxQueued writes wait; the next one is refused at once, and the
// queued ones still run, in order.
TEST(WriteWorker, QueueIsBounded) {
    WriteWorker worker;
    Gate gate;
    ASSERT_EQ(worker.post(gate.job()), Posted::Queued);
    ASSERT_TRUE(gate.wait_entered());
    std::vector<size_t> ran;
    std::promise<void> done;
    for (size_t i = 0; i + 1 < WriteWorker::kMaxQueued; ++i)
        EXPECT_EQ(worker.post([&ran, i] { ran.push_back(i); }), Posted::Queued) << i;
    EXPECT_EQ(worker.post([&] { done.set_value(); }), Posted::Queued);
    EXPECT_EQ(worker.post([&] { ran.push_back(999); }), Posted::Full);
    gate.open();
    done.get_future().wait();
    ASSERT_EQ(ran.size(), WriteWorker::kMaxQueued - 1);
    for (size_t i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i], i);
}

// The thread ends when it has had nothing to do for a while and the next write starts another;
// posts that race with that end are never lost.
TEST(WriteWorker, ThreadEndsWhenIdleAndComesBack) {
    WriteWorker worker(std::chrono::milliseconds(1));
    for (int round = 0; round < 50; ++round) {
        std::promise<void> done;
        ASSERT_EQ(worker.post([&] { done.set_value(); }), Posted::Queued);
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready) << round;
        if (round % 2)
            std::this_thread::yield();
    }
}

TEST(WriteWorker, ASilentControllerHoldsUpOnlyItsOwnWrite) {
    SimProcess sim({"--pty", "--fault", "silence"});
    ASSERT_TRUE(sim.wait_line("ready"));
    OpcUAServer root;
    root.port_ = 0;
    Channel* line = add_channel(root, "Line", Channel::Serial, sim.pty());
    Device* device =
        add_device(*line, "Boiler", Device::Type::ZGK, [](Tag const&) { return true; });
    Tag* output = find_tag(*device, [](Tag const& t) { return t.type_ == Tag::Output; });
    Tag* input = find_tag(*device, [](Tag const& t) { return t.type_ == Tag::Input; });
    ASSERT_NE(output, nullptr);
    ASSERT_NE(input, nullptr);
    auto node_id = [&](Tag const& t) {
        return opcua::NodeId(1, device->path() + "." + t.folder_ + "." + t.name());
    };
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort());

    // The write waits for the poll exchange under way and then for its own tries with the
    // silent controller: seconds on a busy machine, so its client waits longer than the default.
    opcua::ClientConfig patient;
    patient.timeout = std::chrono::seconds(30);
    opcua::Client writer(patient);
    writer.connect(url);
    auto answer = std::async(std::launch::async, [&] {
        return opcua::services::writeAttribute(writer, node_id(*output), opcua::AttributeId::Value,
                                               opcua::DataValue::fromScalar(uint8_t{1}));
    });
    // The write is under way once the output's controller has been asked for it; until then a
    // read of its input could simply come first.
    ASSERT_TRUE(sim.wait_line("request 1 18 ", 20s));
    opcua::Client reader;
    reader.connect(url);
    for (int i = 0; i < 10; ++i) {
        opcua::DataValue const now = opcua::services::readAttribute(reader, opcua::NodeId(0, 2258U),
                                                                    opcua::AttributeId::Value);
        EXPECT_TRUE(now.getStatus().isGood());
        // The same controller's input: its last published value, without waiting for the write.
        opcua::DataValue const polled =
            opcua::services::readAttribute(reader, node_id(*input), opcua::AttributeId::Value);
        EXPECT_NE(polled.getStatus(), opcua::status::BadTimeout);
    }
    // All twenty reads were answered while the write still waited for the controller.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // No answer at all: a dead link, told apart from a refusal.
    EXPECT_EQ(answer.get(), opcua::status::BadCommunicationError);
    root.stop();
}

// Two controllers on one Ethernet channel, one of them silent with a full queue of writes: the
// neighbour's write takes no longer than when it is alone, give or take a few seconds: behind the
// queue it would wait tens of seconds.
TEST(WriteWorker, NeighbourDoesNotWaitBehindASilentControllersQueue) {
    // The silent controller takes the simulator's port on another loopback address.
    SimBesideTrickler const peers = sim_beside_trickler(1h);
    auto const& silent_peer = peers.trickler;
    ASSERT_TRUE(silent_peer);
    ControllerPort const controllers(silent_peer->port());
    OpcUAServer root;
    root.port_ = 0;
    Channel* net = add_channel(root, "Net", Channel::Ethernet);
    auto is_output = [](Tag const& t) { return t.type_ == Tag::Output && t.variable_ == 0; };
    Device* silent = add_device(*net, "Silent", Device::Type::ZGK, is_output);
    silent->set_ethernet_name("127.0.0.2");
    Device* healthy = add_device(*net, "Healthy", Device::Type::ZGK, is_output);
    healthy->set_ethernet_name("127.0.0.1");
    auto output_id = [&](Device& d) {
        Tag const* t = find_tag(d, is_output);
        return opcua::NodeId(1, d.path() + "." + t->folder_ + "." + t->name());
    };
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort());
    auto const one = opcua::DataValue::fromScalar(uint8_t{1});

    opcua::Client client;
    client.connect(url);
    auto timed_write = [&] {
        auto const t0 = Clock::now();
        EXPECT_EQ(opcua::services::writeAttribute(client, output_id(*healthy),
                                                  opcua::AttributeId::Value, one),
                  opcua::status::Good);
        return Clock::now() - t0;
    };
    Clock::duration const alone = timed_write();

    // Twenty writes for the silent controller, in one request whose answer is not awaited here:
    // tens of seconds of tries.
    opcua::ClientConfig patient;
    patient.timeout = std::chrono::seconds(60);
    opcua::Client flooder(patient);
    flooder.connect(url);
    opcua::WriteRequest flood;
    for (int i = 0; i < 20; ++i)
        flood.nodesToWrite.push_back(opcua::WriteValue{
            output_id(*silent), static_cast<uint32_t>(opcua::AttributeId::Value), {}, one});
    auto flooded = std::async(std::launch::async, [&] {
        try {
            opcua::services::write(flooder, flood);
        } catch (opcua::BadStatus const&) {
            // The server stops before the controller could have answered them all.
        }
    });
    ASSERT_TRUE(eventually([&] { return silent_peer->received() > 0; }));

    Clock::duration const beside = timed_write();
    EXPECT_LT(beside, alone + 5s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(beside).count() << " ms";
    EXPECT_EQ(flooded.wait_for(0s), std::future_status::timeout);
    root.stop();
}

}  // namespace
}  // namespace ostrel
