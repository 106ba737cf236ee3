// Items of one node, attribute and interval share one sample per tick, in one subscription or
// several; each keeps its own queue, trigger and last value; the sampling is sliced.
#include <gtest/gtest.h>

#include "opcua/address_space.h"
#include "opcua/monitored_item.h"
#include "opcua/subscription.h"

namespace opcua {
namespace {

class NullSink : public detail::PublishSink {
public:
    bool hasPublishRequest() const override { return false; }
    void publish(uint32_t, NotificationMessage, bool, std::vector<uint32_t>) override {}
};

constexpr std::size_t kNodes = 40;

class SharedSampling : public ::testing::Test {
protected:
    SharedSampling() {
        for (uint32_t i = 0; i < kNodes; ++i) {
            auto node = std::make_unique<VariableNode>();
            node->setNodeId(NodeId(1, i));
            node->browseName = QualifiedName(1, "v" + std::to_string(i));
            node->dataType = NodeId(0, 6U);
            auto source = std::make_unique<ValueBackendDataSource>();
            source->read = [this, i](const NodeId&, DataValue& dv, const NumericRange*, bool) {
                ++reads[i];
                dv = DataValue::fromScalar(values[i]);
                dv.setStatus(statuses[i]);
                return StatusCode(status::Good);
            };
            node->setDataSource(std::move(source));
            space.addNode(std::move(node), NodeId(0, 85U), NodeId(0, 47U), NodeId(0, 63U));
        }
    }

    // An item of `sub` on node `node`, joined at the sub's next cycle.
    detail::MonitoredItem& add(detail::Subscription& sub, uint32_t node, double interval, uint32_t queueSize = 1,
                               detail::DataChangeCriteria criteria = DataChangeTrigger::StatusValue) {
        MonitoredItemCreateRequest r;
        r.itemToMonitor.nodeId = NodeId(1, node);
        r.itemToMonitor.attributeId = 13;
        r.monitoringMode = MonitoringMode::Reporting;
        const uint32_t id = sub.newItemId(kernelRandom);
        r.requestedParameters.clientHandle = id;
        auto item = std::make_unique<detail::MonitoredItem>(id, r, TimestampsToReturn::Both, NumericRange());
        item->setParameters(interval, queueSize, true, criteria, TimestampsToReturn::Both);
        auto& added = *sub.items().emplace(id, std::move(item)).first->second;
        sub.itemChanged(added);
        return added;
    }

    static std::vector<int32_t> taken(detail::MonitoredItem& item) {
        std::vector<MonitoredItemNotification> out;
        item.takeNotifications(100, out);
        std::vector<int32_t> got;
        for (auto& n : out) got.push_back(n.value.getValue().getScalarCopy<int32_t>());
        return got;
    }

    AddressSpace space;
    detail::KernelRandom kernelRandom;
    int32_t values[kNodes] = {};
    StatusCode statuses[kNodes] = {};
    int reads[kNodes] = {};
    NullSink sink;
};

TEST_F(SharedSampling, ItemsOfOneNodeSampleOnceAndKeepTheirOwnQueueAndTrigger) {
    detail::Subscription a(1, {}, 10), b(2, {}, 10);
    auto& byValue = add(a, 0, 100, 5);
    auto& byStatus = add(b, 0, 100, 5, DataChangeTrigger::Status);
    auto& twin = add(b, 0, 100, 1);
    struct Step {
        double at;
        int32_t value;
        StatusCode status;
        int reads;  // data source calls so far
    } const steps[] = {
        {0, 1, status::Good, 1},                // initial value for all three
        {10, 2, status::Good, 1},               // between ticks: nothing sampled
        {100, 2, status::Good, 2},              // one read for three items
        {200, 3, status::Good, 3},              // a value change
        {300, 3, status::BadSensorFailure, 4},  // a status change
    };
    for (const Step& s : steps) {
        values[0] = s.value;
        statuses[0] = s.status;
        a.tick(space, s.at, sink);
        b.tick(space, s.at, sink);
        EXPECT_EQ(reads[0], s.reads) << "at " << s.at;
    }
    EXPECT_EQ(taken(byValue), (std::vector<int32_t>{1, 2, 3, 3}));
    EXPECT_EQ(taken(byStatus), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(taken(twin), (std::vector<int32_t>{3}));  // a queue of one keeps the newest
    EXPECT_EQ(space.sampler().groupCount(), 1U);
}

// A deadband is the item's own: items with different ones still read the node once a tick, and
// each compares with the last value it queued itself.
TEST_F(SharedSampling, ItemsWithTheirOwnDeadbandShareOneSample) {
    detail::Subscription a(1, {}, 10), b(2, {}, 10);
    auto& every = add(a, 0, 100, 10);
    auto& byTwo = add(a, 0, 100, 10, {DataChangeTrigger::StatusValue, 2.0});
    auto& byFive = add(b, 0, 100, 10, {DataChangeTrigger::StatusValue, 5.0});
    const int32_t steps[] = {0, 1, 3, 4, 6, 2, 5};
    double at = 0;
    for (int32_t v : steps) {
        values[0] = v;
        a.tick(space, at, sink);
        b.tick(space, at, sink);
        at += 100;
    }
    EXPECT_EQ(reads[0], 7);
    EXPECT_EQ(space.sampler().groupCount(), 1U);
    EXPECT_EQ(taken(every), (std::vector<int32_t>{0, 1, 3, 4, 6, 2, 5}));
    EXPECT_EQ(taken(byTwo), (std::vector<int32_t>{0, 3, 6, 2, 5}));
    EXPECT_EQ(taken(byFive), (std::vector<int32_t>{0, 6}));  // 1, 3 and 4 creep up to 6 from 0
}

TEST_F(SharedSampling, DifferentIntervalsAndNodesDoNotShare) {
    detail::Subscription a(1, {}, 10), b(2, {}, 10);
    add(a, 0, 100);
    add(b, 0, 200);
    add(b, 1, 100);
    add(a, 1, 100);
    for (double t = 0; t <= 400; t += 100) {
        a.tick(space, t, sink);
        b.tick(space, t, sink);
    }
    EXPECT_EQ(space.sampler().groupCount(), 3U);
    EXPECT_EQ(reads[0], 5 + 3);  // every 100 ms (0..400) and every 200 ms (0, 200, 400)
    EXPECT_EQ(reads[1], 5);
}

TEST_F(SharedSampling, RemovedModifiedAndReenabledItemsLeaveTheSharingConsistent) {
    detail::Subscription a(1, {}, 10), b(2, {}, 10);
    auto& first = add(a, 0, 100);
    const uint32_t firstId = first.id();
    auto& second = add(b, 0, 100);
    a.tick(space, 0, sink);
    b.tick(space, 0, sink);
    ASSERT_EQ(taken(second), (std::vector<int32_t>{0}));
    EXPECT_EQ(reads[0], 1);

    // One item removed: the other samples on, once per tick.
    a.items().erase(firstId);
    values[0] = 7;
    a.tick(space, 100, sink);
    b.tick(space, 100, sink);
    EXPECT_EQ(reads[0], 2);
    EXPECT_EQ(taken(second), (std::vector<int32_t>{7}));
    EXPECT_EQ(space.sampler().groupCount(), 1U);

    // Modified to another interval: a group of its own, the old one gone with its last item;
    // the item keeps its last value, so an unchanged first sample queues nothing.
    second.setParameters(250, 1, true, DataChangeTrigger::StatusValue, TimestampsToReturn::Both);
    b.itemChanged(second);
    b.tick(space, 200, sink);
    EXPECT_EQ(reads[0], 3);
    EXPECT_TRUE(taken(second).empty());
    EXPECT_EQ(space.sampler().groupCount(), 1U);
    b.tick(space, 300, sink);  // not yet due at 250 ms
    EXPECT_EQ(reads[0], 3);

    // Disabled and enabled again: the initial value once more, though it did not change.
    second.setMode(MonitoringMode::Disabled);
    b.itemChanged(second);
    b.tick(space, 450, sink);
    EXPECT_TRUE(taken(second).empty());
    second.setMode(MonitoringMode::Reporting);
    b.itemChanged(second);
    b.tick(space, 700, sink);
    EXPECT_EQ(taken(second), (std::vector<int32_t>{7}));

    b.items().clear();
    EXPECT_EQ(space.sampler().groupCount(), 0U);
}

TEST_F(SharedSampling, ARoundIsSlicedAndEveryGroupSampledOnce) {
    detail::Subscription a(1, {}, 10);
    for (uint32_t i = 0; i < kNodes; ++i) add(a, i, 100);
    a.tick(space, 0, sink);  // joins and samples (without a timer, the slices left follow here)
    while (space.sampler().run(space, 0)) {
    }
    for (int r : reads) ASSERT_EQ(r, 1);
    // A zero budget ends a slice at the first clock check; the next slices take the rest.
    int slices = 1;
    while (space.sampler().run(space, 100, 0.0)) ++slices;
    EXPECT_GE(slices, 2);
    for (uint32_t i = 0; i < kNodes; ++i) EXPECT_EQ(reads[i], 2) << i;
    EXPECT_FALSE(space.sampler().run(space, 100, 0.0));  // nothing due twice in one tick
    for (int r : reads) EXPECT_EQ(r, 2);
}

TEST_F(SharedSampling, ALargeGroupIsHandedItsSampleInSlicesAndItemsLeaveItFromAnyPlace) {
    constexpr uint32_t kItems = 3000;
    detail::Subscription a(1, {}, 10);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < kItems; ++i) ids.push_back(add(a, 0, 100).id());
    a.tick(space, 0, sink);
    while (space.sampler().run(space, 0)) {
    }
    for (const uint32_t id : ids) ASSERT_EQ(taken(*a.item(id)), (std::vector<int32_t>{0})) << id;

    // A zero budget: the one changed sample reaches every item over several slices, once each.
    values[0] = 5;
    int slices = 1;
    while (space.sampler().run(space, 100, 0.0)) ++slices;
    EXPECT_GE(slices, 2);
    EXPECT_EQ(reads[0], 2);
    for (const uint32_t id : ids) ASSERT_EQ(taken(*a.item(id)), (std::vector<int32_t>{5})) << id;

    // Items leave from the middle, the front and the end, some while a sample is handed out;
    // the others still get the next one (a stale place in the group would show here, and to
    // the address sanitizer).
    values[0] = 6;
    EXPECT_TRUE(space.sampler().run(space, 200, 0.0));
    for (std::size_t k = 1; k < ids.size(); k += 3) a.items().erase(ids[k]);
    a.items().erase(ids.front());
    a.items().erase(ids.back());
    while (space.sampler().run(space, 200, 0.0)) {
    }
    values[0] = 7;
    while (space.sampler().run(space, 300)) {
    }
    std::size_t left = 0;
    for (auto& [id, item] : a.items()) {
        const auto got = taken(*item);
        ASSERT_FALSE(got.empty()) << id;
        EXPECT_EQ(got.back(), 7) << id;
        ++left;
    }
    EXPECT_EQ(left, kItems - 2 - kItems / 3);
    a.items().clear();
    EXPECT_EQ(space.sampler().groupCount(), 0U);
}

// A subscription late too long holds its items: they stay in their sample but cost it nothing
// (a sample of thousands of held items and one active one needs no second slice); let go, each
// takes the newest value it missed, its oldest giving way with the overflow bit.
TEST_F(SharedSampling, HeldItemsAreOfferedNothingAndTakeTheNewestWhenLetGo) {
    constexpr uint32_t kItems = 3000;
    detail::Subscription late(1, {}, 10), bystander(2, {}, 10);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < kItems; ++i) {
        auto& item = add(late, 0, 100, 3);
        item.countIn(&late.queued());
        ids.push_back(item.id());
    }
    auto& watcher = add(bystander, 0, 100);
    auto drain = [&](double at) {
        while (space.sampler().run(space, at)) {
        }
    };
    for (int32_t v = 0; v < 3; ++v) {
        const double at = 100.0 * v;
        values[0] = v;
        drain(at);
        late.tick(space, at, sink);
        bystander.tick(space, at, sink);
        drain(at);
    }
    EXPECT_EQ(late.queued().used(), 3U * kItems);
    ASSERT_TRUE(late.items().at(ids[0])->held());

    values[0] = 3;
    EXPECT_FALSE(space.sampler().run(space, 300, 0.0));
    EXPECT_EQ(taken(watcher), (std::vector<int32_t>{3}));
    EXPECT_EQ(late.queued().used(), 3U * kItems);
    // Held items leave from the front, the middle and the end.
    for (std::size_t k = 1; k < ids.size(); k += 3) late.items().erase(ids[k]);
    late.items().erase(ids.front());
    late.items().erase(ids.back());
    values[0] = 4;
    drain(400);

    late.onPublishRequest(sink);
    for (auto& [id, item] : late.items()) {
        std::vector<MonitoredItemNotification> out;
        item->takeNotifications(10, out);
        ASSERT_EQ(out.size(), 3U) << id;
        EXPECT_EQ(out[0].value.getStatus().get() & detail::kOverflowBits, detail::kOverflowBits) << id;
        EXPECT_EQ(out[1].value.getValue().getScalarCopy<int32_t>(), 2) << id;
        EXPECT_EQ(out[2].value.getValue().getScalarCopy<int32_t>(), 4) << id;
    }
    // Let go, they queue again.
    values[0] = 5;
    drain(500);
    for (auto& [id, item] : late.items()) ASSERT_EQ(taken(*item), (std::vector<int32_t>{5})) << id;
    EXPECT_EQ(taken(watcher), (std::vector<int32_t>{5}));
}

// A sink with as many Publish requests as a test gives it.
class CountingSink : public detail::PublishSink {
public:
    bool hasPublishRequest() const override { return requests > 0; }
    void publish(uint32_t, NotificationMessage, bool, std::vector<uint32_t>) override { --requests; }
    int requests = 0;
};

TEST_F(SharedSampling, ItemsWhoseBudgetIsSpentAreHeldUntilAPublishTakesTheirValuesOrTheBudgetHasRoom) {
    enum class Frees { Publish, Room };
    struct Case {
        const char* name;
        Frees frees;
        std::size_t letGo;            // of the four items
        std::vector<int32_t> values;  // what each item let go holds then
        std::vector<bool> marked;     // which of them carry the overflow bit
    };
    const Case cases[] = {
        // Taken after the third sample: the third is gone, and the newest says so.
        {"a Publish takes two items' values: those two go", Frees::Publish, 2, {3}, {true}},
        // Let go before the fourth sample, each takes the third, which its group still holds.
        {"the budget has room for each again: all go", Frees::Room, 4, {1, 2, 3}, {true, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four items of queues of three, a session's budget of four values in the server's.
        detail::QueueBudget total;
        detail::QueueBudget session(4);
        session.countIn(&total);
        detail::Subscription::Settings settings;
        settings.maxNotificationsPerPublish = 2;
        detail::Subscription sub(1, settings, 10);
        sub.queued().countIn(&session);
        std::vector<detail::MonitoredItem*> items;
        for (int i = 0; i < 4; ++i) {
            items.push_back(&add(sub, 0, 100, 3));
            items.back()->countIn(&sub.queued());
        }
        // Sampled between publishing cycles: the subscription is not late.
        auto sample = [&](int32_t value) {
            values[0] = value;
            sub.sample(space, 100.0 * value);
        };
        // The first sample fills the budget; the second finds it spent: each item's newest takes
        // its oldest's place, marked, and the items are held.
        sample(0);
        sample(1);
        for (auto* item : items) EXPECT_TRUE(item->held());
        EXPECT_EQ(session.used(), 4U);
        sample(2);  // offered nothing
        if (c.frees == Frees::Publish) {
            CountingSink publisher;
            publisher.requests = 1;
            values[0] = 3;
            sub.tick(space, 300, publisher);
            EXPECT_EQ(publisher.requests, 0);
        } else {
            session.setLimit(100);  // others' values gave room back, as the server's reclaim makes it
            sub.letGoSpent();
            sample(3);
        }
        std::size_t gone = 0;
        for (auto* item : items) {
            std::vector<MonitoredItemNotification> out;
            item->takeNotifications(10, out);
            if (item->held()) {
                // Still held, its value of the second sample waiting for the next Publish.
                ASSERT_EQ(out.size(), 1U);
                EXPECT_EQ(out[0].value.getValue().getScalarCopy<int32_t>(), 1);
                continue;
            }
            ++gone;
            ASSERT_EQ(out.size(), c.values.size());
            for (std::size_t i = 0; i < out.size(); ++i) {
                EXPECT_EQ(out[i].value.getValue().getScalarCopy<int32_t>(), c.values[i]) << i;
                EXPECT_EQ((out[i].value.getStatus().get() & detail::kOverflowBits) == detail::kOverflowBits,
                          c.marked[i])
                    << i;
            }
        }
        EXPECT_EQ(gone, c.letGo);
    }
}

}  // namespace
}  // namespace opcua
