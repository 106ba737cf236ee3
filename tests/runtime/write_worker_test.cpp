// Client writes run on their channel's write pool: with a silent controller a write answers
// BadCommunicationError after its tries while other clients' reads, of that controller too, are
// answered meanwhile; a controller's writes keep their order and are bounded; a pool's threads are
// bounded, a serial line's to one; and a neighbour's write never waits behind the writes queued
// for silent controllers.

#include "runtime/write_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "sim_beside.h"
#include "sim_process.h"
#include "trickle_peer.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Posted = WritePool::Posted;

// A job that holds its thread until it is let go.
class Gate {
public:
    WritePool::Job job() {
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
    bool entered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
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

// Jobs note the order they ran in; `wait` returns once `count` have.
class Ran {
public:
    WritePool::Job job(int id) {
        return [this, id] {
            std::lock_guard<std::mutex> lock(mutex_);
            ids_.push_back(id);
            changed_.notify_all();
        };
    }
    std::vector<int> wait(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return ids_.size() >= count; });
        return ids_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> ids_;
};

// A pool of one thread held by a job on a queue of its own, with two more queues.
struct HeldPool {
    // The held queue's job has begun.
    bool hold() { return pool.post(held, gate.job()) == Posted::Queued && gate.wait_entered(); }

    Gate gate;
    WritePool pool{1};
    size_t const held = pool.add_queue();
    size_t const a = pool.add_queue();
    size_t const b = pool.add_queue();
};

// One queue's jobs run in the order they came however many threads the pool may have, and those
// still queued at the stop are dropped.
TEST(WritePool, RunsAQueuesJobsInOrderAndDropsThoseLeftAtStop) {
    for (size_t const threads : {size_t{1}, WritePool::kEthernetWorkers}) {
        std::vector<int> ran;
        {
            WritePool pool(threads);
            size_t const q = pool.add_queue();
            // The first job runs until the stop has begun, so that the stop finds the others
            // queued. It starts asking only once they are queued: what it posts while it asks
            // would otherwise fill the queue before them.
            std::promise<void> started, queued;
            std::shared_future<void> othersQueued = queued.get_future().share();
            EXPECT_EQ(pool.post(q,
                                [&] {
                                    started.set_value();
                                    othersQueued.wait();
                                    while (pool.post(q, [] {}) != Posted::Stopping)
                                        std::this_thread::yield();
                                    ran.push_back(0);
                                }),
                      Posted::Queued);
            for (int i = 1; i <= 3; ++i)
                EXPECT_EQ(pool.post(q, [&ran, i] { ran.push_back(i); }), Posted::Queued);
            queued.set_value();
            started.get_future().wait();
            pool.stop();
            EXPECT_EQ(pool.post(q, [&] { ran.push_back(9); }), Posted::Stopping);
        }
        EXPECT_EQ(ran, std::vector<int>{0}) << threads;

        // Never two of one queue's jobs at once, and in order.
        WritePool pool(threads);
        size_t const q = pool.add_queue();
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::mutex order_mutex;
        std::vector<int> order;
        std::promise<void> done;
        for (int i = 0; i < static_cast<int>(WritePool::kMaxQueued); ++i)
            ASSERT_EQ(pool.post(q,
                                [&, i] {
                                    if (++inside > 1)
                                        overlapped = true;
                                    std::this_thread::yield();
                                    {
                                        std::lock_guard<std::mutex> lock(order_mutex);
                                        order.push_back(i);
                                    }
                                    --inside;
                                    if (i + 1 == static_cast<int>(WritePool::kMaxQueued))
                                        done.set_value();
                                }),
                      Posted::Queued)
                << i;
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        pool.stop();
        EXPECT_FALSE(overlapped) << threads;
        ASSERT_EQ(order.size(), WritePool::kMaxQueued);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << threads;
    }
}

// Behind a write under way, kMaxQueued writes of its controller wait; the next one is refused at
// once, the queued ones still run, in order, and another controller's queue takes writes
// meanwhile.
TEST(WritePool, EachQueueIsBounded) {
    Gate gate;
    WritePool pool(2);
    size_t const held = pool.add_queue();
    size_t const other = pool.add_queue();
    ASSERT_EQ(pool.post(held, gate.job()), Posted::Queued);
    ASSERT_TRUE(gate.wait_entered());
    std::vector<size_t> ran;
    std::promise<void> done;
    for (size_t i = 0; i + 1 < WritePool::kMaxQueued; ++i)
        EXPECT_EQ(pool.post(held, [&ran, i] { ran.push_back(i); }), Posted::Queued) << i;
    EXPECT_EQ(pool.post(held, [&] { done.set_value(); }), Posted::Queued);
    EXPECT_EQ(pool.post(held, [&] { ran.push_back(999); }), Posted::Full);
    std::promise<void> beside;
    EXPECT_EQ(pool.post(other, [&] { beside.set_value(); }), Posted::Queued);
    EXPECT_EQ(beside.get_future().wait_for(10s), std::future_status::ready);
    gate.open();
    done.get_future().wait();
    ASSERT_EQ(ran.size(), WritePool::kMaxQueued - 1);
    for (size_t i = 0; i < ran.size(); ++i)
        EXPECT_EQ(ran[i], i);
}

// A request counts once however many writes it holds: kMaxQueued requests of many writes each
// wait for a controller whose queue no thread serves yet, the next is refused. On a pool of one
// thread a long request goes in turns of kTurn writes, and another controller's write comes
// between two turns.
TEST(WritePool, ARequestCountsOnceAndGoesInTurns) {
    Ran ran;
    HeldPool blocked;
    ASSERT_TRUE(blocked.hold());
    WritePool& pool = blocked.pool;
    size_t const held = blocked.a;
    size_t const other = blocked.b;
    constexpr int kLong = 2 * static_cast<int>(WritePool::kTurn) + 1;
    auto request = [&ran](int first, int count) {
        std::vector<WritePool::Job> jobs;
        for (int i = 0; i < count; ++i)
            jobs.push_back(ran.job(first + i));
        return jobs;
    };
    ASSERT_EQ(pool.post(held, request(0, kLong)), Posted::Queued);
    ASSERT_EQ(pool.post(other, ran.job(-1)), Posted::Queued);
    for (size_t i = 1; i < WritePool::kMaxQueued; ++i)
        EXPECT_EQ(pool.post(held, request(1000 * static_cast<int>(i), 3)), Posted::Queued) << i;
    EXPECT_EQ(pool.post(held, request(-100, 3)), Posted::Full);
    blocked.gate.open();

    size_t const total = kLong + 1 + 3 * (WritePool::kMaxQueued - 1);
    std::vector<int> const order = ran.wait(total);
    ASSERT_EQ(order.size(), total);
    // The long request's first turn, the other controller's write, then the rest in order.
    std::vector<int> expected;
    for (int i = 0; i < static_cast<int>(WritePool::kTurn); ++i)
        expected.push_back(i);
    expected.push_back(-1);
    for (int i = static_cast<int>(WritePool::kTurn); i < kLong; ++i)
        expected.push_back(i);
    for (int i = 1; i < static_cast<int>(WritePool::kMaxQueued); ++i)
        for (int j = 0; j < 3; ++j)
            expected.push_back(1000 * i + j);
    EXPECT_EQ(order, expected);
}

// However many controllers are written to at once, a pool runs no more threads than its bound:
// one for a serial line, so that its writes run one at a time. Every write still runs.
TEST(WritePool, ThreadsAreBounded) {
    for (size_t const bound : {size_t{1}, size_t{3}}) {
        // The gates outlive the pool, whose threads may still leave them.
        std::vector<std::unique_ptr<Gate>> gates;
        WritePool pool(bound);
        for (int i = 0; i < 20; ++i) {
            gates.push_back(std::make_unique<Gate>());
            ASSERT_EQ(pool.post(pool.add_queue(), gates.back()->job()), Posted::Queued);
        }
        for (size_t i = 0; i < bound; ++i)
            ASSERT_TRUE(gates[i]->wait_entered()) << bound;
        EXPECT_EQ(pool.threads(), bound);
        size_t entered = 0;
        for (auto const& gate : gates)
            entered += gate->entered();
        EXPECT_EQ(entered, bound);
        for (auto const& gate : gates)
            gate->open();
        for (auto const& gate : gates)
            EXPECT_TRUE(gate->wait_entered()) << bound;
        EXPECT_LE(pool.threads(), bound);
    }
}

// A thread held by one controller's long write leaves the others to the rest of the pool; and a
// controller with many writes queued takes its turns with the others rather than keeping a
// thread: with one thread, another controller's write runs right after the one under way.
TEST(WritePool, OneControllerNeverHoldsTheOthersUp) {
    {
        Gate first, second;
        WritePool pool(3);
        ASSERT_EQ(pool.post(pool.add_queue(), first.job()), Posted::Queued);
        ASSERT_EQ(pool.post(pool.add_queue(), second.job()), Posted::Queued);
        ASSERT_TRUE(first.wait_entered());
        ASSERT_TRUE(second.wait_entered());
        std::promise<void> done;
        ASSERT_EQ(pool.post(pool.add_queue(), [&] { done.set_value(); }), Posted::Queued);
        EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        first.open();
        second.open();
    }
    // Two controllers' writes queued behind a third's, on one thread: they take turns.
    Ran ran;
    HeldPool held;
    ASSERT_TRUE(held.hold());
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(held.pool.post(held.a, ran.job(i)), Posted::Queued);
    for (int i = 101; i <= 103; ++i)
        ASSERT_EQ(held.pool.post(held.b, ran.job(i)), Posted::Queued);
    held.gate.open();
    EXPECT_EQ(ran.wait(6), (std::vector<int>{1, 101, 2, 102, 3, 103}));
}

// The threads end when they have had nothing to do for a while and the next write starts
// another; posts that race with that end are never lost.
TEST(WritePool, ThreadsEndWhenIdleAndComeBack) {
    WritePool pool(2, std::chrono::milliseconds(1));
    size_t const a = pool.add_queue();
    size_t const b = pool.add_queue();
    for (int round = 0; round < 50; ++round) {
        std::promise<void> done_a, done_b;
        ASSERT_EQ(pool.post(a, [&] { done_a.set_value(); }), Posted::Queued);
        ASSERT_EQ(pool.post(b, [&] { done_b.set_value(); }), Posted::Queued);
        ASSERT_EQ(done_a.get_future().wait_for(10s), std::future_status::ready) << round;
        ASSERT_EQ(done_b.get_future().wait_for(10s), std::future_status::ready) << round;
        if (round % 2)
            std::this_thread::yield();
    }
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

// Tells when the thread that made it ends: a thread-local's destructor runs after everything the
// thread's function left behind.
struct ThreadEnd {
    std::shared_ptr<std::promise<void>> ended;
    ~ThreadEnd() {
        if (ended)
            ended->set_value();
    }
};

// A job that stops its own pool cannot wait for itself: the stop closes the pool and returns,
// the other job under way goes on, and the pool's end from outside reaps every thread. A job
// that holds the last reference to its pool may end it: the threads outlive it soundly.
TEST(WritePool, AJobMayStopOrEndItsOwnPool) {
    {
        auto pool = std::make_unique<WritePool>(2);
        size_t const a = pool->add_queue();
        size_t const b = pool->add_queue();
        Gate other;
        ASSERT_EQ(pool->post(b, other.job()), Posted::Queued);
        ASSERT_TRUE(other.wait_entered());
        std::promise<Posted> after_stop;
        ASSERT_EQ(pool->post(a,
                             [&] {
                                 pool->stop();
                                 after_stop.set_value(pool->post(a, [] {}));
                             }),
                  Posted::Queued);
        auto answer = after_stop.get_future();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), Posted::Stopping);
        other.open();
        pool.reset();  // from outside: waits for both threads
    }

    for (int round = 0; round < 20; ++round) {
        auto pool = std::make_shared<WritePool>(1);
        size_t const a = pool->add_queue();
        std::promise<void> alone;
        auto const thread_ended = std::make_shared<std::promise<void>>();
        auto const last = std::make_shared<std::shared_ptr<WritePool>>(pool);
        ASSERT_EQ(pool->post(a,
                             [last, go = alone.get_future().share(), thread_ended] {
                                 thread_local ThreadEnd end;
                                 end.ended = thread_ended;
                                 go.wait();
                                 last->reset();  // the pool ends in its own job
                             }),
                  Posted::Queued);
        pool.reset();
        alone.set_value();
        // The thread goes back to the pool's state after its job, and ends.
        ASSERT_EQ(thread_ended->get_future().wait_for(10s), std::future_status::ready) << round;
    }
}

TEST(WritePool, ASilentControllerHoldsUpOnlyItsOwnWrite) {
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
    // The first poll's route check lasts six tries of at least half a second each: the write,
    // made while it is under way, waits for it to end.
    device->set_error_try_count(6);
    auto node_id = [&](Tag const& t) {
        return opcua::NodeId(1, device->path() + "." + t.folder_ + "." + t.name());
    };
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort());

    // The write is parked until the poll's exchange with the silent controller, which has
    // answered nothing yet, settles it: seconds, so its client waits longer than the default.
    opcua::ClientConfig patient;
    patient.timeout = std::chrono::seconds(30);
    opcua::Client writer(patient);
    writer.connect(url);
    auto answer = std::async(std::launch::async, [&] {
        return opcua::services::writeAttribute(writer, node_id(*output), opcua::AttributeId::Value,
                                               opcua::DataValue::fromScalar(uint8_t{1}));
    });
    // The write is under way once it is parked on the silent controller, holding no thread of
    // the pool; until then a read of its input could simply come first.
    ASSERT_EQ(root.write_pools_.size(), 1U);
    ASSERT_TRUE(eventually([&] { return line->serial_transmitter()->parked_writes() == 1; }, 20s));
    EXPECT_EQ(root.write_pools_[0]->running(), 0U);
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

// Silent controllers beside the simulator's healthy one on an Ethernet channel: the silent ones on
// the trickler's address, the healthy one on 127.0.0.1, each output published.
struct EthernetPlant {
    explicit EthernetPlant(size_t silent_count, int silent_tries = 3)
        : peers(sim_beside_trickler(1h)) {
        if (!peers.trickler)
            return;
        controllers = std::make_unique<ControllerPort>(peers.trickler->port());
        root.port_ = 0;
        Channel* net = add_channel(root, "Net", Channel::Ethernet);
        for (size_t i = 0; i < silent_count; ++i) {
            Device* d =
                add_device(*net, "Silent" + std::to_string(i), Device::Type::ZGK, is_output);
            d->set_ethernet_name("127.0.0.2");
            d->set_error_try_count(silent_tries);
            silent.push_back(d);
        }
        healthy = add_device(*net, "Healthy", Device::Type::ZGK, is_output);
        healthy->set_ethernet_name("127.0.0.1");
    }
    static bool is_output(Tag const& t) { return t.type_ == Tag::Output && t.variable_ == 0; }
    static opcua::NodeId output_id(Device& d) {
        Tag const* t = find_tag(d, is_output);
        return opcua::NodeId(1, d.path() + "." + t->folder_ + "." + t->name());
    }
    std::string url() const {
        return "opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort());
    }
    // One request writing 1 to the output of each of `devices`, `times` times over.
    static opcua::WriteRequest writes(std::vector<Device*> const& devices, int times) {
        opcua::WriteRequest request;
        for (int i = 0; i < times; ++i)
            for (Device* d : devices)
                request.nodesToWrite.push_back(
                    opcua::WriteValue{output_id(*d),
                                      static_cast<uint32_t>(opcua::AttributeId::Value),
                                      {},
                                      opcua::DataValue::fromScalar(uint8_t{1})});
        return request;
    }

    SimBesideTrickler peers;
    std::unique_ptr<ControllerPort> controllers;
    OpcUAServer root;
    std::vector<Device*> silent;
    Device* healthy = nullptr;
};

// On one Ethernet channel as many silent controllers as leave one thread of the pool, each with a
// queue of writes: the healthy neighbour's write takes no longer than when it is alone, give or
// take a few seconds: behind the queues it would wait tens of seconds.
TEST(WritePool, NeighbourDoesNotWaitBehindSilentControllersQueues) {
    size_t const held = WritePool::kEthernetWorkers - 1;
    EthernetPlant plant(held);
    ASSERT_TRUE(plant.peers.trickler);
    OpcUAServer& root = plant.root;
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();

    opcua::Client client;
    client.connect(plant.url());
    auto timed_write = [&] {
        auto const t0 = Clock::now();
        EXPECT_EQ(opcua::services::writeAttribute(client, EthernetPlant::output_id(*plant.healthy),
                                                  opcua::AttributeId::Value,
                                                  opcua::DataValue::fromScalar(uint8_t{1})),
                  opcua::status::Good);
        return Clock::now() - t0;
    };
    Clock::duration const alone = timed_write();

    // Five writes for each silent controller, in one request whose answer is not awaited here:
    // seconds of tries each.
    opcua::ClientConfig patient;
    patient.timeout = std::chrono::seconds(60);
    opcua::Client flooder(patient);
    flooder.connect(plant.url());
    opcua::WriteRequest const flood = EthernetPlant::writes(plant.silent, 5);
    auto flooded = std::async(std::launch::async, [&] {
        try {
            opcua::services::write(flooder, flood);
        } catch (opcua::BadStatus const&) {
            // The server stops before the controllers could have answered them all.
        }
    });
    // Every silent controller holds a thread of the pool with its first write.
    ASSERT_EQ(root.write_pools_.size(), 1U);
    ASSERT_TRUE(eventually([&] { return root.write_pools_[0]->running() == held; }));

    Clock::duration const beside = timed_write();
    EXPECT_LT(beside, alone + 5s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(beside).count() << " ms";
    EXPECT_EQ(flooded.wait_for(0s), std::future_status::timeout);
    root.stop();
}

// One write to each of many silent controllers of an Ethernet channel at once: the server's
// threads grow by the pool's bound at most, not by a thread per controller, and every write is
// still answered, as no answer.
TEST(WritePool, AnEthernetChannelsWritesRunOnABoundedPool) {
    size_t const controllers = 3 * WritePool::kEthernetWorkers;
    EthernetPlant plant(controllers, 1);
    ASSERT_TRUE(plant.peers.trickler);
    OpcUAServer& root = plant.root;
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    opcua::ClientConfig patient;
    patient.timeout = std::chrono::seconds(120);
    opcua::Client client(patient);
    client.connect(plant.url());
    size_t const before = thread_count();

    opcua::WriteRequest const request = EthernetPlant::writes(plant.silent, 1);
    auto answer =
        std::async(std::launch::async, [&] { return opcua::services::write(client, request); });
    // The writer's own thread is not the server's.
    size_t peak = 0;
    while (answer.wait_for(5ms) != std::future_status::ready)
        peak = std::max(peak, thread_count());
    opcua::WriteResponse const response = answer.get();
    ASSERT_EQ(response.results.size(), controllers);
    for (opcua::StatusCode const& result : response.results)
        EXPECT_EQ(result, opcua::status::BadCommunicationError);
    EXPECT_LE(peak, before + 1 + WritePool::kEthernetWorkers);
    EXPECT_LE(root.write_pools_[0]->threads(), WritePool::kEthernetWorkers);
    root.stop();
}

}  // namespace
}  // namespace ostrel
