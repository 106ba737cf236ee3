// TransferSubscriptions (IEC 62541-4 clause 5.13.7) over real sockets: on its client's reconnect
// (the owning session has lost its channel; the new one gives the same ApplicationUri from the
// same address) a subscription goes over with what it holds for retransmission, the new session
// gets the items' values (or only changes), and the old one a StatusChangeNotification. Any other
// id answers as one that does not exist, and who keeps naming ids not its client's is refused.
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

using testing::ResumedSession;
using testing::RunningServer;
using testing::SessionPeer;

constexpr uint32_t kClientHandle = 7;
const std::string kClientHost = "127.0.0.1";  // where SessionPeer connects from unless told
const std::string kOtherHost = "127.0.0.5";
const NodeId kCurrentTime(0, 2258U);

// A subscription of 100 ms with one item, by default on the namespace array, a value that never
// changes: after its initial value only a transfer with initial values sends it again.
uint32_t subscribe(SessionPeer& peer, const NodeId& node = NodeId(ua::VariableId::Server_NamespaceArray)) {
    const uint32_t id = testing::createSubscription(peer, 100, 20, 600);  // a keep-alive after 2 s
    if (id == 0) return 0;
    CreateMonitoredItemsRequest items;
    items.subscriptionId = id;
    items.timestampsToReturn = TimestampsToReturn::Both;
    MonitoredItemCreateRequest item;
    item.itemToMonitor.nodeId = node;
    item.itemToMonitor.attributeId = 13;
    item.monitoringMode = MonitoringMode::Reporting;
    item.requestedParameters.clientHandle = kClientHandle;
    item.requestedParameters.samplingInterval = 100;
    item.requestedParameters.queueSize = 1;
    items.itemsToCreate.push_back(item);
    DecodedMessage m = peer.call(items);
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

// The result of each id named, or the service fault alone.
std::vector<StatusCode> transfer(SessionPeer& peer, const std::vector<uint32_t>& ids, bool initialValues = true) {
    TransferSubscriptionsRequest request;
    request.subscriptionIds = ids;
    request.sendInitialValues = initialValues;
    return testing::resultCodes<TransferSubscriptionsResponse>(peer.call(request));
}

// Ids that are nobody's (the server's are drawn at random: these few are almost surely free).
std::vector<uint32_t> guesses(std::size_t count, uint32_t from = 1) {
    std::vector<uint32_t> ids;
    for (uint32_t id = from; ids.size() < count; ++id) ids.push_back(id);
    return ids;
}

TEST(ServerTransferSubscriptions, OnReconnectTheSubscriptionGoesOverAndTheOldSessionIsTold) {
    for (const bool initialValues : {true, false}) {
        SCOPED_TRACE(initialValues ? "with initial values" : "without");
        RunningServer running;
        SessionPeer a(running.port());
        const uint32_t id = subscribe(a);
        // The initial value, left unacknowledged; then the connection goes, without CloseSession.
        auto first = publishedTo(a, id, true);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(handlesIn(*first), std::vector<uint32_t>{kClientHandle});
        const uint32_t firstSequence = first->notificationMessage.sequenceNumber;
        ASSERT_TRUE(a.raw().hangUp());

        SessionPeer b(running.port());
        TransferSubscriptionsRequest request;
        request.subscriptionIds = {id, id + 1000};
        request.sendInitialValues = initialValues;
        DecodedMessage m = b.call(request);
        auto* transferred = m.get<TransferSubscriptionsResponse>();
        ASSERT_NE(transferred, nullptr);
        ASSERT_EQ(transferred->results.size(), 2U);
        EXPECT_EQ(transferred->results[0].statusCode, status::Good);
        EXPECT_EQ(transferred->results[0].availableSequenceNumbers, std::vector<uint32_t>{firstSequence});
        EXPECT_EQ(transferred->results[1].statusCode, status::BadSubscriptionIdInvalid);

        // The old session, taken up again, hears of it at its first Publish, then has nothing.
        ResumedSession old(running.port(), a.token());
        ASSERT_TRUE(old.activated);
        m = old.call(PublishRequest());
        auto* notice = m.get<PublishResponse>();
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->subscriptionId, id);
        ASSERT_EQ(notice->notificationMessage.notificationData.size(), 1U);
        const auto* change = notice->notificationMessage.notificationData[0].getDecodedData<StatusChangeNotification>();
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->status, status::GoodSubscriptionTransferred);
        m = old.call(PublishRequest());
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

TEST(ServerTransferSubscriptions, OnlyTheOwnClientsReconnectTakesASubscription) {
    struct Case {
        const char* name;
        std::size_t ids;  // named in the request: the subscription's, then free ones
        bool ownSubscription;
        bool fullSession;
        bool ownerGone;        // the owner's connection closed first
        std::string ownerUri;  // the ApplicationUri of the session that holds the subscription
        std::string askerUri;  // and of the session that asks for it
        std::string askerHost;
        StatusCode serviceResult;
        StatusCode result;
    };
    const std::string uri = testing::kPeerClientUri;
    const Case cases[] = {
        {"the client's reconnect", 1, false, false, true, uri, uri, kClientHost, status::Good, status::Good},
        {"no subscription named", 0, false, false, true, uri, uri, kClientHost, status::BadNothingToDo, {}},
        {"more than a session may hold",
         2,
         false,
         false,
         true,
         uri,
         uri,
         kClientHost,
         status::BadTooManyOperations,
         {}},
        {"one the session holds already", 1, true, false, false, uri, uri, kClientHost, status::Good,
         status::BadNothingToDo},
        {"into a session with every subscription slot taken", 1, false, true, true, uri, uri, kClientHost, status::Good,
         status::BadTooManySubscriptions},
        {"while its owner is connected", 1, false, false, false, uri, uri, kClientHost, status::Good,
         status::BadSubscriptionIdInvalid},
        {"from another address", 1, false, false, true, uri, uri, kOtherHost, status::Good,
         status::BadSubscriptionIdInvalid},
        {"to another client", 1, false, false, true, uri, "urn:other:client", kClientHost, status::Good,
         status::BadSubscriptionIdInvalid},
        {"from a client that named none", 1, false, false, true, "", uri, kClientHost, status::Good,
         status::BadSubscriptionIdInvalid},
        {"between sessions that named no client", 1, false, false, true, "", "", kClientHost, status::Good,
         status::BadSubscriptionIdInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxSubscriptionsPerSession = 1;
        RunningServer running(limits);
        SessionPeer a(running.port(), 0, c.ownerUri);
        SessionPeer b(running.port(), 0, c.askerUri, c.askerHost);
        const uint32_t id = subscribe(c.ownSubscription ? b : a);
        if (c.fullSession) subscribe(b);
        if (c.ownerGone) {
            ASSERT_TRUE(a.raw().hangUp());
        }
        std::vector<uint32_t> ids = guesses(c.ids);
        if (!ids.empty()) ids[0] = id;
        const auto codes = transfer(b, ids);
        if (c.serviceResult.isBad()) {
            EXPECT_EQ(codes, std::vector<StatusCode>{c.serviceResult});
            continue;
        }
        EXPECT_EQ(codes, std::vector<StatusCode>{c.result});
    }
}

TEST(ServerTransferSubscriptions, AnotherSessionNamingTheLiveIdTakesNothingAndLearnsNothing) {
    // The strongest intruder: the victim's ApplicationUri and host, while the victim is connected.
    struct Case {
        const char* name;
        std::string uri;
        std::string host;
    };
    const Case cases[] = {{"the victim's URI and host", "urn:plant:scada", kClientHost},
                          {"another URI and host", "urn:someone:else", kOtherHost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer running;
        SessionPeer owner(running.port(), 0, "urn:plant:scada");
        const uint32_t id = subscribe(owner, kCurrentTime);
        ASSERT_NE(publishedTo(owner, id, true), nullptr);

        SessionPeer intruder(running.port(), 0, c.uri, c.host);
        const std::size_t most = ServerConfig::Limits{}.maxSubscriptionsPerSession;
        std::vector<uint32_t> ids = guesses(most - 1);
        ids.push_back(id);
        // Refused and unknown ids answer alike, as one that does not exist.
        EXPECT_EQ(transfer(intruder, ids), std::vector<StatusCode>(most, status::BadSubscriptionIdInvalid));
        // More ids than a session may hold: the whole request is refused.
        ids.push_back(most + 1);
        EXPECT_EQ(transfer(intruder, ids), std::vector<StatusCode>{status::BadTooManyOperations});

        // The subscription stayed, its data flowing to its owner; the intruder has none.
        auto kept = publishedTo(owner, id, true);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(handlesIn(*kept), std::vector<uint32_t>{kClientHandle});
        DecodedMessage m = intruder.call(PublishRequest());
        ASSERT_NE(m.get<ServiceFault>(), nullptr);
        EXPECT_EQ(m.get<ServiceFault>()->responseHeader.serviceResult, status::BadNoSubscription);
    }
}

TEST(ServerTransferSubscriptions, WhoKeepsNamingIdsNotItsClientsIsRefusedAlike) {
    const std::size_t most = ServerConfig::Limits{}.maxSubscriptionsPerSession;
    // At most ten requests' worth of ids checked at once, one more each second: in 30 s an
    // address has no more than 4,000 of its ids tried, whatever its sessions.
    EXPECT_LE(10 * most + 30 * most, 100'000U);
    RunningServer running;
    // The subscription of a client that lost its connection and is about to come back.
    auto owner = std::make_unique<SessionPeer>(running.port());
    const uint32_t id = subscribe(*owner);
    ASSERT_TRUE(owner->raw().hangUp());
    const uint32_t stranger = id == 1 ? 2 : id - 1;  // sure not to be the subscription's

    // A session of the same client and host that named a request's worth of ids not its own is
    // refused its later transfers, the id it could take among them.
    SessionPeer prober(running.port());
    EXPECT_EQ(transfer(prober, std::vector<uint32_t>(most, stranger)),
              std::vector<StatusCode>(most, status::BadSubscriptionIdInvalid));
    EXPECT_EQ(transfer(prober, {id}), std::vector<StatusCode>{status::BadSubscriptionIdInvalid});
    // Fresh sessions of that address, each under that bound, soon have the address refused.
    std::vector<std::unique_ptr<SessionPeer>> probers;
    for (int i = 0; i < 30; ++i) {
        probers.push_back(std::make_unique<SessionPeer>(running.port()));
        transfer(*probers.back(), std::vector<uint32_t>(most / 2, stranger));
    }
    SessionPeer another(running.port());
    EXPECT_EQ(transfer(another, {id}), std::vector<StatusCode>{status::BadSubscriptionIdInvalid});
    // The subscription is still there for its client, should the address stop trying: its old
    // session, taken up again, still holds it.
    ResumedSession old(running.port(), owner->token());
    ASSERT_TRUE(old.activated);
    SetPublishingModeRequest mode;
    mode.publishingEnabled = true;
    mode.subscriptionIds = {id};
    DecodedMessage m = old.call(mode);
    auto* held = m.get<SetPublishingModeResponse>();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->results, std::vector<StatusCode>{status::Good});
}

TEST(ServerTransferSubscriptions, TheClientsOwnReconnectTakesItsSubscriptionWithItsValues) {
    RunningServer running;
    auto before = std::make_unique<SessionPeer>(running.port());
    const uint32_t id = subscribe(*before, kCurrentTime);
    ASSERT_NE(publishedTo(*before, id, true), nullptr);
    ASSERT_TRUE(before->raw().hangUp());

    // A free id named beside it, as a client names all its old ones, does not stop it.
    SessionPeer after(running.port());
    EXPECT_EQ(transfer(after, {id + 1, id}), (std::vector<StatusCode>{status::BadSubscriptionIdInvalid, status::Good}));
    // Its data flows to the new session: the values of a changing node, one Publish after another.
    for (int i = 0; i < 3; ++i) {
        auto next = publishedTo(after, id, true);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(handlesIn(*next), std::vector<uint32_t>{kClientHandle});
    }
}

}  // namespace
}  // namespace opcua
