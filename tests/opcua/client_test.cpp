// Our client against a live server: node-opcua in its own process, and our own server. Each
// case starts its server on 127.0.0.1 and runs the same body against both.
#include "opcua/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "client_peer.h"
#include "opcua/client_services.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;

// Every node of the tree lives in namespace 1 under this prefix, and id("") is the tree's root
// object.
NodeId id(const std::string& text) {
    return NodeId(1, "Merovan.K1" + text);
}

// The sixteen variables the tree must expose: twelve inputs and four outputs.
std::set<NodeId> variables() {
    std::set<NodeId> ids;
    for (int i = 1; i <= 12; ++i) ids.insert(id(".Inputs.AI" + std::to_string(i)));
    for (const char* name : {"Counter", "Byte", "Word", "Setpoint"}) ids.insert(id(std::string(".Outputs.") + name));
    return ids;
}

// Follows forward references of the hierarchical type and all its subtypes, so every hierarchical
// link is taken. A nodeClassMask of 0 filters out no node class.
BrowseDescription hierarchical(const NodeId& node) {
    BrowseDescription d;
    d.nodeId = node;
    d.browseDirection = BrowseDirection::Forward;
    d.referenceTypeId = NodeId(ua::ReferenceTypeId::HierarchicalReferences);
    d.includeSubtypes = true;
    d.nodeClassMask = 0;
    d.resultMask = 0x3C;
    return d;
}

/// run() on a thread of its own, recording how it ended.
class RunThread {
public:
    // Waits until run is under way or has already ended, so the test body does not race the loop's
    // start.
    explicit RunThread(Client& client) : client_(client) {
        thread_ = std::thread([this] {
            try {
                client_.run();
            } catch (const BadDisconnect& e) {
                // A disconnect is recorded apart from other bad statuses.
                disconnect_ = true;
                code_ = e.code();
            } catch (const BadStatus& e) {
                code_ = e.code();
            }
            ended_ = true;
        });
        EXPECT_TRUE(eventually([this] { return client_.isRunning() || ended_; }, 5s));
    }
    // Stops the client only if run has not ended by itself, then joins.
    ~RunThread() {
        if (!ended_) client_.stop();
        thread_.join();
    }
    bool ended() const { return ended_; }
    bool endedWithDisconnect() const { return disconnect_; }
    StatusCode code() const { return code_.load(); }

private:
    Client& client_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> disconnect_{false};
    // The status is kept as its raw code so that it fits an atomic. run returning normally leaves
    // it at 0, which the tests compare with status::Good.
    std::atomic<uint32_t> code_{0};
};

class ClientAgainstPeer : public ::testing::TestWithParam<std::string> {
protected:
    // A node-opcua peer that is not installed skips the case, while any other start failure fails
    // it. client_ is connected before each body.
    void SetUp() override {
        peer_ = testing::makePeer(GetParam());
        std::string why;
        if (!peer_->start(why)) {
            if (GetParam() == "node" && why.find("not installed") != std::string::npos) GTEST_SKIP() << why;
            FAIL() << why;
        }
        client_.connect(peer_->url());
    }

    std::unique_ptr<testing::Peer> peer_;
    Client client_;
};

TEST_P(ClientAgainstPeer, ConnectsWithAnActivatedSessionAndReadsAttributes) {
    // A client of its own, so that its activation callback is installed before its connect.
    Client client;
    std::atomic<int> activations{0};
    client.onSessionActivated([&] { ++activations; });
    client.connect(peer_->url());
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(client.isConnected());

    struct Case {
        NodeId node;
        AttributeId attribute;
        StatusCode status;
        Variant value;
    };
    // An unknown node yields a DataValue with a bad status rather than an exception, so its value
    // is not compared.
    const Case cases[] = {
        {id(""), AttributeId::NodeClass, status::Good, Variant::fromScalar(int32_t{1})},
        {id(".Inputs.AI1"), AttributeId::NodeClass, status::Good, Variant::fromScalar(int32_t{2})},
        {id(".Outputs.Setpoint"), AttributeId::Value, status::Good, Variant::fromScalar(12.5F)},
        {id(".Nowhere"), AttributeId::NodeClass, status::BadNodeIdUnknown, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node.toString());
        const DataValue value = services::readAttribute(client, c.node, c.attribute);
        EXPECT_EQ(value.getStatus(), c.status) << value.getStatus().name();
        if (c.status.isGood()) {
            EXPECT_EQ(value.getValue(), c.value);
        }
    }
}

TEST_P(ClientAgainstPeer, BrowsesTheTreeFollowingContinuationPoints) {
    BrowseRequest request;
    // Inputs holds twelve variables, so with five references per answer the first result is full
    // and carries a continuation point.
    request.requestedMaxReferencesPerNode = 5;
    request.nodesToBrowse.push_back(hierarchical(id(".Inputs")));
    const BrowseResponse first = services::browse(client_, request);
    ASSERT_EQ(first.results.size(), 1U);
    EXPECT_EQ(first.results[0].references.size(), 5U);
    EXPECT_FALSE(first.results[0].continuationPoint.empty());

    // Walk the tree depth first, three references per answer, as the monitor does.
    std::set<NodeId> found;
    // The walk pushes every reference, variables included. Variables have no hierarchical
    // children, so each costs one browse and adds nothing.
    std::vector<NodeId> stack{id("")};
    std::size_t nodes = 0;
    while (!stack.empty()) {
        const NodeId node = stack.back();
        stack.pop_back();
        ++nodes;
        const BrowseResult result = services::browseAll(client_, hierarchical(node), 3);
        ASSERT_TRUE(result.statusCode.isGood()) << node.toString() << ": " << result.statusCode.name();
        for (const auto& ref : result.references) {
            ASSERT_TRUE(ref.nodeId.isLocal());
            if (ref.nodeClass == NodeClass::Variable) found.insert(ref.nodeId.getNodeId());
            stack.push_back(ref.nodeId.getNodeId());
        }
    }
    EXPECT_EQ(found, variables());
    // The root, Inputs and Outputs plus the sixteen variables make 19 nodes; a node reached twice
    // would raise the count.
    EXPECT_EQ(nodes, 3 + variables().size());

    // Browsing an empty object must still succeed, with no references.
    const BrowseResult empty = services::browseAll(client_, hierarchical(NodeId(1, "Merovan.Empty")), 3);
    EXPECT_TRUE(empty.statusCode.isGood());
    EXPECT_TRUE(empty.references.empty());
}

TEST_P(ClientAgainstPeer, SubscribesWithCreateThenModifyAndDeliversChangesUnderTheirNodeIds) {
    SubscriptionParameters parameters{500.0, 10000, 10, 0, 0};
    Subscription<Client> subscription = client_.createSubscription(parameters);

    ModifySubscriptionRequest modify;  // header left zero: the client fills it in
    modify.subscriptionId = subscription.subscriptionId();
    modify.requestedPublishingInterval = 300.0;
    modify.requestedLifetimeCount = 10000;
    modify.requestedMaxKeepAliveCount = 10;
    ASSERT_TRUE(services::modifySubscription(client_, modify).responseHeader.serviceResult.isGood());

    std::mutex mutex;
    std::map<NodeId, std::vector<Variant>> changes;
    // Twelve inputs and the counter: the nodes whose values change over time.
    const std::set<NodeId> changing = [] {
        std::set<NodeId> ids;
        for (int i = 1; i <= 12; ++i) ids.insert(id(".Inputs.AI" + std::to_string(i)));
        ids.insert(id(".Outputs.Counter"));
        return ids;
    }();
    for (const NodeId& node : changing) {
        MonitoredItemCreateRequest item;
        item.itemToMonitor.nodeId = node;
        item.itemToMonitor.attributeId = static_cast<uint32_t>(AttributeId::Value);
        item.monitoringMode = MonitoringMode::Reporting;
        item.requestedParameters.samplingInterval = 250.0;
        item.requestedParameters.queueSize = 1;
        item.requestedParameters.discardOldest = true;
        // Each item is created with one set of sampling parameters and modified at once. So both
        // services run for every item, and the callback must keep working after the modify.
        const MonitoredItemCreateResult created = services::createMonitoredItemDataChange(
            client_, subscription.subscriptionId(), TimestampsToReturn::Both, item,
            [&](uint32_t subId, uint32_t monId, const DataValue& value) {
                // The node is looked up from the ids the callback receives, checking that
                // deliveries arrive under the item's own node.
                const NodeId changed = MonitoredItem<Client>(client_, subId, monId).nodeId();
                std::lock_guard<std::mutex> lock(mutex);
                changes[changed].push_back(value.getValue());
            });
        ASSERT_TRUE(created.statusCode.isGood()) << created.statusCode.name();

        ModifyMonitoredItemsRequest change;
        change.subscriptionId = subscription.subscriptionId();
        change.timestampsToReturn = TimestampsToReturn::Both;
        MonitoredItemModifyRequest modified;
        modified.monitoredItemId = created.monitoredItemId;
        modified.requestedParameters.clientHandle = 0;  // the client keeps the item's own
        modified.requestedParameters.samplingInterval = 150.0;
        modified.requestedParameters.queueSize = 10;
        modified.requestedParameters.discardOldest = true;
        change.itemsToModify.push_back(modified);
        const ModifyMonitoredItemsResponse response = services::modifyMonitoredItems(client_, change);
        ASSERT_TRUE(response.responseHeader.serviceResult.isGood());
        ASSERT_EQ(response.results.size(), 1U);
        ASSERT_TRUE(response.results[0].statusCode.isGood()) << response.results[0].statusCode.name();
    }
    // The subscription object must know all thirteen items, though they were created through the
    // services calls.
    ASSERT_EQ(subscription.getMonitoredItems().size(), changing.size());

    {
        RunThread running(client_);
        // Waits until every changing node has at least three deliveries, giving up after 20 s.
        const bool enough = eventually(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                if (changes.size() < changing.size()) return false;
                for (const auto& [node, values] : changes)
                    if (values.size() < 3) return false;
                return true;
            },
            20s);
        // On failure, the message lists how many values each node got.
        EXPECT_TRUE(enough) << [&] {
            std::lock_guard<std::mutex> lock(mutex);
            std::string counts;
            for (const auto& [node, values] : changes)
                counts += node.toString() + ": " + std::to_string(values.size()) + "\n";
            return counts;
        }();
        // A requested stop ends run with no disconnect and a Good code.
        client_.stop();
        ASSERT_TRUE(eventually([&] { return running.ended(); }, 5s));
        EXPECT_FALSE(running.endedWithDisconnect());
        EXPECT_EQ(running.code(), status::Good);
    }
    std::lock_guard<std::mutex> lock(mutex);
    std::set<NodeId> delivered;
    for (const auto& entry : changes) delivered.insert(entry.first);
    EXPECT_EQ(delivered, changing);
    // In the order published: the counter never goes down (a server may send the current value
    // again when an item is modified).
    const auto& counts = changes[id(".Outputs.Counter")];
    for (std::size_t i = 1; i < counts.size(); ++i)
        EXPECT_LE(counts[i - 1].getScalar<int32_t>(), counts[i].getScalar<int32_t>());
    // The first value must be strictly less than the last, so the counter must really have moved.
    EXPECT_LT(counts.front().getScalar<int32_t>(), counts.back().getScalar<int32_t>());
    EXPECT_TRUE(changes[id(".Inputs.AI1")].back().isType<float>());
}

// A second client takes the subscription over to its session: this client learns it from the
// server (GoodSubscriptionTransferred) and lets the subscription go.
TEST_P(ClientAgainstPeer, ASubscriptionTakenOverByAnotherSessionLeavesThisClient) {
    SubscriptionParameters parameters{100.0, 10000, 10, 0, 0};
    Subscription<Client> subscription = client_.createSubscription(parameters);
    std::atomic<int> values{0};
    MonitoredItemCreateRequest item;
    item.itemToMonitor.nodeId = id(".Outputs.Counter");
    item.itemToMonitor.attributeId = static_cast<uint32_t>(AttributeId::Value);
    item.monitoringMode = MonitoringMode::Reporting;
    item.requestedParameters.samplingInterval = 100.0;
    item.requestedParameters.queueSize = 1;
    ASSERT_TRUE(services::createMonitoredItemDataChange(client_, subscription.subscriptionId(),
                                                        TimestampsToReturn::Both, item,
                                                        [&](uint32_t, uint32_t, const DataValue&) { ++values; })
                    .statusCode.isGood());
    RunThread running(client_);
    ASSERT_TRUE(eventually([&] { return values > 0; }, 10s));

    Client other;
    other.connect(peer_->url());
    TransferSubscriptionsRequest transfer;
    // The second id is one the server never issued, so each id gets its own result.
    transfer.subscriptionIds = {subscription.subscriptionId(), subscription.subscriptionId() + 1000};
    transfer.sendInitialValues = true;
    const TransferSubscriptionsResponse response = services::transferSubscriptions(other, transfer);
    ASSERT_TRUE(response.responseHeader.serviceResult.isGood()) << response.responseHeader.serviceResult.name();
    ASSERT_EQ(response.results.size(), 2U);
    if (GetParam() == "own") {
        // Our server moves a subscription only on its own client's reconnect (its session has
        // lost its channel): while this client is connected, the id answers as an unknown one,
        // and the values go on coming here.
        EXPECT_EQ(response.results[0].statusCode, status::BadSubscriptionIdInvalid);
        EXPECT_EQ(response.results[1].statusCode, status::BadSubscriptionIdInvalid);
        const int before = values;
        EXPECT_TRUE(eventually([&] { return values > before; }, 10s));
        EXPECT_EQ(client_.getSubscriptions().size(), 1U);
        EXPECT_FALSE(running.ended());
        return;
    }
    EXPECT_EQ(response.results[0].statusCode, status::Good);
    EXPECT_EQ(response.results[1].statusCode, status::BadSubscriptionIdInvalid);
    // The client learns of the transfer from its Publish traffic and drops the subscription
    // itself, while run keeps going.
    EXPECT_TRUE(eventually([&] { return client_.getSubscriptions().empty(); }, 10s));
    // Taken twice, it is the other session's already.
    transfer.subscriptionIds.resize(1);
    const TransferSubscriptionsResponse again = services::transferSubscriptions(other, transfer);
    ASSERT_EQ(again.results.size(), 1U);
    // A subscription already held by the requesting session answers BadNothingToDo.
    EXPECT_EQ(again.results[0].statusCode, status::BadNothingToDo);
    EXPECT_FALSE(running.ended());
}

TEST_P(ClientAgainstPeer, ReadsAndWritesThroughFuturesWhileRunning) {
    RunThread running(client_);
    struct Case {
        const char* name;
        Variant value;
        bool accepted;
    };
    // The last case writes a value of another type to Byte. It must be refused, and the value read
    // back is then not compared.
    const Case cases[] = {
        {"Byte", Variant::fromScalar(uint8_t{200}), true},
        {"Word", Variant::fromScalar(uint16_t{65535}), true},
        {"Setpoint", Variant::fromScalar(13.25F), true},
        {"Byte", Variant::fromScalar(int32_t{5}), false},  // not of the variable's type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeId node = id(std::string(".Outputs.") + c.name);
        // .get() blocks this thread while the loop thread exchanges the messages.
        const StatusCode written =
            services::writeAttributeAsync(client_, node, AttributeId::Value, DataValue(c.value)).get();
        EXPECT_EQ(written.isGood(), c.accepted) << written.name();
        const DataValue read = services::readAttributeAsync(client_, node, AttributeId::Value).get();
        ASSERT_TRUE(read.getStatus().isGood());
        if (c.accepted) {
            EXPECT_EQ(read.getValue(), c.value);
        }
    }

    // Two threads besides the loop, many requests in flight at once.
    std::atomic<int> good{0};
    // Each thread sends twenty reads before awaiting any answer, so up to forty requests are in
    // flight from the two threads.
    auto reader = [&] {
        std::vector<std::future<ReadResponse>> futures;
        for (int i = 0; i < 20; ++i) {
            ReadRequest request;
            request.timestampsToReturn = TimestampsToReturn::Both;
            request.nodesToRead.push_back(ReadValueId{id(".Outputs.Counter"), 13, {}, {}});
            futures.push_back(services::readAsync(client_, request));
        }
        for (auto& f : futures) {
            const ReadResponse response = f.get();
            if (response.results.size() == 1 && response.results[0].getStatus().isGood()) ++good;
        }
    };
    std::thread a(reader);
    std::thread b(reader);
    a.join();
    b.join();
    // Every one of the 40 reads must come back with a good status.
    EXPECT_EQ(good, 40);
    EXPECT_FALSE(running.ended());
}

TEST_P(ClientAgainstPeer, LosingTheServerFailsEveryPendingRequestAndEndsRunWithBadDisconnect) {
    Subscription<Client> subscription = client_.createSubscription();  // keeps Publish requests queued
    MonitoringParameters parameters;
    parameters.samplingInterval = 100;
    subscription.subscribeDataChange(id(".Outputs.Counter"), AttributeId::Value, MonitoringMode::Reporting, parameters,
                                     [](uint32_t, uint32_t, const DataValue&) {});
    std::atomic<bool> lost{false};
    client_.onDisconnected([&] { lost = true; });
    RunThread running(client_);

    std::vector<std::future<DataValue>> futures;
    peer_->freeze();  // so that these are still waiting when the server goes
    for (int i = 0; i < 10; ++i)
        futures.push_back(services::readAttributeAsync(client_, id(".Outputs.Counter"), AttributeId::Value));
    // The ten requests sent while frozen are pending, and the ten sent after the kill have no
    // server to reach.
    peer_->kill();
    for (int i = 0; i < 10; ++i)
        futures.push_back(services::readAttributeAsync(client_, id(".Outputs.Counter"), AttributeId::Value));

    // Each future must settle within 20 s, with either a good value answered before the loss or a
    // BadStatus. The test expects at least ten failures, as many as the requests sent after the
    // kill.
    int failed = 0;
    for (auto& f : futures) {
        ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << "a request was left waiting";
        try {
            EXPECT_TRUE(f.get().getStatus().isGood());  // answered before the server went
        } catch (const BadStatus&) {
            ++failed;
        }
    }
    EXPECT_GE(failed, 10);
    // The loop must end by itself with BadDisconnect, and the disconnect callback must have run.
    // Later calls then throw BadDisconnect at once.
    ASSERT_TRUE(eventually([&] { return running.ended(); }, 20s));
    EXPECT_TRUE(running.endedWithDisconnect());
    EXPECT_EQ(running.code(), status::BadDisconnect);
    EXPECT_TRUE(lost);
    EXPECT_FALSE(client_.isRunning());
    EXPECT_FALSE(client_.isConnected());
    EXPECT_THROW(services::readAttribute(client_, id(""), AttributeId::NodeClass), BadDisconnect);
}

TEST_P(ClientAgainstPeer, RequestsToAServerThatStopsAnsweringTimeOutOrFailWhenStopped) {
    RunThread running(client_);
    peer_->freeze();
    ReadRequest quick;
    quick.requestHeader.timeoutHint = 200;  // its own timeout, shorter than the client's
    quick.nodesToRead.push_back(ReadValueId{id(".Outputs.Counter"), 13, {}, {}});
    // Both requests are sent while the server is frozen, so neither can be answered.
    auto timedOut = services::readAsync(client_, quick);
    auto waiting = services::readAttributeAsync(client_, id(".Outputs.Counter"), AttributeId::Value);

    ASSERT_EQ(timedOut.wait_for(20s), std::future_status::ready);
    try {
        timedOut.get();
        ADD_FAILURE() << "answered";
    } catch (const BadStatus& e) {
        // The short timeoutHint makes the client fail this one by itself with BadTimeout.
        EXPECT_EQ(e.code(), status::BadTimeout) << e.what();
    }
    // The other request, under the client's longer timeout, is still pending and must fail with
    // BadShutdown when the client stops.
    client_.stop();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    try {
        waiting.get();
        ADD_FAILURE() << "answered";
    } catch (const BadStatus& e) {
        EXPECT_EQ(e.code(), status::BadShutdown) << e.what();
    }
    ASSERT_TRUE(eventually([&] { return running.ended(); }, 20s));
    // Stopping is not a disconnect, so run ends with a Good code.
    EXPECT_EQ(running.code(), status::Good);
    // The peer is resumed before the fixture tears it down.
    peer_->thaw();
}

// Every case runs once per peer, named NodeOpcua and OwnServer in the test names.
INSTANTIATE_TEST_SUITE_P(Peers, ClientAgainstPeer, ::testing::Values("node", "own"),
                         [](const auto& info) { return info.param == "node" ? "NodeOpcua" : "OwnServer"; });

}  // namespace
}  // namespace opcua
