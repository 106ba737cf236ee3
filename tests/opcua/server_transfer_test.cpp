// TransferSubscriptions (IEC 62541-4 clause 5.13.7) over real sockets: a subscription goes over
// to the session of another channel of the same client with what it holds for retransmission, the
// new session gets the items' values (or only changes), and the old one a StatusChangeNotification;
// a session of another client gets nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "opcua/requests.h"
#include "opcua/statuscodes.h"
#include "opcua/ua/nodeids.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::RunningServer;
using testing::SessionPeer;

constexpr uint32_t kClientHandle = 7;

// A subscription of 100 ms with one item on the namespace array, a value that never changes:
// after its initial value only a transfer with initial values sends it again.
uint32_t subscribe(SessionPeer& peer) {
    CreateSubscriptionRequest create;
    create.requestedPublishingInterval = 100;
    create.requestedMaxKeepAliveCount = 20;  // a keep-alive after 2 s
    create.requestedLifetimeCount = 600;
    create.publishingEnabled = true;
    DecodedMessage m = peer.call(create);
    auto* created = m.get<CreateSubscriptionResponse>();
    EXPECT_NE(created, nullptr);
    if (!created) return 0;
    const uint32_t id = created->subscriptionId;
    CreateMonitoredItemsRequest items;
    items.subscriptionId = id;
    items.timestampsToReturn = TimestampsToReturn::Both;
    MonitoredItemCreateRequest item;
    item.itemToMonitor.nodeId = NodeId(ua::VariableId::Server_NamespaceArray);
    item.itemToMonitor.attributeId = 13;
    item.monitoringMode = MonitoringMode::Reporting;
    item.requestedParameters.clientHandle = kClientHandle;
    item.requestedParameters.samplingInterval = 100;
    item.requestedParameters.queueSize = 1;
    items.itemsToCreate.push_back(item);
    m = peer.call(items);
    auto* itemsCreated = m.get<CreateMonitoredItemsResponse>();
    EXPECT_TRUE(itemsCreated && itemsCreated->results.size() == 1 && itemsCreated->results[0].statusCode.isGood());
    return id;
}

// The client handles of the data changes in a Publish answer.
std::vector<uint32_t> handlesIn(const PublishResponse& response) {
    std::vector<uint32_t> handles;
    for (const auto& data : response.notificationMessage.notificationData)
        if (const auto* change = data.getDecodedData<DataChangeNotification>())
            for (const auto& n : change->monitoredItems) handles.push_back(n.clientHandle);
    return handles;
}

TEST(ServerTransferSubscriptions, TheSubscriptionGoesOverAndTheOldSessionIsTold) {
    for (const bool initialValues : {true, false}) {
        SCOPED_TRACE(initialValues ? "with initial values" : "without");
        RunningServer running;
        SessionPeer a(running.port());
        const uint32_t id = subscribe(a);
        // The initial value (after a keep-alive, should the first cycle come before the item),
        // left unacknowledged.
        DecodedMessage m;
        PublishResponse* first = nullptr;
        for (int i = 0; i < 3 && (!first || handlesIn(*first).empty()); ++i) {
            m = a.call(PublishRequest());
            first = m.get<PublishResponse>();
            ASSERT_NE(first, nullptr);
        }
        EXPECT_EQ(handlesIn(*first), std::vector<uint32_t>{kClientHandle});
        const uint32_t firstSequence = first->notificationMessage.sequenceNumber;
        a.send(PublishRequest());  // queued at the old session when the subscription leaves

        SessionPeer b(running.port());
        TransferSubscriptionsRequest transfer;
        transfer.subscriptionIds = {id, id + 1000};
        transfer.sendInitialValues = initialValues;
        m = b.call(transfer);
        auto* transferred = m.get<TransferSubscriptionsResponse>();
        ASSERT_NE(transferred, nullptr);
        ASSERT_EQ(transferred->results.size(), 2U);
        EXPECT_EQ(transferred->results[0].statusCode, status::Good);
        EXPECT_EQ(transferred->results[0].availableSequenceNumbers, std::vector<uint32_t>{firstSequence});
        EXPECT_EQ(transferred->results[1].statusCode, status::BadSubscriptionIdInvalid);

        m = a.response();
        auto* notice = m.get<PublishResponse>();
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->subscriptionId, id);
        ASSERT_EQ(notice->notificationMessage.notificationData.size(), 1U);
        const auto* change = notice->notificationMessage.notificationData[0].getDecodedData<StatusChangeNotification>();
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->status, status::GoodSubscriptionTransferred);
        m = a.call(PublishRequest());  // the old session has nothing left
        ASSERT_NE(m.get<ServiceFault>(), nullptr);
        EXPECT_EQ(m.get<ServiceFault>()->responseHeader.serviceResult, status::BadNoSubscription);

        // The new session publishes it: the unchanged value again, or after 2 s a keep-alive.
        m = b.call(PublishRequest());
        auto* next = m.get<PublishResponse>();
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->subscriptionId, id);
        EXPECT_EQ(handlesIn(*next), initialValues ? std::vector<uint32_t>{kClientHandle} : std::vector<uint32_t>{});
        EXPECT_EQ(next->notificationMessage.sequenceNumber, firstSequence + 1);
    }
}

TEST(ServerTransferSubscriptions, RequestsThatTransferNothing) {
    struct Case {
        const char* name;
        bool empty;
        bool ownSubscription;
        bool fullSession;
        std::string ownerUri;  // the ApplicationUri of the session that holds the subscription
        std::string askerUri;  // and of the session that asks for it
        StatusCode serviceResult;
        StatusCode result;
    };
    const std::string uri = testing::kPeerClientUri;
    const Case cases[] = {
        {"no subscription named", true, false, false, uri, uri, status::BadNothingToDo, {}},
        {"one the session holds already", false, true, false, uri, uri, status::Good, status::BadNothingToDo},
        {"into a session with every subscription slot taken", false, false, true, uri, uri, status::Good,
         status::BadTooManySubscriptions},
        {"to another client", false, false, false, uri, "urn:other:client", status::Good, status::BadUserAccessDenied},
        {"from a client that named none", false, false, false, "", uri, status::Good, status::BadUserAccessDenied},
        {"between sessions that named no client", false, false, false, "", "", status::Good,
         status::BadUserAccessDenied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxSubscriptionsPerSession = 1;
        RunningServer running(limits);
        SessionPeer a(running.port(), 0, c.ownerUri);
        SessionPeer b(running.port(), 0, c.askerUri);
        const uint32_t id = subscribe(c.ownSubscription ? b : a);
        if (c.fullSession) subscribe(b);
        TransferSubscriptionsRequest transfer;
        if (!c.empty) transfer.subscriptionIds = {id};
        DecodedMessage m = b.call(transfer);
        if (c.serviceResult.isBad()) {
            ASSERT_NE(m.get<ServiceFault>(), nullptr);
            EXPECT_EQ(m.get<ServiceFault>()->responseHeader.serviceResult, c.serviceResult);
            continue;
        }
        auto* response = m.get<TransferSubscriptionsResponse>();
        ASSERT_NE(response, nullptr);
        ASSERT_EQ(response->results.size(), 1U);
        EXPECT_EQ(response->results[0].statusCode, c.result);
    }
}

// The publish answers of `peer` until one of the subscription comes (its initial value, after a
// keep-alive should the first cycle come before the item); null when the session has none.
std::unique_ptr<PublishResponse> publishedTo(SessionPeer& peer, uint32_t id, bool withData) {
    for (int i = 0; i < 3; ++i) {
        DecodedMessage m = peer.call(PublishRequest());
        auto* r = m.get<PublishResponse>();
        if (!r) return nullptr;
        if (r->subscriptionId == id && (!withData || !handlesIn(*r).empty()))
            return std::make_unique<PublishResponse>(*r);
    }
    return nullptr;
}

TEST(ServerTransferSubscriptions, AnotherClientAskingForEveryIdTakesNothing) {
    RunningServer running;
    SessionPeer owner(running.port(), 0, "urn:plant:scada");
    const uint32_t id = subscribe(owner);
    ASSERT_NE(publishedTo(owner, id, true), nullptr);

    SessionPeer intruder(running.port(), 0, "urn:someone:else");
    TransferSubscriptionsRequest transfer;
    for (uint32_t guess = 1; guess <= 2000; ++guess) transfer.subscriptionIds.push_back(guess);
    transfer.subscriptionIds.push_back(id);
    transfer.sendInitialValues = true;
    DecodedMessage m = intruder.call(transfer);
    auto* response = m.get<TransferSubscriptionsResponse>();
    ASSERT_NE(response, nullptr);
    ASSERT_EQ(response->results.size(), transfer.subscriptionIds.size());
    for (std::size_t i = 0; i < response->results.size(); ++i) {
        const uint32_t asked = transfer.subscriptionIds[i];
        ASSERT_EQ(response->results[i].statusCode,
                  asked == id ? status::BadUserAccessDenied : status::BadSubscriptionIdInvalid)
            << asked;
    }

    // The subscription stayed: its owner still hears from it (a keep-alive), the intruder not.
    auto kept = publishedTo(owner, id, false);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->notificationMessage.notificationData.empty());
    m = intruder.call(PublishRequest());
    ASSERT_NE(m.get<ServiceFault>(), nullptr);
    EXPECT_EQ(m.get<ServiceFault>()->responseHeader.serviceResult, status::BadNoSubscription);
}

TEST(ServerTransferSubscriptions, TheClientsOwnReconnectTakesItsSubscriptionWithItsValues) {
    RunningServer running;
    auto before = std::make_unique<SessionPeer>(running.port());
    const uint32_t id = subscribe(*before);
    ASSERT_NE(publishedTo(*before, id, true), nullptr);
    before.reset();  // the connection is gone, without CloseSession

    SessionPeer after(running.port());
    TransferSubscriptionsRequest transfer;
    transfer.subscriptionIds = {id};
    transfer.sendInitialValues = true;
    DecodedMessage m = after.call(transfer);
    auto* transferred = m.get<TransferSubscriptionsResponse>();
    ASSERT_NE(transferred, nullptr);
    ASSERT_EQ(transferred->results.size(), 1U);
    EXPECT_EQ(transferred->results[0].statusCode, status::Good);
    auto next = publishedTo(after, id, true);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(handlesIn(*next), std::vector<uint32_t>{kClientHandle});
}

}  // namespace
}  // namespace opcua
