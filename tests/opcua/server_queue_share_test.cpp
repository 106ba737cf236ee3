// What sessions make the server hold on their items' behalf, bounded per address as well as in
// total: monitored items (an address holds its share of them at most), values queued for Publish
// (past a session's or an address's budget the oldest give way, marked), and sampling (a session
// without its channel samples nothing). Attackers, clients and newcomers each connect from an
// address of their own on 127.0.0.0/8.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "opcua/address_space.h"
#include "opcua/clock.h"
#include "opcua/monitored_item.h"
#include "opcua/node.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::ClockStepper;
using testing::itemsOnTheClock;
using testing::kCurrentTime;
using testing::ResumedSession;
using testing::RunningServer;
using testing::SessionPeer;

const std::string kClients = "127.0.0.2";
const std::string kAttacker = "127.0.0.3";
const std::string kNewcomer = "127.0.0.4";

// The tests that run past cycles step the server's clock by this: a fifth of the fastest
// sampling interval (items ask 10 ms, revised to 50 ms).
constexpr auto kStep = std::chrono::milliseconds(10);

// A session of `clientUri` has a Publish waiting: the clock may move on for it.
std::function<bool()> publishWaiting(RunningServer& running, const std::string& clientUri) {
    return [&running, clientUri] { return testing::publishWaiting(running.server(), clientUri); };
}

uint32_t subscribe(SessionPeer& peer, double publishingMs = 100) {
    return testing::createSubscription(peer, publishingMs, 10, 600);
}

// `count` items on `node`, by default the server's current time, a value that changes at every
// sample; the codes.
std::vector<StatusCode> monitor(SessionPeer& peer, uint32_t subscription, std::size_t count, uint32_t queueSize = 1,
                                const NodeId& node = kCurrentTime) {
    // Sampling asked at 10 ms, revised to the server's fastest.
    return testing::resultCodes<CreateMonitoredItemsResponse>(
        peer.call(testing::itemsOn(node, subscription, count, 10, queueSize, 1)));
}

// A variable whose value changes at every read until `frozen`.
NodeId addTicker(RunningServer& running, const std::atomic<bool>& frozen) {
    const NodeId ticker(1, "ticker");
    VariableAttributes attributes;
    attributes.value = DataValue(Variant::fromScalar(int32_t{0}));
    running.server().getObjectsNode().addVariable(ticker, "ticker", attributes);
    auto source = std::make_unique<ValueBackendDataSource>();
    source->read = [&frozen, reads = int32_t{0}](const NodeId&, DataValue& value, const NumericRange*, bool) mutable {
        if (!frozen) ++reads;
        value.setValue(Variant::fromScalar(reads));
        return StatusCode();
    };
    running.server().withAddressSpace(
        [&](AddressSpace& space) { space.setDataSource(*space.find(ticker), std::move(source)); });
    return ticker;
}

std::size_t good(const std::vector<StatusCode>& codes) {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), StatusCode(status::Good)));
}

// The values of the data changes in a Publish answer.
std::vector<DataValue> valuesIn(const PublishResponse& response) {
    std::vector<DataValue> values;
    for (const auto& data : response.notificationMessage.notificationData)
        if (const auto* change = data.getDecodedData<DataChangeNotification>())
            for (const auto& n : change->monitoredItems) values.push_back(n.value);
    return values;
}

// The values of the next Publish answer that carries some, within a few keep-alives. With
// `acknowledged`, the Publish requests acknowledge the message it names and name the next.
std::vector<DataValue> nextValues(SessionPeer& peer,
                                  std::optional<SubscriptionAcknowledgement>* acknowledged = nullptr) {
    for (int i = 0; i < 5; ++i) {
        PublishRequest request;
        if (acknowledged && *acknowledged) request.subscriptionAcknowledgements.push_back(**acknowledged);
        DecodedMessage m = peer.call(std::move(request));
        auto* r = m.get<PublishResponse>();
        if (!r) return {};
        auto values = valuesIn(*r);
        if (acknowledged)
            *acknowledged = values.empty() ? std::nullopt
                                           : std::optional(SubscriptionAcknowledgement{
                                                 r->subscriptionId, r->notificationMessage.sequenceNumber});
        if (!values.empty()) return values;
    }
    return {};
}

TEST(ServerQueueShare, OneAddressTakesItsShareOfTheItemsAndANewcomerStillGetsOne) {
    struct Case {
        const char* name;
        std::string newcomer;
        bool attackerLeaves;  // the attacker's sessions holding items lose their connections first
        StatusCode item;
    };
    const Case cases[] = {
        {"from another address", kNewcomer, false, status::Good},
        {"behind the attacker's address", kAttacker, false, status::BadTooManyMonitoredItems},
        {"behind the attacker's address, the holders gone", kAttacker, true, status::Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxMonitoredItems = 400;  // a share of 100
        limits.maxMonitoredItemsPerSession = 25;
        RunningServer running(limits);
        // Twenty sessions of one address each ask for all a session may hold: the first four
        // take the address's share, and hold it while connected.
        std::vector<std::unique_ptr<SessionPeer>> attackers;
        std::size_t held = 0;
        for (int i = 0; i < 20; ++i) {
            attackers.push_back(std::make_unique<SessionPeer>(running.port(), 0, "urn:test:attacker", kAttacker));
            held += good(monitor(*attackers.back(), subscribe(*attackers.back()), 25));
        }
        EXPECT_EQ(held, 100U);
        for (int i = 0; i < 4 && c.attackerLeaves; ++i) EXPECT_TRUE(attackers[i]->raw().hangUp());
        SessionPeer newcomer(running.port(), 0, "urn:test:newcomer", c.newcomer);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(monitor(newcomer, subscribe(newcomer), 1), std::vector<StatusCode>{c.item});
        if (c.item.isBad()) continue;
        // Its value comes, Good, promptly.
        const auto values = nextValues(newcomer);
        ASSERT_FALSE(values.empty());
        EXPECT_TRUE(values[0].getStatus().isGood());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(ServerQueueShare, PastASessionsOrAnAddresssBudgetTheOldestValuesGiveWayMarked) {
    struct Case {
        const char* name;
        std::size_t perSession;
        std::size_t total;  // an address's share: a quarter
    };
    const Case cases[] = {{"the session's budget", 20, 1'000'000}, {"the address's share", 1'000'000, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxQueuedValuesPerSession = c.perSession;
        limits.maxQueuedValues = c.total;
        FakeClock clock;
        RunningServer running(limits, clock);
        SessionPeer client(running.port(), 0, "urn:test:client", kClients);
        // Five items with queues of a hundred, sampled every 50 ms, published every 2 s: each
        // message would carry some 200 values.
        const uint32_t subscription = subscribe(client, 2'000);
        ASSERT_EQ(good(monitor(client, subscription, 5, 100)), 5U);
        ClockStepper stepper(running.server(), clock, kStep, publishWaiting(running, "urn:test:client"));
        bool overflow = false;
        for (int i = 0; i < 3 && !overflow; ++i) {
            const auto values = nextValues(client);
            ASSERT_FALSE(values.empty());
            EXPECT_LE(values.size(), 20U + 5U);  // the budget, and one newest value of each item
            for (const auto& v : values)
                overflow = overflow || (v.getStatus().get() & detail::kOverflowBits) == detail::kOverflowBits;
        }
        EXPECT_TRUE(overflow);
    }
}

bool overflowed(const DataValue& v) {
    return (v.getStatus().get() & detail::kOverflowBits) == detail::kOverflowBits;
}

// A historian's next messages (five items, queues of ten, 250 ms) after the first, which holds
// what was queued before the holders' values went: every value, none marked. It acknowledges
// what it gets, as a historian does: what it has not acknowledged counts in its share and in the
// total.
void expectEveryValue(SessionPeer& historian) {
    std::optional<SubscriptionAcknowledgement> acknowledged;
    std::size_t values = 0, marked = 0;
    for (int i = 0; i < 4; ++i) {
        const auto got = nextValues(historian, &acknowledged);
        ASSERT_FALSE(got.empty());
        if (i == 0) continue;  // what was queued before the holders' values went
        values += got.size();
        marked += static_cast<std::size_t>(std::count_if(got.begin(), got.end(), overflowed));
    }
    EXPECT_EQ(marked, 0U);
    EXPECT_GE(values, 3U * 5U * 3U);  // five items, three messages of 250 ms at 50 ms: 5 each
}

// A historian's messages while `holding`: the values they carry and those marked. Its Publish
// requests come in time and acknowledge what they get.
struct Taken {
    std::size_t values = 0, marked = 0;
};
Taken takeWhile(SessionPeer& historian, const std::atomic<bool>& holding) {
    std::optional<SubscriptionAcknowledgement> acknowledged;
    Taken taken;
    while (holding) {
        const auto got = nextValues(historian, &acknowledged);
        taken.values += got.size();
        taken.marked += static_cast<std::size_t>(std::count_if(got.begin(), got.end(), overflowed));
    }
    return taken;
}

TEST(ServerQueueShare, TwelveItemHoldersAndAHistorian) {
    struct Case {
        const char* name;
        // Its items as the holders' come, its Publish requests all through the cycles in
        // which the holders fill the total and give way, until they fall late.
        bool historianFirst;
    };
    const Case cases[] = {{"the historian comes with the total full", false},
                          {"the historian publishes all through the holders' cycles", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxQueuedValues = 12 * 200;  // twelve holders fill it, each within its share
        FakeClock clock;
        RunningServer running(limits, clock);
        // A historian on another address: queues of ten, its Publish requests in time.
        std::optional<SessionPeer> historian;
        uint32_t subscription = 0;
        const auto historianSubscribes = [&] {
            historian.emplace(running.port(), 0, "urn:test:historian", kNewcomer);
            subscription = subscribe(*historian, 250);
        };
        const auto historianMonitors = [&] { ASSERT_EQ(good(monitor(*historian, subscription, 5, 10)), 5U); };
        // First, its address counts among those sharing the total from the start.
        if (c.historianFirst) historianSubscribes();
        // Twelve addresses, each with items whose queues could hold far more than the total,
        // and no Publish: their values fill the total before their subscriptions fall late.
        std::vector<std::unique_ptr<SessionPeer>> holders;
        const auto holdersCome = [&] {
            for (int a = 0; a < 12; ++a) {
                holders.push_back(std::make_unique<SessionPeer>(running.port(), 0, "urn:test:holder",
                                                                "127.0.5." + std::to_string(a + 1)));
                const uint32_t held = subscribe(*holders.back(), 1'000);
                ASSERT_EQ(good(monitor(*holders.back(), held, 20, 1'000)), 20U);
            }
        };
        holdersCome();
        // With the total full, the historian gets all its values: the holders beyond their
        // fair part of it give way, then their subscriptions, late, hold their newest values
        // only.
        if (c.historianFirst) {
            historianMonitors();
            ASSERT_FALSE(HasFatalFailure());
            std::atomic<bool> holding{true};
            Taken taken;
            std::thread publishing([&] { taken = takeWhile(*historian, holding); });
            {
                // Past the holders' falling late (three cycles of 1 s without a Publish), the
                // clock stepped as the historian's Publish requests come.
                const auto start = clock.now();
                ClockStepper stepper(running.server(), clock, kStep, publishWaiting(running, "urn:test:historian"));
                EXPECT_TRUE(eventually([&] { return clock.now() - start >= std::chrono::seconds(4); },
                                       std::chrono::seconds(60)));
                holding = false;
                publishing.join();
            }
            EXPECT_EQ(taken.marked, 0U);
            EXPECT_GE(taken.values, 5U * 4U * 5U);  // five items at 50 ms: 20 a second each
        } else {
            testing::stepServerBy(running.server(), clock, std::chrono::seconds(1), kStep);
            historianSubscribes();
            historianMonitors();
            ClockStepper stepper(running.server(), clock, kStep, publishWaiting(running, "urn:test:historian"));
            if (!HasFatalFailure()) expectEveryValue(*historian);
        }
    }
}

// Holders whose subscriptions fell late fill the total: they give way first, the one late longest
// first and only as many as make room, each item keeping its newest value only (marked); a
// historian that comes then gets every value it asks for.
TEST(ServerQueueShare, LateSubscriptionsGiveTheirValuesBackFirst) {
    ServerConfig::Limits limits;
    limits.maxQueuedValues = 4 * 200;  // four holders at their shares fill it
    FakeClock clock;
    RunningServer running(limits, clock);
    // The holders' node stops changing once they are at their shares: let go by their Publish
    // requests at the end, one after another, they take no new values that would fill the total
    // again before the others' come.
    std::atomic<bool> frozen{false};
    const NodeId ticker = addTicker(running, frozen);
    constexpr std::size_t kItems = 50;  // 1,000 values a second a holder: its share within 0.25 s
    std::vector<std::unique_ptr<SessionPeer>> holders;
    for (int a = 0; a < 4; ++a) {
        holders.push_back(
            std::make_unique<SessionPeer>(running.port(), 0, "urn:test:holder", "127.0.6." + std::to_string(a + 1)));
        const uint32_t subscription = subscribe(*holders.back(), 1'000);
        ASSERT_EQ(good(monitor(*holders.back(), subscription, kItems, 1'000, ticker)), kItems);
    }
    // Late after three cycles of 1 s without a Publish, which no client can see: five. The
    // cycles are long beside the holders' filling of the total (0.25 s each), so that every
    // holder is at its share before the first falls late.
    testing::stepServerBy(running.server(), clock, std::chrono::milliseconds(1'500), kStep);
    frozen = true;
    testing::stepServerBy(running.server(), clock, std::chrono::milliseconds(3'500), kStep);
    SessionPeer historian(running.port(), 0, "urn:test:historian", kNewcomer);
    const uint32_t subscription = subscribe(historian, 250);
    ASSERT_EQ(good(monitor(historian, subscription, 5, 10)), 5U);
    {
        ClockStepper stepper(running.server(), clock, kStep, publishWaiting(running, "urn:test:historian"));
        expectEveryValue(historian);
    }
    // The holders' Publish: one gave its values back, an item its newest only, marked; the
    // others kept theirs (four an item, the first of each marked where the queue was held).
    std::vector<std::size_t> sizes;
    for (auto& holder : holders) {
        const auto got = nextValues(*holder);
        sizes.push_back(got.size());
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(got.begin(), got.end(), overflowed)), kItems);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kItems, 4 * kItems, 4 * kItems, 4 * kItems}));
}

TEST(ServerQueueShare, ASessionWithoutItsChannelGivesItsValuesBackAtOnce) {
    ServerConfig::Limits limits;
    limits.maxQueuedValues = 400;  // a share of 100
    FakeClock clock;
    RunningServer running(limits, clock);
    auto leaving = std::make_unique<SessionPeer>(running.port(), 0, "urn:test:leaving", kAttacker);
    ASSERT_EQ(good(monitor(*leaving, subscribe(*leaving, 60'000), 10, 100)), 10U);
    // Its client goes with a queue full: the values are its address's to use again at once.
    testing::stepServerBy(running.server(), clock, std::chrono::milliseconds(800), kStep);
    ASSERT_TRUE(leaving->raw().hangUp());
    SessionPeer again(running.port(), 0, "urn:test:again", kAttacker);
    const uint32_t subscription = subscribe(again, 1'000);
    ASSERT_EQ(good(monitor(again, subscription, 5, 100)), 5U);
    ClockStepper stepper(running.server(), clock, kStep, publishWaiting(running, "urn:test:again"));
    const auto got = nextValues(again);
    EXPECT_GE(got.size(), 5U * 10U);  // a second's values at 50 ms, with room in the share
    EXPECT_EQ(std::count_if(got.begin(), got.end(), overflowed), 0);
}

TEST(ServerQueueShare, AnItemSamplesNoFasterThanItsNodesSourceBringsValues) {
    RunningServer running;
    const NodeId polled(1, "polled");
    VariableAttributes attributes;
    attributes.value = DataValue(Variant::fromScalar(int32_t{1}));
    attributes.minimumSamplingInterval = 500;  // the poll period of the tag's channel
    running.server().getObjectsNode().addVariable(polled, "polled", attributes);
    SessionPeer client(running.port(), 0, "urn:test:client", kClients);
    const uint32_t subscription = subscribe(client);
    struct Case {
        NodeId node;
        double asked, revised;
    };
    const Case cases[] = {{polled, 100, 500}, {polled, 1'000, 1'000}, {kCurrentTime, 100, 100}};
    for (const auto& c : cases) {
        CreateMonitoredItemsRequest request = itemsOnTheClock(subscription, 1, c.asked);
        request.itemsToCreate[0].itemToMonitor.nodeId = c.node;
        DecodedMessage m = client.call(request);
        auto* created = m.get<CreateMonitoredItemsResponse>();
        ASSERT_NE(created, nullptr);
        ASSERT_EQ(created->results.size(), 1U);
        EXPECT_EQ(created->results[0].revisedSamplingInterval, c.revised) << c.asked;
    }
}

TEST(ServerQueueShare, ASessionWithoutItsChannelSamplesNothingUntilTakenUpAgain) {
    RunningServer running;
    auto samples = [&] {
        std::size_t groups = 0;
        running.server().withAddressSpace([&](AddressSpace& space) { groups = space.sampler().groupCount(); });
        return groups;
    };
    SessionPeer client(running.port(), 0, "urn:test:client", kClients);
    ASSERT_EQ(good(monitor(client, subscribe(client), 3, 10)), 3U);
    ASSERT_FALSE(nextValues(client).empty());
    EXPECT_EQ(samples(), 1U);
    ASSERT_TRUE(client.raw().hangUp());
    EXPECT_TRUE(eventually([&] { return samples() == 0; }, std::chrono::seconds(5)));
    // Its client comes back to it: the items sample again, and their values come.
    ResumedSession back(running.port(), client.token(), kClients);
    ASSERT_TRUE(back.activated);
    bool values = false;
    for (int i = 0; i < 5 && !values; ++i) {
        DecodedMessage m = back.call(PublishRequest());
        auto* r = m.get<PublishResponse>();
        ASSERT_NE(r, nullptr);
        values = !valuesIn(*r).empty();
    }
    EXPECT_TRUE(values);
    EXPECT_EQ(samples(), 1U);
}

}  // namespace
}  // namespace opcua
