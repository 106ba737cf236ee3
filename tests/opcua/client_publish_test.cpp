// The client's Publish queue against a scripted server that shows what the client sends and
// answers each Publish request only when the test says so: requests kept queued,
// acknowledgements, keep-alives, the order of deliveries, and a session the server drops.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "client_peer.h"
#include "client_scripted_server.h"
#include "opcua/client.h"
#include "opcua/client_services.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;

// Builds a Publish answer holding one data change for the item with this client handle. Its
// sequenceNumber is one the client must acknowledge in a later request.
PublishResponse dataChange(uint32_t handle, uint32_t sequenceNumber, float value) {
    PublishResponse r;
    r.subscriptionId = ScriptedServer::kSubscriptionId;
    r.notificationMessage.sequenceNumber = sequenceNumber;
    DataChangeNotification change;
    change.monitoredItems.push_back(MonitoredItemNotification{handle, DataValue(Variant::fromScalar(value))});
    r.notificationMessage.notificationData.push_back(ExtensionObject::fromDecoded(change));
    return r;
}

// A keep-alive has no notification data. Its sequence number is the one the next notification will
// use, so it is not acknowledged.
PublishResponse keepAlive(uint32_t nextSequenceNumber) {
    PublishResponse r;
    r.subscriptionId = ScriptedServer::kSubscriptionId;
    r.notificationMessage.sequenceNumber = nextSequenceNumber;
    return r;
}

TEST(ClientPublish, KeepsRequestsQueuedAcknowledgesDataAndAcceptsKeepAlives) {
    ScriptedServer server;
    Client client;
    client.connect(server.url());
    Subscription<Client> subscription = client.createSubscription();
    std::mutex mutex;
    std::vector<std::pair<NodeId, float>> delivered;
    MonitoringParameters parameters;
    const MonitoredItem<Client> item =
        subscription.subscribeDataChange(NodeId(1, "Merovan.K1.AI1"), AttributeId::Value, MonitoringMode::Reporting,
                                         parameters, [&](uint32_t subId, uint32_t monId, const DataValue& value) {
                                             // The item is rebuilt from the callback's ids to find
                                             // its node, so the delivery is checked under the node
                                             // the client resolves.
                                             const NodeId node = MonitoredItem<Client>(client, subId, monId).nodeId();
                                             std::lock_guard<std::mutex> lock(mutex);
                                             delivered.emplace_back(node, value.getValue().getScalar<float>());
                                         });
    // The scripted server assigns this id to every created item.
    EXPECT_EQ(item.monitoredItemId(), ScriptedServer::kMonitoredItemId);

    // The exception that run ended with is carried out of the loop thread so its type can be
    // checked here; done marks the end.
    std::exception_ptr ended;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        try {
            client.run();
        } catch (...) {
            ended = std::current_exception();
        }
        done = true;
    });
    // Stops and joins the loop on every way out of the test, including the early return of a
    // failed ASSERT.
    struct Join {
        Client& client;
        std::thread& loop;
        ~Join() {
            client.stop();
            loop.join();
        }
    } join{client, loop};
    const uint32_t queued = client.getConfig().publishRequests;
    // The client keeps publishRequests requests outstanding. Answering relies on a queued request,
    // so the test waits until all are queued.
    ASSERT_TRUE(eventually([&] { return server.queuedPublishes() == queued; }, 10s));

    const uint32_t handle = server.clientHandle();
    server.answerPublish(dataChange(handle, 1, 1.5F));
    server.answerPublish(keepAlive(2));  // not to be acknowledged
    server.answerPublish(dataChange(handle, 2, 2.5F));
    // Each answer is replaced by a new request, which carries the acknowledgements.
    ASSERT_TRUE(
        eventually([&] { return server.acknowledgements().size() == 2 && server.queuedPublishes() == queued; }, 10s));
    // Only the two data changes are acknowledged, sequence 1 and then 2. The keep-alive between
    // them adds none, even though it carries 2 as well.
    const auto acks = server.acknowledgements();
    EXPECT_EQ(acks[0].sequenceNumber, 1U);
    EXPECT_EQ(acks[1].sequenceNumber, 2U);
    EXPECT_EQ(acks[1].subscriptionId, ScriptedServer::kSubscriptionId);
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::vector<std::pair<NodeId, float>> expected = {{NodeId(1, "Merovan.K1.AI1"), 1.5F},
                                                                {NodeId(1, "Merovan.K1.AI1"), 2.5F}};
        EXPECT_EQ(delivered, expected);
    }

    // The server forgets the session: the loop ends as for a lost connection.
    server.faultPublish(status::BadSessionIdInvalid);
    // The loop ending by itself, not by stop, shows that the fault was treated as fatal.
    ASSERT_TRUE(eventually([&] { return done.load(); }, 10s));
    ASSERT_TRUE(ended);
    EXPECT_THROW(std::rethrow_exception(ended), BadDisconnect);
    EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace opcua
