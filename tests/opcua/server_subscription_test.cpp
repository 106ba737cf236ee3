// Monitored items and subscriptions on their own: sampling, the change trigger, queue
// overflow, keep-alive, lifetime, MoreNotifications and the retransmission queue.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/clock.h"
#include "opcua/monitored_item.h"
#include "opcua/subscription.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

class FakeSink : public detail::PublishSink {
public:
    bool hasPublishRequest() const override { return requests > 0; }
    void publish(uint32_t, NotificationMessage message, bool more, std::vector<uint32_t> available) override {
        --requests;
        messages.push_back(std::move(message));
        moreFlags.push_back(more);
        lastAvailable = std::move(available);
    }
    std::vector<MonitoredItemNotification> values(std::size_t index) const {
        const auto& data = messages.at(index).notificationData;
        if (data.empty()) return {};
        return data.at(0).getDecodedData<DataChangeNotification>()->monitoredItems;
    }

    int requests = 0;
    std::vector<NotificationMessage> messages;
    std::vector<bool> moreFlags;
    std::vector<uint32_t> lastAvailable;
};

class SubscriptionTest : public ::testing::Test {
protected:
    SubscriptionTest() {
        for (int i = 0; i < 3; ++i) {
            auto node = std::make_unique<VariableNode>();
            node->setNodeId(NodeId(1, static_cast<uint32_t>(i + 1)));
            node->browseName = QualifiedName(1, "v");
            node->dataType = NodeId(ua::DataTypeId::Float);
            auto source = std::make_unique<ValueBackendDataSource>();
            source->read = [this, i](const NodeId&, DataValue& dv, const NumericRange*, bool) {
                if (i == 0 && newValueEveryRead) set(0, ++reads);
                dv = values[i];
                return StatusCode(status::Good);
            };
            node->setDataSource(std::move(source));
            space.addNode(std::move(node), NodeId(ua::ObjectId::ObjectsFolder),
                          NodeId(ua::ReferenceTypeId::HasComponent), NodeId(ua::VariableTypeId::BaseDataVariableType));
            values[i] = DataValue::fromScalar(0.0F);
        }
    }

    MonitoredItemCreateRequest request(uint32_t node, uint32_t handle) const {
        MonitoredItemCreateRequest r;
        r.itemToMonitor.nodeId = NodeId(1, node);
        r.itemToMonitor.attributeId = 13;
        r.monitoringMode = MonitoringMode::Reporting;
        r.requestedParameters.clientHandle = handle;
        return r;
    }

    std::unique_ptr<detail::MonitoredItem> makeItem(uint32_t node, uint32_t queueSize = 1, bool discardOldest = true,
                                                    DataChangeTrigger trigger = DataChangeTrigger::StatusValue) {
        auto item = std::make_unique<detail::MonitoredItem>(node, request(node, node * 10), TimestampsToReturn::Both,
                                                            NumericRange());
        item->setParameters(0, queueSize, discardOldest, trigger, TimestampsToReturn::Both);
        return item;
    }

    void set(int i, float v, StatusCode s = status::Good) {
        values[i] = DataValue::fromScalar(v);
        values[i].setStatus(s);
    }

    AddressSpace space;
    DataValue values[3];
    bool newValueEveryRead = false;  // node 1 then counts its reads: 1, 2, 3...
    float reads = 0;
};

TEST_F(SubscriptionTest, ItemQueuesInitialValueThenOnlyChangesByTrigger) {
    struct Step {
        float value;
        StatusCode status;
        std::size_t queuedStatusValue, queuedStatusOnly;
    };
    auto byValue = makeItem(1);
    auto byStatus = makeItem(1, 1, true, DataChangeTrigger::Status);
    const Step steps[] = {
        {0.0F, status::Good, 1, 1},              // initial value
        {0.0F, status::Good, 0, 0},              // unchanged
        {1.0F, status::Good, 1, 0},              // value change
        {1.0F, status::BadSensorFailure, 1, 1},  // status-only change
    };
    double now = 0;
    for (const auto& step : steps) {
        set(0, step.value, step.status);
        byValue->sample(space, now);
        byStatus->sample(space, now);
        now += 1;
        std::vector<MonitoredItemNotification> a, b;
        byValue->takeNotifications(100, a);
        byStatus->takeNotifications(100, b);
        EXPECT_EQ(a.size(), step.queuedStatusValue) << step.value;
        EXPECT_EQ(b.size(), step.queuedStatusOnly) << step.value;
        if (!a.empty()) {
            EXPECT_EQ(a[0].clientHandle, 10U);
        }
    }
}

// A modified interval counts from the last sample, in both directions.
TEST_F(SubscriptionTest, ModifiedSamplingIntervalCountsFromTheLastSample) {
    struct Case {
        double from, to, sampledAt, notSampledAt;
    } const cases[] = {
        {60'000, 100, 100, 50},    // faster: no waiting out the minute
        {100, 1'000, 1'000, 500},  // slower: the old interval no longer applies
    };
    for (const Case& c : cases) {
        auto item = makeItem(1);
        item->setParameters(c.from, 1, true, DataChangeTrigger::StatusValue, TimestampsToReturn::Both);
        item->sample(space, 0);  // the initial value
        std::vector<MonitoredItemNotification> out;
        item->takeNotifications(10, out);
        item->setParameters(c.to, 1, true, DataChangeTrigger::StatusValue, TimestampsToReturn::Both);
        set(0, static_cast<float>(c.to));
        item->sample(space, c.notSampledAt);
        item->takeNotifications(10, out);
        EXPECT_EQ(out.size(), 1U) << c.from << " -> " << c.to << " sampled early";
        item->sample(space, c.sampledAt);
        item->takeNotifications(10, out);
        EXPECT_EQ(out.size(), 2U) << c.from << " -> " << c.to;
    }
}

TEST_F(SubscriptionTest, FullQueueDropsOneValueAndMarksOverflow) {
    for (const bool discardOldest : {true, false}) {
        auto item = makeItem(1, 3, discardOldest);
        for (int i = 0; i < 5; ++i) {
            set(0, static_cast<float>(i));
            item->sample(space, i);
        }
        std::vector<MonitoredItemNotification> out;
        item->takeNotifications(100, out);
        ASSERT_EQ(out.size(), 3U);
        std::vector<float> got;
        for (auto& n : out) got.push_back(n.value.getValue().getScalarCopy<float>());
        const uint32_t overflowAt = discardOldest ? 0 : 2;
        EXPECT_EQ(got, discardOldest ? (std::vector<float>{2, 3, 4}) : (std::vector<float>{0, 1, 4}));
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ((out[i].value.getStatus().get() & detail::kOverflowBits) == detail::kOverflowBits,
                      i == overflowAt)
                << discardOldest << " " << i;
    }
}

TEST_F(SubscriptionTest, KeepAliveLifetimeAndMoreNotifications) {
    detail::Subscription::Settings settings;
    settings.maxKeepAliveCount = 3;
    settings.lifetimeCount = 9;
    settings.maxNotificationsPerPublish = 2;
    detail::Subscription sub(7, settings, 10);
    FakeSink sink;
    sub.items().emplace(1, makeItem(1));
    sub.items().emplace(2, makeItem(2));
    sub.items().emplace(3, makeItem(3));

    // Three initial values, two per message: the first carries MoreNotifications.
    sink.requests = 1;
    ASSERT_TRUE(sub.tick(space, 0, sink));
    ASSERT_EQ(sink.messages.size(), 1U);
    EXPECT_EQ(sink.values(0).size(), 2U);
    EXPECT_TRUE(sink.moreFlags[0]);
    EXPECT_TRUE(sub.isLate());
    sink.requests = 1;
    sub.onPublishRequest(sink);
    ASSERT_EQ(sink.messages.size(), 2U);
    EXPECT_EQ(sink.values(1).size(), 1U);
    EXPECT_FALSE(sink.moreFlags[1]);
    EXPECT_EQ(sink.messages[1].sequenceNumber, 2U);
    EXPECT_EQ(sink.lastAvailable, (std::vector<uint32_t>{1, 2}));

    // Nothing changes: a keep-alive every third cycle, naming the next sequence number.
    sink.requests = 1;
    for (double t = 1; t <= 3; ++t) ASSERT_TRUE(sub.tick(space, t, sink));
    ASSERT_EQ(sink.messages.size(), 3U);
    EXPECT_TRUE(sink.messages[2].notificationData.empty());
    EXPECT_EQ(sink.messages[2].sequenceNumber, 3U);

    // Acknowledged messages leave the retransmission queue.
    EXPECT_EQ(sub.acknowledge(1), status::Good);
    EXPECT_EQ(sub.acknowledge(1), status::BadSequenceNumberUnknown);
    EXPECT_EQ(sub.find(1), nullptr);
    ASSERT_NE(sub.find(2), nullptr);

    // No Publish requests: the lifetime runs out.
    int cycles = 0;
    while (sub.tick(space, 10 + cycles, sink) && cycles < 100) ++cycles;
    EXPECT_LT(cycles, 100);
    EXPECT_GE(cycles, 9);
}

// An item deleted while its values wait for a Publish request takes them along; the others
// keep their order.
TEST_F(SubscriptionTest, ItemDeletedWithValuesQueuedLeavesTheOthersInOrder) {
    struct Case {
        const char* name;
        uint32_t deleted;
        std::vector<uint32_t> handles;
    };
    const Case cases[] = {
        {"first", 1, {20, 30}},
        {"middle", 2, {10, 30}},
        {"last", 3, {10, 20}},
    };
    for (const Case& c : cases) {
        detail::Subscription sub(7, {}, 10);
        FakeSink sink;
        for (uint32_t id = 1; id <= 3; ++id) sub.items().emplace(id, makeItem(id));
        ASSERT_TRUE(sub.tick(space, 0, sink));  // no request queued: the initial values wait
        ASSERT_TRUE(sub.isLate()) << c.name;
        sub.items().erase(c.deleted);
        sink.requests = 1;
        sub.onPublishRequest(sink);
        ASSERT_EQ(sink.messages.size(), 1U) << c.name;
        std::vector<uint32_t> handles;
        for (const auto& n : sink.values(0)) handles.push_back(n.clientHandle);
        EXPECT_EQ(handles, c.handles) << c.name;
        EXPECT_FALSE(sink.moreFlags[0]) << c.name;
    }
}

TEST_F(SubscriptionTest, DisabledPublishingSendsKeepAlivesOnly) {
    detail::Subscription::Settings settings;
    settings.maxKeepAliveCount = 1;
    settings.publishingEnabled = false;
    detail::Subscription sub(1, settings, 10);
    FakeSink sink;
    sub.items().emplace(1, makeItem(1));
    sink.requests = 2;
    sub.tick(space, 0, sink);
    sub.tick(space, 1, sink);
    ASSERT_EQ(sink.messages.size(), 2U);
    for (const auto& m : sink.messages) EXPECT_TRUE(m.notificationData.empty());
    sub.setPublishingEnabled(true);
    sink.requests = 1;
    sub.tick(space, 2, sink);
    ASSERT_EQ(sink.messages.size(), 3U);
    EXPECT_EQ(sink.values(2).size(), 1U);  // the value sampled while disabled
}

TEST_F(SubscriptionTest, ItemSamplingFasterThanPublishingQueuesSeveralValuesPerMessage) {
    boost::asio::io_context io;  // with the timers, outlives the subscription's timer
    FakeClock clock;
    detail::Timers timers(io, clock);
    timers.start();
    detail::Subscription::Settings settings;
    settings.publishingInterval = 100;
    detail::Subscription sub(1, settings, 10);
    // A queue far longer than the samples of one publishing interval: none is discarded.
    auto item = makeItem(1, 1000);
    item->setParameters(10, 1000, true, DataChangeTrigger::StatusValue, TimestampsToReturn::Both);
    sub.items().emplace(1, std::move(item));
    FakeSink sink;
    sink.requests = 1000;

    // Every read of the node gives a new value, so each sample queues one.
    newValueEveryRead = true;
    const auto start = clock.now();
    const auto nowMs = [&] { return std::chrono::duration<double, std::milli>(clock.now() - start).count(); };
    sub.startTimer(
        timers, [&] { sub.tick(space, nowMs(), sink); }, [&] { sub.sample(space, nowMs()); });
    const auto several = [&] {
        for (std::size_t m = 0; m < sink.messages.size(); ++m)
            if (sink.values(m).size() >= 3) return true;
        return false;
    };
    // Each step of the clock a turn of the loop, which runs what fell due (a publishing cycle
    // passes at once): a second of the clock at most.
    for (int step = 0; step < 100 && !several(); ++step) {
        clock.advance(std::chrono::milliseconds(10));
        io.restart();
        io.poll();
    }
    ASSERT_TRUE(several());

    // Oldest first, no value lost between two messages.
    std::vector<float> got;
    for (std::size_t m = 0; m < sink.messages.size(); ++m)
        for (const auto& n : sink.values(m)) got.push_back(n.value.getValue().getScalarCopy<float>());
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1) << i;
}

// Past a budget, anywhere up the chain, an item that holds values drops its oldest for each new
// one with the overflow bit; one that holds none still queues its value. The server's total binds
// an address only beyond its fair part, and is asked for room whenever it is passed.
TEST_F(SubscriptionTest, QueuesPastTheirBudgetKeepWhatTheyHoldAndMarkOverflow) {
    struct Case {
        const char* name;
        std::size_t session, address, total;
        std::size_t held;  // of four items with a queue of ten each, after ten new values each
        std::size_t fairPart = 0;
        bool roomAsked = false;
    };
    const std::size_t any = detail::QueueBudget::kUnbounded;
    const Case cases[] = {
        {"within every budget", any, any, any, 40},
        {"the session's", 6, any, any, 6},
        {"the address's", any, 6, 100, 6},
        {"the server's", 50, 50, 6, 6, 0, true},
        {"fewer than the items", 2, any, any, 4},
        {"the server's, the address within its fair part", 50, 50, 6, 40, 40, true},
        {"the server's, the address past its fair part", 50, 50, 6, 8, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        detail::QueueBudget total(c.total), address(c.address), session(c.session);
        total.bindOnlyBeyond(c.fairPart);
        bool roomAsked = false;
        total.whenFull([&] { roomAsked = true; });
        address.countIn(&total);
        session.countIn(&address);
        {
            detail::Subscription sub(1, {}, 10);
            sub.queued().countIn(&session);
            std::vector<std::unique_ptr<detail::MonitoredItem>> items;
            for (int i = 0; i < 4; ++i) {
                items.push_back(makeItem(1, 10));
                items.back()->countIn(&sub.queued());
            }
            newValueEveryRead = true;
            for (double t = 0; t < 10; ++t)
                for (auto& item : items) item->sample(space, t);
            EXPECT_EQ(total.used(), c.held);
            EXPECT_EQ(session.used(), c.held);
            EXPECT_EQ(roomAsked, c.roomAsked);
            std::size_t taken = 0;
            for (auto& item : items) {
                std::vector<MonitoredItemNotification> out;
                item->takeNotifications(100, out);
                ASSERT_FALSE(out.empty());
                taken += out.size();
                // The newest value is there; a gap before it is marked.
                EXPECT_EQ((out[0].value.getStatus().get() & detail::kOverflowBits) == detail::kOverflowBits,
                          c.held < 40);
            }
            EXPECT_EQ(taken, c.held);
            EXPECT_EQ(total.used(), 0U);
            // Values left queued go back with their items.
            for (auto& item : items) item->sample(space, 20);
            EXPECT_EQ(total.used(), 4U);
        }
        EXPECT_EQ(total.used(), 0U);
    }
}

// Messages a client has not acknowledged count in the budget too: past it the oldest go, and
// what acknowledging gives back is counted out.
TEST_F(SubscriptionTest, UnacknowledgedMessagesPastTheBudgetGiveWayOldestFirst) {
    detail::QueueBudget session(6);
    detail::Subscription sub(1, {}, 100);
    sub.queued().countIn(&session);
    for (uint32_t id = 1; id <= 2; ++id) {
        auto item = makeItem(1);
        item->countIn(&sub.queued());
        sub.items().emplace(id, std::move(item));
    }
    FakeSink sink;
    newValueEveryRead = true;
    for (double t = 0; t < 10; ++t) {
        sink.requests = 1;
        ASSERT_TRUE(sub.tick(space, t, sink));
    }
    ASSERT_EQ(sink.messages.size(), 10U);
    EXPECT_EQ(sink.values(9).size(), 2U);
    // Two messages of two values each are kept: a third would fill the budget.
    EXPECT_EQ(sink.lastAvailable, (std::vector<uint32_t>{9, 10}));
    EXPECT_EQ(session.used(), 4U);
    EXPECT_EQ(sub.acknowledge(8), status::BadSequenceNumberUnknown);
    EXPECT_EQ(sub.acknowledge(9), status::Good);
    EXPECT_EQ(session.used(), 2U);
}

// A subscription late a few cycles holds its queues until a Publish request comes, and its
// lifetime still runs out when none does.
TEST_F(SubscriptionTest, ALateSubscriptionHoldsItsQueuesUntilAPublishRequestComes) {
    detail::Subscription::Settings settings;
    settings.lifetimeCount = 30;
    detail::Subscription sub(1, settings, 10);
    auto item = makeItem(1, 100);
    item->countIn(&sub.queued());
    sub.items().emplace(1, std::move(item));
    FakeSink sink;
    newValueEveryRead = true;
    double t = 0;
    for (; t < 10; ++t) ASSERT_TRUE(sub.tick(space, t, sink));
    EXPECT_EQ(sub.queued().used(), detail::Subscription::kLateCyclesToHold);
    sink.requests = 1;
    sub.onPublishRequest(sink);
    ASSERT_EQ(sink.messages.size(), 1U);
    const auto values = sink.values(0);
    ASSERT_EQ(values.size(), detail::Subscription::kLateCyclesToHold);
    EXPECT_EQ(values.front().value.getStatus().get() & detail::kOverflowBits, detail::kOverflowBits);
    EXPECT_EQ(values.back().value.getValue().getScalarCopy<float>(), 10.0F);  // the newest
    // Answered (and acknowledged), it queues again: four cycles, four values, none dropped.
    EXPECT_EQ(sub.acknowledge(sink.messages[0].sequenceNumber), status::Good);
    for (int i = 0; i < 4; ++i) sub.items().begin()->second->sample(space, ++t);
    EXPECT_EQ(sub.queued().used(), 4U);
    int cycles = 0;
    while (sub.tick(space, ++t, sink) && cycles < 100) ++cycles;
    EXPECT_EQ(cycles, 29);
}

// A paused subscription's items leave their samples: nothing is read or queued until it goes on,
// and then the current value comes.
TEST_F(SubscriptionTest, APausedSubscriptionSamplesNothingUntilItGoesOn) {
    detail::Subscription::Settings settings;
    settings.maxKeepAliveCount = 100;
    detail::Subscription sub(1, settings, 10);
    sub.items().emplace(1, makeItem(1));
    FakeSink sink;
    sink.requests = 1;
    ASSERT_TRUE(sub.tick(space, 0, sink));
    ASSERT_EQ(sink.messages.size(), 1U);  // the initial value
    sub.pause();
    EXPECT_EQ(space.sampler().groupCount(), 0U);
    newValueEveryRead = true;
    for (double t = 1; t < 5; ++t) ASSERT_TRUE(sub.tick(space, t, sink));
    EXPECT_EQ(reads, 0.0F);
    EXPECT_FALSE(sub.items().begin()->second->hasNotifications());
    sub.resume();
    sink.requests = 1;
    ASSERT_TRUE(sub.tick(space, 5, sink));
    EXPECT_EQ(space.sampler().groupCount(), 1U);
    ASSERT_EQ(sink.messages.size(), 2U);
    ASSERT_EQ(sink.values(1).size(), 1U);
    EXPECT_EQ(sink.values(1)[0].value.getValue().getScalarCopy<float>(), 1.0F);
}

}  // namespace
}  // namespace opcua
