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
using testing::RawPeer;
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
    /// `thenSmall`: a read of the clock follows the burst, in the same write.
    StuckReader(uint16_t port, const std::string& from, int reads = kReadsInABurst, bool thenSmall = false)
        : peer(port, 0, testing::kPeerClientUri, from, 4096), reads(reads) {
        ask(reads, thenSmall);
    }
    void ask(int count, bool thenSmall = false) {
        std::vector<uint8_t> wire;
        for (int i = 0; i <= count; ++i) {
            if (i == count && !thenSmall) break;
            std::vector<uint8_t> body;
            encodeMessage(readOf(i < count ? kLarge : kCurrentTime, peer.token(), uint32_t(i + 1)), body);
            const auto chunks = peer.raw().chunked(tcp::MessageType::Message, body, nextRequestId++);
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
    uint32_t nextRequestId = 100;
};

// The status of a Read of one value: its result's, or the fault's.
StatusCode readStatus(DecodedMessage m) {
    if (auto* fault = m.get<ServiceFault>()) return fault->responseHeader.serviceResult;
    auto* read = m.get<ReadResponse>();
    return read && read->results.size() == 1 ? read->results[0].getStatus() : StatusCode(status::BadUnexpectedError);
}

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

// Reads answers off `raw` at `perStep` bytes for each step of `clock` (one second), as a client
// at that pace does, until `messages` have come whole (true) or the server reset the connection
// (false); the bytes of the messages' bodies go to `bodies`. The server looks at its deadlines
// at each step, however fast the steps come.
bool readAtAPace(Server& server, RawPeer& raw, FakeClock& clock, std::size_t perStep, int messages,
                 std::size_t& bodies) {
    std::size_t frameLeft = 0;
    bool final = false;
    std::vector<uint8_t> piece(perStep);
    for (int step = 0; step < 600 && messages > 0; ++step) {
        clock.advance(std::chrono::seconds(1));
        server.withAddressSpace([&](AddressSpace&) { server.impl().keepHouse(); });
        for (std::size_t budget = perStep; budget > 0 && messages > 0;) {
            if (frameLeft == 0) {
                uint8_t header[tcp::kHeaderSize];
                if (raw.take(header, sizeof header) != testing::Received::All) return false;
                final = header[3] == 'F';
                frameLeft = (header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24) - sizeof header;
                budget -= std::min(budget, sizeof header);
                continue;
            }
            const std::size_t n = std::min(frameLeft, budget);
            if (raw.take(piece.data(), n) != testing::Received::All) return false;
            frameLeft -= n;
            budget -= n;
            bodies += n;
            if (frameLeft == 0 && final) --messages;
        }
    }
    return messages == 0;
}

TEST(ServerSendBudget, AnswersAreKeptOnlyForReadersThatTakeThemAtAClientsPace) {
    // The send deadline left as it is (30 s); the clock steps a second for each piece read.
    struct Case {
        const char* name;
        std::size_t perSecond;
        int large;  // answers of 1.7 MB asked in one go
        int reads;  // the rest small ones behind them
        bool served;
    };
    const Case cases[] = {
        {"a reader at 128 KiB/s takes a 1.7 MB answer whole", 128 * 1024, 1, 1, true},
        {"and a small answer behind it too", 128 * 1024, 1, 2, true},
        {"a reader at 1 KiB/s is reset, though it takes something every second", 1024, 1, 1, false},
        {"so is one at 32 KiB/s with three such answers waiting", 32 * 1024, 3, 3, false},
    };
    constexpr std::size_t kAnswerBytes = 1'700'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        RunningServer running(ServerConfig::Limits{}, clock);
        VariableAttributes attributes;
        attributes.value = DataValue(Variant::fromScalar(ByteString(std::vector<uint8_t>(kAnswerBytes, 0x5A))));
        const NodeId answer(1, "answer");
        running.server().getObjectsNode().addVariable(answer, "answer", attributes);
        SessionPeer reader(running.port(), 0, testing::kPeerClientUri, "127.0.0.2", 4096);
        for (int i = 0; i < c.reads; ++i) reader.send(readOf(i < c.large ? answer : kCurrentTime, reader.token(), 1));
        std::size_t bodies = 0;
        const bool served = readAtAPace(running.server(), reader.raw(), clock, c.perSecond, c.reads, bodies);
        EXPECT_EQ(served, c.served);
        if (c.served) {
            EXPECT_GT(bodies, kAnswerBytes);
            EXPECT_TRUE(readsTheClock(reader));  // and the connection goes on
        }
    }
}

TEST(ServerSendBudget, WithTheTotalHeldByAStuckReaderOthersStillGetTheirAnswers) {
    constexpr std::size_t MiB = 1U << 20;
    ServerConfig::Limits limits;
    // Far more than the system takes for a stuck reader, which leaves the budget.
    limits.maxUnsentBytes = 32 * MiB;
    limits.peerSharePercent = 100;  // the total binds, not an address's share
    limits.maxUnsentBytesPerConnection = 32 * MiB;
    RunningServer running(limits);
    addLargeValue(running.server());
    // A stuck reader fills the total, as far as bulk answers may (it asks again until the
    // budget holds that much).
    StuckReader reader(running.port(), "127.0.4.2", 8);
    const auto full = [&] { return testing::unsentBytes(running.server()) + MiB + 4 * MiB > 32 * MiB; };
    ASSERT_TRUE(eventually(full, std::chrono::seconds(30), [&] {
        reader.ask(8);
        eventually(full, std::chrono::milliseconds(100));
    }));
    struct Case {
        const char* name;
        const char* from;
        const NodeId* value;
        StatusCode expected;
    };
    const Case cases[] = {
        {"another address's large answer, within its fair part", "127.0.4.9", &kLarge, status::Good},
        {"another address's small answer", "127.0.4.9", &kCurrentTime, status::Good},
        {"a small answer on the stuck reader's address", "127.0.4.2", &kCurrentTime, status::Good},
        {"a large one there, beyond its fair part", "127.0.4.2", &kLarge, status::BadResourceUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPeer peer(running.port(), 0, testing::kPeerClientUri, c.from);
        ASSERT_FALSE(peer.token().isNull());  // its session made and activated
        EXPECT_EQ(readStatus(peer.call(readOf(*c.value, peer.token(), 7))), c.expected);
    }
}

TEST(ServerSendBudget, AClientWhoseBulkAnswersFillItsBudgetStillGetsItsSmallOnes) {
    constexpr std::size_t MiB = 1U << 20;
    ServerConfig::Limits limits;
    limits.maxUnsentBytesPerConnection = 4 * MiB;
    RunningServer running(limits);
    addLargeValue(running.server());
    // Large reads to the budget and past it, then a small one, all before it reads any.
    StuckReader reader(running.port(), "127.0.4.5", kReadsInABurst, true);
    const auto [values, refused] = reader.answers();
    EXPECT_LE(values, 4 + 4);  // the bulk stops short of the budget (plus what the system took)
    EXPECT_GE(refused, kReadsInABurst - 4 - 4);
    EXPECT_EQ(readStatus(reader.peer.response()), status::Good);
}

}  // namespace
}  // namespace opcua
