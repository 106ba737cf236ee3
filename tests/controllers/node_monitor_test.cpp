// The route monitor with scripted routes and a hand-moved clock: which route is current, which
// checks run, and that nothing a check does escapes it.

#include "controllers/ostrel300/node_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "line300.h"

namespace {

using namespace std::chrono_literals;
using ostrel::NodeMonitor;
using Clock = std::chrono::steady_clock;

// One route: its answer to the version request, optionally held back until opened.
struct Route {
    Route() : tx(std::make_shared<ScriptedTransmitter>()) {
        tx->set_script([this](Bytes const&) { return answer(); });
    }
    std::optional<Bytes> answer() {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait_for(lock, 10s, [this] { return open; });
        ++answered;
        if (throws)
            throw std::runtime_error("line broke");
        return reply;
    }
    void set(std::optional<Bytes> r, bool held = false) {
        std::lock_guard<std::mutex> lock(mutex);
        reply = std::move(r);
        open = !held;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    std::shared_ptr<ScriptedTransmitter> tx;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
    bool throws = false;
    int answered = 0;
    std::optional<Bytes> reply = version300();
};

// Counts the checks it starts, by route index, and can refuse to start them.
class Monitor : public NodeMonitor {
public:
    using NodeMonitor::NodeMonitor;
    std::vector<int> launched;
    bool refuse = false;

protected:
    std::future<CheckResult> launch(NodeState* node) override {
        if (refuse)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        launched.push_back(node->config.index);
        return NodeMonitor::launch(node);
    }
};

struct MonitorFixture {
    explicit MonitorFixture(int reserves) : routes(static_cast<size_t>(reserves) + 1) {
        channel.add_child(device);  // the channel runs the checks' exchanges, as in a start
        device->set_error_try_count(1);
        std::vector<NodeMonitor::NodeConfig> configs;
        for (size_t i = 0; i < routes.size(); ++i)
            configs.push_back(
                {routes[i].tx.get(), static_cast<uint8_t>(i + 1), static_cast<int>(i)});
        monitor = std::make_unique<Monitor>(device, configs, [this] { return now; });
    }
    // Pings until `done` holds, within a bound; the checks run on their own threads.
    template <class Pred>
    bool ping_until(Pred done) {
        auto const deadline = Clock::now() + 10s;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            monitor->ping();
            std::this_thread::yield();
        }
        return true;
    }

    ostrel::Channel channel{ostrel::Channel::Ethernet, ""};
    ostrel::Ostrel300* device = new ostrel::Ostrel300;  // owned by the channel
    std::vector<Route> routes;
    Clock::time_point now = Clock::time_point(1h);
    std::unique_ptr<Monitor> monitor;
};

TEST(NodeMonitor, SingleRouteStartsNoThread) {
    MonitorFixture f(0);
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->current_node(), 0);
    f.routes[0].set(std::nullopt);
    EXPECT_FALSE(f.monitor->ping());
    f.routes[0].set(version300());
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->current_node(), 0);
    EXPECT_TRUE(f.monitor->launched.empty());
    EXPECT_EQ(f.routes[0].answered, 3);

    Monitor none(nullptr, {{f.routes[0].tx.get(), 1, 0}});
    EXPECT_FALSE(none.ping());
    EXPECT_EQ(none.current_node(), -1);
}

TEST(NodeMonitor, MainRouteAnsweringCostsOneExchange) {
    MonitorFixture f(3);
    for (int i = 0; i < 5; ++i) {
        f.now += 20s;
        EXPECT_TRUE(f.monitor->ping());
    }
    EXPECT_EQ(f.routes[0].answered, 5);
    EXPECT_EQ(f.routes[1].answered + f.routes[2].answered + f.routes[3].answered, 0);
    EXPECT_TRUE(f.monitor->launched.empty());
}

TEST(NodeMonitor, FailoverTakesFirstAnswerThenPrefersLowerIndex) {
    MonitorFixture f(2);
    f.routes[0].set(std::nullopt);
    f.routes[1].set(version300(), true);  // answers only when released
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->current_node(), 2);
    EXPECT_EQ(f.monitor->launched, (std::vector<int>{1, 2}));
    f.routes[1].release();
    // A success that lands between a ping's collection and its clean-up is dropped unread; the
    // next batch, due after 10 s on a reserve route, then finds the route again.
    EXPECT_TRUE(f.ping_until([&] {
        if (f.monitor->pending_checks() == 0)
            f.now += 11s;
        return f.monitor->current_node() == 1;
    }));
    EXPECT_EQ(f.monitor->launched[0], 1);
    EXPECT_EQ(f.monitor->launched[1], 2);
}

TEST(NodeMonitor, AnsweringRouteIsNotLeftForAHigherIndex) {
    MonitorFixture f(2);
    f.routes[0].set(std::nullopt);
    f.routes[2].set(version300(), true);
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->current_node(), 1);
    f.routes[2].release();
    EXPECT_TRUE(f.ping_until([&] { return f.monitor->pending_checks() == 0; }));
    EXPECT_EQ(f.monitor->current_node(), 1);
}

TEST(NodeMonitor, ReturnsToMainRouteAfterTenSeconds) {
    MonitorFixture f(2);
    f.routes[0].set(std::nullopt);
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->current_node(), 1);
    ASSERT_TRUE(f.ping_until([&] { return f.monitor->pending_checks() == 0; }));
    Clock::time_point const batch = f.now;
    f.routes[0].set(version300());
    for (auto at : {1s, 5s, 9s}) {
        f.now = batch + at;
        EXPECT_TRUE(f.monitor->ping());
    }
    f.now = batch + NodeMonitor::kRecheckAfter;  // not more than 10 s yet
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->launched, (std::vector<int>{1, 2}));
    f.now += 1ns;
    EXPECT_TRUE(f.ping_until([&] {
        if (f.monitor->pending_checks() == 0)
            f.now += 11s;  // a success dropped by a clean-up is found by the next batch
        return f.monitor->current_node() == 0;
    }));
    // Only the routes ahead of the reserve route were checked.
    ASSERT_GE(f.monitor->launched.size(), 3u);
    for (size_t i = 2; i < f.monitor->launched.size(); ++i)
        EXPECT_EQ(f.monitor->launched[i], 0);
    size_t const launched = f.monitor->launched.size();
    f.now += 1h;
    EXPECT_TRUE(f.monitor->ping());
    EXPECT_EQ(f.monitor->launched.size(), launched);
}

TEST(NodeMonitor, FailedChecksNeverEscape) {
    struct Case {
        char const* name;
        std::optional<Bytes> reply;
        bool throws;
        bool refuse;
    } const cases[] = {
        {"no answer", std::nullopt, false, false},
        {"another model", Bytes{'X', 0, 0, 'A'}, false, false},
        {"throws", version300(), true, false},
        {"no thread", version300(), false, true},
    };
    for (auto const& c : cases) {
        MonitorFixture f(1);
        f.routes[0].set(std::nullopt);
        f.routes[1].set(c.reply);
        f.routes[1].throws = c.throws;
        f.monitor->refuse = c.refuse;
        bool ok = true;
        EXPECT_NO_THROW(ok = f.monitor->ping()) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(f.monitor->current_node(), 0) << c.name;
        EXPECT_EQ(f.monitor->pending_checks(), 0u) << c.name;
        // Polling goes on: once the route answers properly it is taken.
        f.routes[1].set(version300());
        f.routes[1].throws = false;
        f.monitor->refuse = false;
        EXPECT_TRUE(f.monitor->ping()) << c.name;
        EXPECT_EQ(f.monitor->current_node(), 1) << c.name;
    }
    MonitorFixture f(0);
    f.routes[0].throws = true;
    EXPECT_FALSE(f.monitor->ping());
}

TEST(NodeMonitor, DestructionWaitsForPendingChecks) {
    MonitorFixture f(2);
    f.routes[0].set(std::nullopt);
    f.routes[1].set(version300(), true);
    ASSERT_TRUE(f.monitor->ping());
    ASSERT_EQ(f.monitor->pending_checks(), 1u);
    std::atomic<int> seq{0};
    int destroyed_at = 0;
    std::thread destroy([&] {
        f.monitor.reset();
        destroyed_at = ++seq;
    });
    int answered_at = 0;
    {
        std::lock_guard<std::mutex> lock(f.routes[1].mutex);
        answered_at = ++seq;  // the check can only finish after this
        f.routes[1].open = true;
    }
    f.routes[1].opened.notify_all();
    destroy.join();
    EXPECT_LT(answered_at, destroyed_at);
    EXPECT_EQ(f.routes[1].answered, 1);
}

TEST(NodeMonitor, ControllerOnThirdReserveRoute) {
    Line300 f;
    std::vector<std::shared_ptr<ScriptedTransmitter>> reserves;
    std::vector<std::shared_ptr<ostrel::Transmitter>> list;
    auto settings = f.device->route_settings();
    for (int i = 0; i < 3; ++i) {
        reserves.push_back(std::make_shared<ScriptedTransmitter>());
        list.push_back(reserves.back());
        settings.reserves[i].address = static_cast<uint8_t>(20 + i);
    }
    f.channel.set_reserve_transmitters(f.device, std::move(list));
    settings.is_reserve = true;
    f.device->set_route_settings(settings);
    f.silent = true;
    reserves[2]->set_script([&f](Bytes const& r) {
        f.silent = false;
        auto a = f.answer(r);
        f.silent = true;
        return a;
    });
    f.activate(1, 1, 1);
    f.start();
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 0u);
    ostrel::DeviceRoute::State const route = f.device->route();
    EXPECT_TRUE(route.use_reserve);
    EXPECT_EQ(route.current_reserve, 2);
    std::vector<Bytes> const sent = reserves[2]->requests();
    ASSERT_GT(sent.size(), 3u);
    for (Bytes const& r : sent)
        EXPECT_EQ(r[0], 22);
    EXPECT_EQ(f.find(5, 6, 1)->value_.getValue().getScalar<uint8_t>(), 4);  // CUR-CHAN-NUM
    EXPECT_EQ(f.find(5, 3, 1)->value_.getValue().getScalar<uint8_t>(), 3);  // DUB-STATUS
    EXPECT_EQ(f.find(1, 1, 1)->value_.getStatus().get(), 0u);
    f.device->Stop();
}

}  // namespace
