// Answers a client has not read: they count against a budget of unsent bytes of the connection,
// of its address and of the server; an answer that does not fit is refused with a Bad status
// instead of being queued, and a connection whose peer takes nothing for the send deadline is
// reset, its session kept for the client. Each stuck reader comes from an address of its own on
// 127.0.0.0/8 where the case says so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "opcua/node.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::kCurrentTime;
using testing::RunningServer;
using testing::SessionPeer;
using testing::stepUntil;

const NodeId kLarge(1, "large");
constexpr std::size_t kLargeBytes = 1U << 20;
constexpr int kReadsInABurst = 20;

void addLargeValue(Server& server) {
    VariableAttributes attributes;
    attributes.value = DataValue(Variant::fromScalar(ByteString(std::vector<uint8_t>(kLargeBytes, 0x5A))));
    server.getObjectsNode().addVariable(kLarge, "large", attributes);
}

ReadRequest readOf(const NodeId& id, const NodeId& token, uint32_t handle) {
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.requestHeader.requestHandle = handle;
    read.nodesToRead.push_back({id, 13, "", {}});
    return read;
}

// A client that asks for the large value many times in one go and reads none of the answers
// (its receive buffer small, so that the system takes little for it).
struct StuckReader {
    StuckReader(uint16_t port, const std::string& from, int reads = kReadsInABurst)
        : peer(port, 0, testing::kPeerClientUri, from, 4096), reads(reads) {
        std::vector<uint8_t> wire;
        for (int i = 0; i < reads; ++i) {
            std::vector<uint8_t> body;
            encodeMessage(readOf(kLarge, peer.token(), uint32_t(i + 1)), body);
            const auto chunks = peer.raw().chunked(tcp::MessageType::Message, body, uint32_t(100 + i));
            wire.insert(wire.end(), chunks.begin(), chunks.end());
        }
        peer.raw().send(wire);
    }
    /// Reads every answer at last: how many carried the value, and how many were refused.
    std::pair<int, int> answers() {
        int values = 0, refused = 0;
        for (int i = 0; i < reads; ++i) {
            DecodedMessage m = peer.response();
            if (auto* read = m.get<ReadResponse>()) values += read->results.size() == 1 ? 1 : 0;
            if (auto* fault = m.get<ServiceFault>())
                refused += fault->responseHeader.serviceResult == status::BadResourceUnavailable ? 1 : 0;
        }
        return {values, refused};
    }
    SessionPeer peer;
    int reads;
};

bool readsTheClock(SessionPeer& peer) {
    DecodedMessage m = peer.call(readOf(kCurrentTime, peer.token(), 7));
    auto* read = m.get<ReadResponse>();
    return read && read->results.size() == 1 && read->results[0].getStatus().isGood();
}

TEST(ServerSendBudget, StuckReadersGetABadStatusInsteadOfQueuedAnswers) {
    struct Case {
        const char* name;
        std::size_t perConnection;
        std::size_t total;  // an address's share a quarter of it
        std::vector<std::string> readers;
    };
    constexpr std::size_t MiB = 1U << 20;
    const Case cases[] = {
        {"past one connection's budget", 2 * MiB, 256 * MiB, {"127.0.0.2"}},
        {"past an address's share", 64 * MiB, 8 * MiB, {"127.0.0.2", "127.0.0.2"}},
        {"past the server's total", 64 * MiB, 3 * MiB, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxUnsentBytesPerConnection = c.perConnection;
        limits.maxUnsentBytes = c.total;
        limits.peerSharePercent = c.total < 4 * MiB ? 100 : 25;  // the last case: the total binds
        RunningServer running(limits);
        addLargeValue(running.server());
        std::vector<std::unique_ptr<StuckReader>> readers;
        for (const auto& from : c.readers) readers.push_back(std::make_unique<StuckReader>(running.port(), from));
        // A bystander's small answers still fit.
        SessionPeer bystander(running.port(), 0, testing::kPeerClientUri, "127.0.0.9");
        EXPECT_TRUE(readsTheClock(bystander));
        for (auto& reader : readers) {
            const auto [values, refused] = reader->answers();
            EXPECT_EQ(values + refused, kReadsInABurst);  // each request answered, one way or the other
            // Of one burst, at most the budget's worth is queued: two values, and the rest refused.
            EXPECT_LE(values, 2 + 4);  // (plus what the system took before the budget filled)
            EXPECT_GE(refused, kReadsInABurst - 2 - 4);
        }
    }
}

TEST(ServerSendBudget, StuckReadersAreResetByTheSendDeadlineAndKeepTheirSessions) {
    ServerConfig::Limits limits;
    limits.sendDeadlineMs = 500;
    FakeClock clock;
    RunningServer running(limits, clock);
    addLargeValue(running.server());
    // Eight addresses of five stuck readers each, each with more answers waiting than the
    // system takes for it, all within the budgets.
    std::vector<std::unique_ptr<StuckReader>> readers;
    std::vector<std::string> addresses;
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < 5; ++i) {
            addresses.push_back("127.0.3." + std::to_string(a + 1));
            readers.push_back(std::make_unique<StuckReader>(running.port(), addresses.back(), 3));
        }
    for (auto& reader : readers)
        EXPECT_TRUE(
            stepUntil(clock, std::chrono::milliseconds(100), [&] { return reader->peer.raw().resetWithin({}); }));
    // Each client takes its session up again on a new connection.
    for (std::size_t i = 0; i < readers.size(); ++i) {
        testing::ResumedSession back(running.port(), readers[i]->peer.token(), addresses[i]);
        EXPECT_TRUE(back.activated);
    }
}

}  // namespace
}  // namespace opcua
