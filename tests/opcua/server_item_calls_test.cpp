// Calls on as many monitored items as a subscription holds, as a client that makes them again
// after a reconnect sends: served a slice at a time in turns of the server's loop, their results
// in the order of the items, while other clients' requests are served in between.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "eventually.h"
#include "opcua/clock.h"
#include "opcua/node.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::itemsOnTheClock;
using testing::kCurrentTime;
using testing::RunningServer;
using testing::SessionPeer;

// The code of each result, or the fault's code alone.
template <typename Response>
std::vector<StatusCode> codesOf(DecodedMessage m) {
    if (auto* fault = m.get<ServiceFault>()) return {fault->responseHeader.serviceResult};
    std::vector<StatusCode> codes;
    if (auto* r = m.get<Response>())
        for (const auto& result : r->results) {
            if constexpr (std::is_same_v<std::decay_t<decltype(result)>, StatusCode>)
                codes.push_back(result);
            else
                codes.push_back(result.statusCode);
        }
    return codes;
}

std::size_t itemsOf(Server& server) {
    std::size_t items = 0;
    server.withAddressSpace([&](AddressSpace&) { items = server.impl().monitoredItemCount(); });
    return items;
}

uint32_t subscribe(SessionPeer& peer) {
    return testing::createSubscription(peer, 100, 10, 1000);
}

ReadRequest readOfTheClock(const NodeId& token, uint32_t handle) {
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.requestHeader.requestHandle = handle;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    return read;
}

TEST(ServerItemCalls, ACallInSlicesAnswersEachItemInItsPlace) {
    ServerConfig::Limits limits;
    limits.monitoredItemsPerSlice = 100;
    RunningServer running(limits);
    SessionPeer peer(running.port());
    const uint32_t subscription = subscribe(peer);
    // 1,050 items, every tenth on a node that does not exist: eleven slices.
    constexpr std::size_t kItems = 1050;
    auto create = itemsOnTheClock(subscription, kItems, 100);
    for (std::size_t i = 0; i < kItems; i += 10) create.itemsToCreate[i].itemToMonitor.nodeId = NodeId(1, "missing");
    DecodedMessage created = peer.call(create);
    auto* made = created.get<CreateMonitoredItemsResponse>();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->results.size(), kItems);
    std::vector<uint32_t> ids;
    for (std::size_t i = 0; i < kItems; ++i) {
        EXPECT_EQ(made->results[i].statusCode, i % 10 == 0 ? status::BadNodeIdUnknown : status::Good) << i;
        ids.push_back(made->results[i].monitoredItemId);  // 0 for those refused: no item's id
    }
    EXPECT_EQ(itemsOf(running.server()), kItems - kItems / 10);
    std::vector<StatusCode> expected;
    for (std::size_t i = 0; i < kItems; ++i)
        expected.push_back(i % 10 == 0 ? status::BadMonitoredItemIdInvalid : status::Good);

    // Each call on them all, in slices too, answers each in its place; the last deletes them.
    struct Case {
        const char* name;
        std::function<std::vector<StatusCode>()> call;
    };
    const Case cases[] = {
        {"modify",
         [&] {
             ModifyMonitoredItemsRequest request;
             request.subscriptionId = subscription;
             request.timestampsToReturn = TimestampsToReturn::Both;
             for (uint32_t id : ids) {
                 MonitoredItemModifyRequest change;
                 change.monitoredItemId = id;
                 change.requestedParameters.samplingInterval = 200;
                 change.requestedParameters.queueSize = 2;
                 request.itemsToModify.push_back(change);
             }
             return codesOf<ModifyMonitoredItemsResponse>(peer.call(request));
         }},
        {"set the monitoring mode",
         [&] {
             SetMonitoringModeRequest request;
             request.subscriptionId = subscription;
             request.monitoringMode = MonitoringMode::Sampling;
             request.monitoredItemIds = ids;
             return codesOf<SetMonitoringModeResponse>(peer.call(request));
         }},
        {"delete",
         [&] {
             DeleteMonitoredItemsRequest request;
             request.subscriptionId = subscription;
             request.monitoredItemIds = ids;
             return codesOf<DeleteMonitoredItemsResponse>(peer.call(request));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), expected);
    }
    EXPECT_EQ(itemsOf(running.server()), 0U);
}

TEST(ServerItemCalls, AllItemsOfASubscriptionInOneCallBringTheirValuesInTheFirstPublish) {
    struct Case {
        const char* name;
        std::size_t items;
        StatusCode result;  // of each item, or of the call
    };
    const ServerConfig::Limits defaults;
    const Case cases[] = {
        {"a plant's tags, past one slice", 1500, status::Good},
        {"as many as a subscription holds", defaults.maxMonitoredItemsPerSubscription, status::Good},
        {"more than that", defaults.maxMonitoredItemsPerSubscription + 1, status::BadTooManyOperations},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer running;
        SessionPeer peer(running.port());
        const uint32_t subscription = subscribe(peer);
        // On a value that does not change (the namespace array): each item's first value alone.
        const auto codes = codesOf<CreateMonitoredItemsResponse>(
            peer.call(testing::itemsOn(NodeId(0, 2255U), subscription, c.items, 100)));
        if (c.result.isBad()) {
            EXPECT_EQ(codes, std::vector<StatusCode>{c.result});
            continue;
        }
        ASSERT_EQ(codes.size(), c.items);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), StatusCode(status::Good)), std::ptrdiff_t(c.items));
        // The first Publish carries every value, or as many as one message takes (10,000) and
        // the next ones the rest.
        std::size_t values = 0, first = 0;
        for (int i = 0; i < 5 && values < c.items; ++i) {
            DecodedMessage published = peer.call(PublishRequest());
            auto* publish = published.get<PublishResponse>();
            ASSERT_NE(publish, nullptr);
            for (const auto& data : publish->notificationMessage.notificationData)
                if (const auto* change = data.getDecodedData<DataChangeNotification>())
                    values += change->monitoredItems.size();
            if (i == 0) first = values;
        }
        EXPECT_EQ(first, std::min<std::size_t>(c.items, 10'000));
        EXPECT_EQ(values, c.items);
    }
}

TEST(ServerItemCalls, ABystanderIsServedWhileManyItemsAreMade) {
    ServerConfig::Limits limits;
    limits.monitoredItemsPerSlice = 100;  // many turns of the loop
    const std::size_t items = limits.maxMonitoredItemsPerSubscription;
    RunningServer running(limits);
    SessionPeer maker(running.port(), 0, testing::kPeerClientUri, "127.0.5.1");
    SessionPeer bystander(running.port(), 0, testing::kPeerClientUri, "127.0.5.2");
    const uint32_t subscription = subscribe(maker);
    maker.send(itemsOnTheClock(subscription, items, 100));
    ASSERT_TRUE(eventually([&] { return itemsOf(running.server()) > 0; }, std::chrono::seconds(30)));
    // Served between two slices: its answer comes before the maker's.
    DecodedMessage read = bystander.call(readOfTheClock(bystander.token(), 5));
    auto* answer = read.get<ReadResponse>();
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->results.at(0).getStatus().isGood());
    EXPECT_LT(itemsOf(running.server()), items);
    const auto codes = codesOf<CreateMonitoredItemsResponse>(maker.response());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), StatusCode(status::Good)), std::ptrdiff_t(items));
}

TEST(ServerItemCalls, ASessionThatEndsMidCallGetsNoAnswerAndItsConnectionReadsOn) {
    ServerConfig::Limits limits;
    limits.monitoredItemsPerSlice = 100;
    FakeClock clock;
    RunningServer running(limits, clock);
    SessionPeer maker(running.port());  // its session times out after 60 s, its token after 75 s
    const uint32_t subscription = subscribe(maker);
    maker.send(itemsOnTheClock(subscription, limits.maxMonitoredItemsPerSubscription, 100));
    ASSERT_TRUE(eventually([&] { return itemsOf(running.server()) > 0; }, std::chrono::seconds(30)));
    clock.advance(std::chrono::seconds(65));
    // The session goes with its items; the call stops, and the next request is read and refused.
    ASSERT_TRUE(eventually([&] { return itemsOf(running.server()) == 0; }, std::chrono::seconds(30)));
    maker.send(readOfTheClock(maker.token(), 77));
    DecodedMessage m = maker.response();
    auto* fault = m.get<ServiceFault>();
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->responseHeader.requestHandle, 77U);
    EXPECT_EQ(fault->responseHeader.serviceResult, status::BadSessionIdInvalid);
}

}  // namespace
}  // namespace opcua
