// What the server hands to clients cannot be guessed: tokens, session ids and nonces differ
// between servers started alike and tell nothing of each other, and subscription and monitored-
// item ids are no counter another client could walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "opcua/requests.h"
#include "opcua/statuscodes.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::RunningServer;
using testing::SessionPeer;

std::vector<uint8_t> bytesOf(const Guid& g) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(g.data1 >> (8 * i)));
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(g.data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(g.data3 >> (8 * i)));
    out.insert(out.end(), g.data4.begin(), g.data4.end());
    return out;
}

std::vector<uint8_t> bytesOf(const NodeId& id) {
    EXPECT_EQ(id.getIdentifierType(), NodeIdType::Guid);
    return id.getIdentifierType() == NodeIdType::Guid ? bytesOf(id.getIdentifierAs<Guid>()) : std::vector<uint8_t>{};
}

std::vector<uint8_t> bytesOf(const ByteString& b) {
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// True when the two share a run of six bytes: one drawn from the other, or both from the same
// engine's output, would (by chance, about once in 2^48 for each pair of places).
bool shareARun(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (std::size_t i = 0; i + 6 <= a.size(); ++i)
        if (std::search(b.begin(), b.end(), a.begin() + i, a.begin() + i + 6) != b.end()) return true;
    return false;
}

TEST(ServerIds, TwoServersStartedAlikeHandOutDifferentTokens) {
    std::vector<std::vector<uint8_t>> tokens, ids, nonces;
    for (int server = 0; server < 2; ++server) {
        RunningServer running;
        SessionPeer peer(running.port());
        tokens.push_back(bytesOf(peer.token()));
        ids.push_back(bytesOf(peer.created().sessionId));
        nonces.push_back(bytesOf(peer.created().serverNonce));
        EXPECT_EQ(nonces.back().size(), 32U);
    }
    EXPECT_NE(tokens[0], tokens[1]);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST(ServerIds, NoTokenIsDerivableFromTheSessionIdsAndNoncesHandedOut) {
    RunningServer running;
    std::vector<std::unique_ptr<SessionPeer>> peers;
    std::vector<std::vector<uint8_t>> tokens, seen;  // seen: what the other clients may see
    for (int i = 0; i < 40; ++i) {
        peers.push_back(std::make_unique<SessionPeer>(running.port()));
        tokens.push_back(bytesOf(peers.back()->token()));
        seen.push_back(bytesOf(peers.back()->created().sessionId));
        seen.push_back(bytesOf(peers.back()->created().serverNonce));
        seen.push_back(bytesOf(peers.back()->activationNonce()));
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        for (const auto& other : seen) ASSERT_FALSE(shareARun(tokens[i], other));
        for (std::size_t j = 0; j < tokens.size(); ++j) {
            if (j == i) continue;
            ASSERT_FALSE(shareARun(tokens[i], tokens[j])) << j;
        }
    }
}

// No two of the ids within 64 of each other, none 0: a counter's would be, and guesses around one
// would find the others (random ids are that close about once in 10^4 runs of this test).
void expectScattered(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id twice";
    EXPECT_TRUE(ids.empty() || ids.front() != 0);
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i] - ids[i - 1], 64U) << ids[i];
}

TEST(ServerIds, SubscriptionAndMonitoredItemIdsAreScattered) {
    RunningServer running;
    SessionPeer a(running.port()), b(running.port());
    std::vector<uint32_t> subscriptions, items;
    for (SessionPeer* peer : {&a, &b, &a, &b, &a, &b, &a, &b}) {
        CreateSubscriptionRequest create;
        create.requestedPublishingInterval = 1000;
        create.publishingEnabled = true;
        DecodedMessage m = peer->call(create);
        auto* created = m.get<CreateSubscriptionResponse>();
        ASSERT_NE(created, nullptr);
        subscriptions.push_back(created->subscriptionId);
    }
    CreateMonitoredItemsRequest request;
    request.subscriptionId = subscriptions[0];
    request.timestampsToReturn = TimestampsToReturn::Both;
    for (uint32_t i = 0; i < 50; ++i) {
        MonitoredItemCreateRequest item;
        item.itemToMonitor.nodeId = NodeId(0, 2258U);
        item.itemToMonitor.attributeId = 13;
        item.monitoringMode = MonitoringMode::Reporting;
        item.requestedParameters.clientHandle = i;
        item.requestedParameters.samplingInterval = 1000;
        request.itemsToCreate.push_back(item);
    }
    DecodedMessage m = a.call(request);
    auto* created = m.get<CreateMonitoredItemsResponse>();
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->results.size(), 50U);
    for (const auto& r : created->results) {
        ASSERT_TRUE(r.statusCode.isGood());
        items.push_back(r.monitoredItemId);
    }
    {
        SCOPED_TRACE("subscriptions");
        expectScattered(subscriptions);
    }
    {
        SCOPED_TRACE("monitored items");
        expectScattered(items);
    }
}

}  // namespace
}  // namespace opcua
