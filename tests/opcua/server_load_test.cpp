// The server under load and attack: BrowseNext pages through a long reference list one page at a
// time, connections that stall in their handshake neither keep their slots nor lock out a real
// client, and monitored items are bounded per subscription, session and server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::faultOrGood;
using testing::itemsOnTheClock;
using testing::kCurrentTime;
using testing::RawPeer;
using testing::RunningServer;
using testing::SessionPeer;
using testing::stepUntil;
using testing::unfinishedBytes;
using testing::writeOf;

const NodeId kParent(1, "parent");

std::string urlOf(const RunningServer& running) {
    return "opc.tcp://127.0.0.1:" + std::to_string(running.port());
}

void addChildren(Server& server, std::size_t count, std::size_t first = 0) {
    auto parent = first == 0 ? server.getObjectsNode().addObject(kParent, "parent") : Node<Server>(server, kParent);
    for (std::size_t i = first; i < first + count; ++i)
        parent.addObject(NodeId(1, "child" + std::to_string(i)), "child" + std::to_string(i));
}

BrowseDescription childrenOf(const NodeId& id) {
    BrowseDescription d;
    d.nodeId = id;
    d.browseDirection = BrowseDirection::Forward;
    d.referenceTypeId = NodeId(0, 33U);  // HierarchicalReferences
    d.includeSubtypes = true;
    d.resultMask = 0x3F;
    return d;
}

BrowseResult browsePage(Client& client, uint32_t max) {
    BrowseRequest request;
    request.requestedMaxReferencesPerNode = max;
    request.nodesToBrowse.push_back(childrenOf(kParent));
    BrowseResponse response = services::browse(client, request);
    EXPECT_EQ(response.results.size(), 1U);
    return response.results.empty() ? BrowseResult() : response.results[0];
}

BrowseResult nextPage(Client& client, const ByteString& point, bool release = false) {
    BrowseNextRequest request;
    request.releaseContinuationPoints = release;
    request.continuationPoints.push_back(point);
    BrowseNextResponse response = services::browseNext(client, request);
    EXPECT_EQ(response.results.size(), 1U);
    return response.results.empty() ? BrowseResult() : response.results[0];
}

TEST(ServerBrowseNext, PagesFollowTheReferencesInOrder) {
    struct Case {
        std::size_t children;
        uint32_t page;
        std::vector<std::size_t> pages;
    };
    const Case cases[] = {
        {250, 100, {100, 100, 50}},
        {200, 100, {100, 100}},  // no empty page after the last full one
        {3, 1, {1, 1, 1}},
        {5, 10, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.children) + " by " + std::to_string(c.page));
        RunningServer running;
        addChildren(running.server(), c.children);
        Client client;
        client.connect(urlOf(running));
        std::vector<std::size_t> sizes;
        std::vector<std::string> names;
        BrowseResult result = browsePage(client, c.page);
        for (;;) {
            ASSERT_TRUE(result.statusCode.isGood()) << result.statusCode.name();
            sizes.push_back(result.references.size());
            for (const auto& r : result.references) names.push_back(r.browseName.getName());
            if (result.continuationPoint.empty()) break;
            ASSERT_LE(sizes.size(), c.pages.size());
            result = nextPage(client, result.continuationPoint);
        }
        EXPECT_EQ(sizes, c.pages);
        ASSERT_EQ(names.size(), c.children);
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "child" + std::to_string(i));
    }
}

TEST(ServerBrowseNext, AChangedListUsedOrReleasedPointIsRefused) {
    enum class Then { ChildAdded, PointReleased, PointUsedTwice };
    for (const Then then : {Then::ChildAdded, Then::PointReleased, Then::PointUsedTwice}) {
        SCOPED_TRACE(static_cast<int>(then));
        RunningServer running;
        addChildren(running.server(), 30);
        Client client;
        client.connect(urlOf(running));
        const BrowseResult first = browsePage(client, 10);
        ASSERT_FALSE(first.continuationPoint.empty());
        if (then == Then::ChildAdded) addChildren(running.server(), 1, 30);
        if (then == Then::PointReleased) {
            EXPECT_TRUE(nextPage(client, first.continuationPoint, true).statusCode.isGood());
        }
        if (then == Then::PointUsedTwice) {
            EXPECT_EQ(nextPage(client, first.continuationPoint).references.size(), 10U);
        }
        const BrowseResult again = nextPage(client, first.continuationPoint);
        EXPECT_EQ(again.statusCode, status::BadContinuationPointInvalid);
        EXPECT_TRUE(again.references.empty());
    }
}

// A peer brought to one step of the handshake, where it then stalls.
enum class Step { Connected, Hello, SecureChannel, SessionCreated, SessionActivated };

NodeId createSession(RawPeer& peer, double timeoutMs = 60000) {
    CreateSessionRequest create;
    create.requestedSessionTimeout = timeoutMs;
    peer.request(tcp::MessageType::Message, create, 2);
    DecodedMessage m = peer.response();
    auto* created = m.get<CreateSessionResponse>();
    EXPECT_NE(created, nullptr);
    return created ? created->authenticationToken : NodeId();
}

std::unique_ptr<RawPeer> stalledAt(uint16_t port, Step step, NodeId* sessionToken = nullptr,
                                   double sessionTimeoutMs = 60000, const std::string& from = "127.0.0.1") {
    auto peer = std::make_unique<RawPeer>(port, from);
    if (step == Step::Hello) peer->hello();
    if (step >= Step::SecureChannel) peer->openChannel();
    if (step >= Step::SessionCreated) {
        const NodeId token = createSession(*peer, sessionTimeoutMs);
        if (sessionToken) *sessionToken = token;
        if (step == Step::SessionActivated) {
            ActivateSessionRequest activate;
            activate.requestHeader.authenticationToken = token;
            peer->request(tcp::MessageType::Message, activate, 3);
            EXPECT_NE(peer->response().get<ActivateSessionResponse>(), nullptr);
        }
    }
    return peer;
}

bool readsCurrentTime(const RunningServer& running) {
    Client client;
    client.connect(urlOf(running));
    return services::readAttribute(client, kCurrentTime, AttributeId::Value).getStatus().isGood();
}

// As readsCurrentTime, for a client that may be refused: false then.
bool connectsAndReads(const RunningServer& running) {
    try {
        return readsCurrentTime(running);
    } catch (const BadStatus&) {
        return false;
    }
}

TEST(ServerConnectionSlots, AStalledHandshakeStepIsClosedWithAnError) {
    ServerConfig::Limits limits;
    limits.handshakeStepTimeoutMs = 200;
    FakeClock clock;
    RunningServer running(limits, clock);
    NodeId token;
    auto client = stalledAt(running.port(), Step::SessionActivated, &token);
    for (const Step step : {Step::Connected, Step::Hello, Step::SecureChannel, Step::SessionCreated}) {
        SCOPED_TRACE(static_cast<int>(step));
        auto peer = stalledAt(running.port(), step);
        EXPECT_TRUE(stepUntil(clock, std::chrono::milliseconds(50), [&] { return peer->readable({}); }));
        bool sawError = false;
        EXPECT_TRUE(peer->closedByServer(&sawError));
        EXPECT_TRUE(sawError);
    }
    // The activated session outlived every step time-out above and still answers.
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    client->request(tcp::MessageType::Message, read, 9);
    EXPECT_NE(client->response().get<ReadResponse>(), nullptr);
}

TEST(ServerConnectionSlots, TheOldestIdleHandshakeMakesRoomForANewClient) {
    for (const Step step : {Step::Connected, Step::Hello, Step::SecureChannel, Step::SessionCreated}) {
        SCOPED_TRACE(static_cast<int>(step));
        ServerConfig::Limits limits;
        limits.maxConnections = 3;
        limits.peerSharePercent = 100;  // the table is full, not the address's share
        RunningServer running(limits);
        std::vector<std::unique_ptr<RawPeer>> idle;
        for (int i = 0; i < 3; ++i) idle.push_back(stalledAt(running.port(), step));
        EXPECT_TRUE(readsCurrentTime(running));
        bool sawError = false;
        EXPECT_TRUE(idle.front()->closedByServer(&sawError));
        EXPECT_TRUE(sawError);
    }
}

bool readsOn(RawPeer& peer, const NodeId& token, uint32_t requestId) {
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    peer.request(tcp::MessageType::Message, read, requestId);
    return peer.response().get<ReadResponse>() != nullptr;
}

TEST(ServerConnectionSlots, WithEverySlotEstablishedANewcomerIsRefusedAtOnceAndNoClientIsCutOff) {
    ServerConfig::Limits limits;
    limits.maxConnections = 2;
    limits.peerSharePercent = 100;            // the table is full, not the address's share
    limits.handshakeStepTimeoutMs = 600'000;  // a newcomer left waiting would get no answer in time
    FakeClock clock;
    RunningServer running(limits, clock);
    NodeId tokenA, tokenB;
    auto a = stalledAt(running.port(), Step::SessionActivated, &tokenA);
    auto b = stalledAt(running.port(), Step::SessionActivated, &tokenB);
    ASSERT_TRUE(readsOn(*b, tokenB, 4));
    // Quiet for longer than any handshake: still nobody's room to take.
    clock.advance(std::chrono::milliseconds(limits.handshakeGraceMs + 200));
    for (int i = 0; i < 3; ++i) {
        RawPeer newcomer(running.port());
        EXPECT_EQ(newcomer.tryHello(), status::BadTcpServerTooBusy);
    }
    EXPECT_TRUE(readsOn(*a, tokenA, 5));
    EXPECT_TRUE(readsOn(*b, tokenB, 6));
    // A client that leaves frees its slot; its session stays for it to take up on a new one.
    ASSERT_TRUE(a->hangUp());
    RawPeer back(running.port());
    back.openChannel();
    ActivateSessionRequest activate;
    activate.requestHeader.authenticationToken = tokenA;
    back.request(tcp::MessageType::Message, activate, 2);
    EXPECT_NE(back.response().get<ActivateSessionResponse>(), nullptr);
    EXPECT_TRUE(readsOn(back, tokenA, 3));
}

TEST(ServerConnectionSlots, AHundredConnectionsWithActivatedSessionsDoNotLockOutANewcomer) {
    RunningServer running;  // the default tables and shares
    const std::size_t share = ServerConfig::Limits{}.peerShare(ServerConfig::Limits{}.maxConnections);
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (std::size_t i = 0; i < share; ++i)
        holders.push_back(stalledAt(running.port(), Step::SessionActivated, nullptr, 3'600'000));
    // Beyond its share, the address is refused at once, and none of its clients is cut off.
    for (std::size_t i = share; i < 100; ++i) {
        RawPeer beyond(running.port());
        EXPECT_EQ(beyond.tryHello(), status::BadTcpServerTooBusy);
    }
    SessionPeer newcomer(running.port(), 0, testing::kPeerClientUri, "127.0.0.5");
    ReadRequest read;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    EXPECT_NE(newcomer.call(read).get<ReadResponse>(), nullptr);
    for (auto& holder : holders) EXPECT_FALSE(holder->readable(std::chrono::milliseconds(0)));
}

TEST(ServerConnectionSlots, AHundredIdleAttackersDoNotLockOutARealClient) {
    RunningServer running;  // the default table of 100 connections
    std::vector<std::unique_ptr<RawPeer>> attackers;
    for (int i = 0; i < 100; ++i)
        attackers.push_back(stalledAt(running.port(), i % 2 ? Step::Hello : Step::SecureChannel));
    EXPECT_TRUE(readsCurrentTime(running));
    EXPECT_TRUE(readsCurrentTime(running));
}

TEST(ServerSessionSlots, SessionsLeftBehindByVanishedClientsMakeRoomForANewClient) {
    struct Case {
        const char* name;
        Step step;
    };
    const Case cases[] = {
        {"created, never activated", Step::SessionCreated},
        {"activated, never closed", Step::SessionActivated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxSessions = 100;
        limits.maxConnections = 100;
        limits.peerSharePercent = 100;  // the vanished clients' address may hold the whole table
        RunningServer running(limits);
        {
            std::vector<std::unique_ptr<RawPeer>> vanishing;
            for (int i = 0; i < 100; ++i) vanishing.push_back(stalledAt(running.port(), c.step, nullptr, 3'600'000));
        }  // every socket closed, no CloseSession sent
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(connectsAndReads(running));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // held up: the sessions' hour
    }
}

TEST(ServerSessionSlots, ASessionNotActivatedInTimeEndsWhileItsChannelLives) {
    ServerConfig::Limits limits;
    limits.maxSessions = 2;
    limits.peerSharePercent = 100;
    limits.handshakeStepTimeoutMs = 1000;
    limits.handshakeGraceMs = 600'000;  // only the activation deadline frees the slot here
    FakeClock clock;
    RunningServer running(limits, clock);
    // One channel with an activated session that also creates a second one and never activates
    // it: the connection has finished its handshake, the second session has not. It comes from
    // an address of its own, the newcomers from another.
    auto peer = stalledAt(running.port(), Step::SessionActivated, nullptr, 60'000, "127.0.0.2");
    createSession(*peer, 3'600'000);
    EXPECT_FALSE(connectsAndReads(running));  // the table is full
    EXPECT_TRUE(stepUntil(clock, std::chrono::milliseconds(100), [&] { return connectsAndReads(running); }));
}

// A newcomer's CreateSession with every session activated on a live channel is refused at
// once, however long those sessions have been quiet, and none of them ends.
TEST(ServerSessionSlots, WithEverySessionOnALiveChannelANewcomerIsRefused) {
    for (const uint32_t quietMs : {0U, 1'200U}) {
        SCOPED_TRACE(quietMs);
        ServerConfig::Limits limits;
        limits.maxSessions = 2;
        limits.peerSharePercent = 100;  // the table is full, not the address's share
        FakeClock clock;
        RunningServer running(limits, clock);
        NodeId tokenA, tokenB;
        auto a = stalledAt(running.port(), Step::SessionActivated, &tokenA);
        auto b = stalledAt(running.port(), Step::SessionActivated, &tokenB);
        clock.advance(std::chrono::milliseconds(quietMs));  // past the grace of unused state
        RawPeer newcomer(running.port(), "127.0.0.5");
        newcomer.openChannel();
        CreateSessionRequest create;
        newcomer.request(tcp::MessageType::Message, create, 2);
        DecodedMessage m = newcomer.response();
        auto* fault = m.get<ServiceFault>();
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->responseHeader.serviceResult, status::BadTooManySessions);
        EXPECT_TRUE(readsOn(*a, tokenA, 4));
        EXPECT_TRUE(readsOn(*b, tokenB, 4));
    }
}

TEST(ServerSessionSlots, OneConnectionHoldsAFewSessionsAndANewcomerIsServed) {
    RunningServer running;  // the default tables: 4 sessions on one channel
    const std::size_t perChannel = ServerConfig::Limits{}.maxSessionsPerChannel;
    auto holder = stalledAt(running.port(), Step::SecureChannel);
    std::vector<StatusCode> created;
    for (uint32_t i = 0; i < 100; ++i) {
        CreateSessionRequest create;
        create.requestedSessionTimeout = 3'600'000;
        holder->request(tcp::MessageType::Message, create, 10 + 2 * i);
        DecodedMessage m = holder->response();
        if (auto* fault = m.get<ServiceFault>()) {
            created.push_back(fault->responseHeader.serviceResult);
            continue;
        }
        auto* r = m.get<CreateSessionResponse>();
        ASSERT_NE(r, nullptr);
        created.push_back(status::Good);
        ActivateSessionRequest activate;
        activate.requestHeader.authenticationToken = r->authenticationToken;
        holder->request(tcp::MessageType::Message, activate, 11 + 2 * i);
        EXPECT_NE(holder->response().get<ActivateSessionResponse>(), nullptr);
    }
    EXPECT_EQ(std::count(created.begin(), created.end(), status::Good), static_cast<std::ptrdiff_t>(perChannel));
    EXPECT_EQ(std::count(created.begin(), created.end(), status::BadTooManySessions),
              static_cast<std::ptrdiff_t>(100 - perChannel));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(connectsAndReads(running));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // prompt, not hung
}

TEST(ServerSessionSlots, SessionsActivatedOntoOneChannelAreBoundedThere) {
    ServerConfig::Limits limits;
    limits.maxSessionsPerChannel = 2;
    RunningServer running(limits);
    auto target = stalledAt(running.port(), Step::SecureChannel);
    std::vector<StatusCode> results;
    std::vector<std::unique_ptr<RawPeer>> others;
    for (uint32_t i = 0; i < 3; ++i) {
        NodeId token;
        others.push_back(stalledAt(running.port(), Step::SessionCreated, &token));
        ActivateSessionRequest activate;
        activate.requestHeader.authenticationToken = token;
        target->request(tcp::MessageType::Message, activate, 2 + i);
        DecodedMessage m = target->response();
        results.push_back(m.get<ServiceFault>() ? m.get<ServiceFault>()->responseHeader.serviceResult : status::Good);
    }
    EXPECT_EQ(results, (std::vector<StatusCode>{status::Good, status::Good, status::BadTooManySessions}));
}

TEST(ServerSessionSlots, TheSessionTimeoutIsRevisedToTheMaximum) {
    struct Case {
        double requested;
        double revised;
    };
    const double max = ServerConfig::Limits{}.maxSessionTimeoutMs;
    EXPECT_LE(max, 600'000.0);  // a client gone holds its session minutes, not an hour
    const Case cases[] = {{3'600'000, max}, {max + 1, max}, {30'000, 30'000}, {0, 60'000}, {10, 1'000}};
    RunningServer running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        RawPeer peer(running.port());
        peer.openChannel();
        CreateSessionRequest create;
        create.requestedSessionTimeout = c.requested;
        peer.request(tcp::MessageType::Message, create, 2);
        DecodedMessage m = peer.response();
        auto* created = m.get<CreateSessionResponse>();
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->revisedSessionTimeout, c.revised);
    }
}

// Unfinished messages: the encoded request, at least `bytes` long.
std::vector<uint8_t> createSessionOf(std::size_t bytes) {
    CreateSessionRequest create;
    create.clientNonce = ByteString(std::vector<uint8_t>(bytes, 0x55));
    std::vector<uint8_t> body;
    encodeMessage(create, body);
    return body;
}

constexpr std::size_t kPiece = 60'000;

TEST(ServerUnfinishedMessages, TheHeaderIsCheckedOnTheFirstChunkAndWhatIsKeptIsBounded) {
    enum class Answer { Created, Written, Fault };
    struct Case {
        const char* name;
        bool activated;
        bool madeUpToken;
        std::size_t bytes;
        StatusCode error;  // of the ERR that closes the connection; Good: answered
        Answer answer;
        StatusCode fault;
    };
    const Case cases[] = {
        {"before a session, a CreateSession in chunks", false, false, 40'000, status::Good, Answer::Created, {}},
        {"before a session, more than a session needs",
         false,
         false,
         kPiece + 10000,
         status::BadRequestTooLarge,
         {},
         {}},
        {"with a session, a large Write", true, false, 200'000, status::Good, Answer::Written, {}},
        // Over the budget below if it were kept: refused on its header, it is not.
        {"a made-up session token", true, true, 1'000'000, status::Good, Answer::Fault, status::BadSessionIdInvalid},
        {"before a session, a long refused request", false, true, kPiece + 10000, status::BadRequestTooLarge, {}, {}},
        {"over the budget for unfinished messages",
         true,
         false,
         5 * kPiece - 100,
         status::BadTcpNotEnoughResources,
         {},
         {}},
        {"over one connection's share of the budget",
         true,
         false,
         4 * kPiece - 100,
         status::BadTcpNotEnoughResources,
         {},
         {}},
    };
    ServerConfig::Limits limits;
    limits.maxUnfinishedMessageBytes = 256 * 1024;
    limits.maxUnfinishedMessageBytesPerConnection = 224 * 1024;
    RunningServer running(limits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeId token;
        auto peer = stalledAt(running.port(), c.activated ? Step::SessionActivated : Step::SecureChannel, &token);
        if (c.madeUpToken) token = NodeId(0, 4242U);
        const auto body = c.activated || c.madeUpToken ? writeOf(c.bytes, token, 31) : createSessionOf(c.bytes);
        peer->sendPieces(tcp::MessageType::Message, body, 7, kPiece);
        DecodedMessage answer;
        const StatusCode error = peer->errorOrResponse(answer);
        EXPECT_EQ(error, c.error) << error.name();
        if (c.error.isBad()) {
            EXPECT_TRUE(peer->closedByServer());
            continue;
        }
        if (c.answer == Answer::Created) {
            EXPECT_NE(answer.get<CreateSessionResponse>(), nullptr);
        } else if (c.answer == Answer::Written) {
            EXPECT_NE(answer.get<WriteResponse>(), nullptr);
        } else {
            auto* fault = answer.get<ServiceFault>();
            ASSERT_NE(fault, nullptr);
            EXPECT_EQ(fault->responseHeader.serviceResult, c.fault);
            EXPECT_EQ(fault->responseHeader.requestHandle, 31U);
        }
    }
}

TEST(ServerUnfinishedMessages, AllConnectionsShareOneBudgetAndAClientHoldingMostOfItKeepsItsMessage) {
    ServerConfig::Limits limits;
    limits.maxUnfinishedMessageBytes = 1U << 20;
    RunningServer running(limits);
    NodeId tokenA;
    NodeId tokenB;
    auto a = stalledAt(running.port(), Step::SessionActivated, &tokenA);
    auto b = stalledAt(running.port(), Step::SessionActivated, &tokenB);
    // A holds 16 pieces unfinished (under the budget alone); with B's second piece the two
    // would hold more than the budget. A's session is activated: A keeps its message, and B's
    // is refused, B's channel going on.
    const auto bodyA = writeOf(17 * kPiece, tokenA);
    a->sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(bodyA.begin(), bodyA.begin() + 16 * kPiece), 7,
                  kPiece, false);
    EXPECT_TRUE(readsCurrentTime(running));  // a message in one chunk needs no budget
    ASSERT_TRUE(eventually([&] { return unfinishedBytes(running.server()) >= 16 * kPiece; }));
    b->sendPieces(tcp::MessageType::Message, writeOf(2 * kPiece - 1000, tokenB, 41), 7, kPiece);
    DecodedMessage answer;
    ASSERT_EQ(b->errorOrResponse(answer), status::Good);
    auto* fault = answer.get<ServiceFault>();
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->responseHeader.serviceResult, status::BadTcpNotEnoughResources);
    EXPECT_EQ(fault->responseHeader.requestHandle, 41U);
    ReadRequest read;
    read.requestHeader.authenticationToken = tokenB;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    b->request(tcp::MessageType::Message, read, 8);
    EXPECT_NE(b->response().get<ReadResponse>(), nullptr);
    a->sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(bodyA.begin() + 16 * kPiece, bodyA.end()), 7, kPiece);
    EXPECT_EQ(a->errorOrResponse(answer), status::Good);
    EXPECT_NE(answer.get<WriteResponse>(), nullptr);
    // What A held is free again for the next.
    NodeId tokenC;
    auto c = stalledAt(running.port(), Step::SessionActivated, &tokenC);
    c->sendPieces(tcp::MessageType::Message, writeOf(16 * kPiece, tokenC), 7, kPiece);
    EXPECT_EQ(c->errorOrResponse(answer), status::Good);
    EXPECT_NE(answer.get<WriteResponse>(), nullptr);
}

TEST(ServerUnfinishedMessages, OnlyMessagesOfHandshakesGiveWayOldestFirstAndTheOthersFinishTheirs) {
    ServerConfig::Limits limits;
    limits.maxUnfinishedMessageBytes = 420'000;
    limits.maxUnfinishedMessageBytesPerConnection = 400'000;
    FakeClock clock;
    RunningServer running(limits, clock);
    constexpr std::size_t kLarge = 50'000;
    constexpr std::size_t kSmall = 30'000;
    // A client holds half the budget (its buffer doubled to just that); three handshakes, of
    // three other addresses, a moment apart, each hold a CreateSession of two pieces.
    NodeId clientToken;
    auto client = stalledAt(running.port(), Step::SessionActivated, &clientToken);
    const auto clientBody = writeOf(5 * kLarge, clientToken);
    client->sendPieces(tcp::MessageType::Message,
                       std::vector<uint8_t>(clientBody.begin(), clientBody.begin() + 4 * kLarge), 7, kLarge, false);
    ASSERT_TRUE(eventually([&] { return unfinishedBytes(running.server()) >= 4 * kLarge; }));
    struct Handshake {
        std::unique_ptr<RawPeer> peer;
        std::vector<uint8_t> body;
    };
    std::vector<Handshake> handshakes;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        Handshake h{stalledAt(running.port(), Step::SecureChannel, nullptr, 60'000, from), createSessionOf(2 * kSmall)};
        h.peer->sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(h.body.begin(), h.body.begin() + 2 * kSmall),
                           7, kSmall, false);
        handshakes.push_back(std::move(h));
        // In, and begun before the next.
        ASSERT_TRUE(eventually(
            [&] { return unfinishedBytes(running.server()) >= 4 * kLarge + handshakes.size() * 2 * kSmall; }));
        clock.advance(std::chrono::milliseconds(10));
    }
    clock.advance(std::chrono::milliseconds(limits.handshakeGraceMs));
    // A newcomer of a fifth address needs room for a two-piece message: the oldest handshake's
    // gives way, and that is enough.
    NodeId token;
    auto newcomer = stalledAt(running.port(), Step::SessionActivated, &token, 60'000, "127.0.0.5");
    newcomer->sendPieces(tcp::MessageType::Message, writeOf(2 * kLarge - 1000, token), 7, kLarge);
    DecodedMessage answer;
    EXPECT_EQ(newcomer->errorOrResponse(answer), status::Good);
    EXPECT_NE(answer.get<WriteResponse>(), nullptr);
    EXPECT_EQ(handshakes[0].peer->errorOrResponse(answer), status::BadTcpNotEnoughResources);
    EXPECT_TRUE(handshakes[0].peer->closedByServer());
    for (std::size_t i = 1; i < handshakes.size(); ++i) {
        SCOPED_TRACE(i);
        auto& h = handshakes[i];
        h.peer->sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(h.body.begin() + 2 * kSmall, h.body.end()),
                           7, kSmall);
        EXPECT_EQ(h.peer->errorOrResponse(answer), status::Good);
        EXPECT_NE(answer.get<CreateSessionResponse>(), nullptr);
    }
    client->sendPieces(tcp::MessageType::Message,
                       std::vector<uint8_t>(clientBody.begin() + 4 * kLarge, clientBody.end()), 7, kLarge);
    EXPECT_EQ(client->errorOrResponse(answer), status::Good);
    EXPECT_NE(answer.get<WriteResponse>(), nullptr);
}

ReadRequest readOfMany(std::size_t count) {
    ReadRequest read;
    read.nodesToRead.assign(count, {kCurrentTime, 13, "", {}});
    return read;
}

TEST(ServerUnfinishedMessages, PeersOfOneAddressHoldAtMostItsShareAndANewcomersReadGetsIn) {
    // The attack at a smaller scale: four activated sessions of one address each start an
    // unfinished message as large as one connection may keep, which together would take the
    // whole budget. The address holds its share (one such message) and no more: the others are
    // refused, their channels going on, and a newcomer of another address gets its Read in.
    ServerConfig::Limits limits;
    limits.maxUnfinishedMessageBytes = 1U << 20;
    limits.maxUnfinishedMessageBytesPerConnection = 256U << 10;
    limits.unfinishedMessageChunkTimeoutMs = 600'000;  // what is refused here is the unfitting, not the late
    RunningServer running(limits);
    struct Attacker {
        std::unique_ptr<RawPeer> peer;
        std::vector<uint8_t> body;
    };
    std::vector<Attacker> attackers;
    for (int i = 0; i < 4; ++i) {
        NodeId token;
        auto peer = stalledAt(running.port(), Step::SessionActivated, &token);
        auto body = writeOf(255'000, token);  // within one connection's share, whole
        peer->sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(body.begin(), body.begin() + 250'000), 7,
                         50'000, false);
        attackers.push_back({std::move(peer), std::move(body)});
        // The first is in before the next comes.
        ASSERT_TRUE(eventually([&] { return unfinishedBytes(running.server()) >= 250'000; }));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SessionPeer newcomer(running.port(), 0, testing::kPeerClientUri, "127.0.0.2");
        const auto start = std::chrono::steady_clock::now();
        DecodedMessage m = newcomer.call(readOfMany(5000));  // two chunks
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        auto* read = m.get<ReadResponse>();
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->results.size(), 5000U);
        EXPECT_TRUE(read->results.back().getStatus().isGood());
    }
    // The first attacker's message was kept and is served; the others' were refused, each told
    // so when it ends, and none was cut off.
    for (std::size_t i = 0; i < attackers.size(); ++i) {
        SCOPED_TRACE(i);
        auto& a = attackers[i];
        a.peer->sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(a.body.begin() + 250'000, a.body.end()), 7,
                           50'000);
        EXPECT_EQ(faultOrGood(*a.peer), i == 0 ? status::Good : status::BadTcpNotEnoughResources);
    }
}

TEST(ServerUnfinishedMessages, AMessageWhoseNextChunkIsLateIsGivenUp) {
    struct Case {
        const char* name;
        Step step;
        std::size_t pieces;  // sent, the last one intermediate
    };
    const Case cases[] = {
        {"before a session, after one chunk", Step::SecureChannel, 1},
        {"with a session, after one chunk", Step::SessionActivated, 1},
        {"with a session, after several", Step::SessionActivated, 4},
    };
    ServerConfig::Limits limits;
    limits.unfinishedMessageChunkTimeoutMs = 300;
    FakeClock clock;
    RunningServer running(limits, clock);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeId token;
        auto peer = stalledAt(running.port(), c.step, &token);
        const auto body = c.step == Step::SessionActivated ? writeOf((c.pieces + 1) * 10'000, token)
                                                           : createSessionOf((c.pieces + 1) * 10'000);
        peer->sendPieces(tcp::MessageType::Message,
                         std::vector<uint8_t>(body.begin(), body.begin() + c.pieces * 10'000), 7, 10'000, false);
        EXPECT_TRUE(stepUntil(clock, std::chrono::milliseconds(50), [&] { return peer->readable({}); }));
        DecodedMessage answer;
        EXPECT_EQ(peer->errorOrResponse(answer), status::BadTimeout);
        EXPECT_TRUE(peer->closedByServer());
    }
}

TEST(ServerUnfinishedMessages, TheChunkDeadlineIsForEachChunkNotForTheWholeMessage) {
    ServerConfig::Limits limits;
    limits.unfinishedMessageChunkTimeoutMs = 2'000;
    FakeClock clock;
    RunningServer running(limits, clock);
    NodeId token;
    auto peer = stalledAt(running.port(), Step::SessionActivated, &token);
    // Fifty chunks a fortieth of the deadline apart: the message takes longer than the deadline.
    const auto body = writeOf(50 * 1000 - 500, token);
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::vector<uint8_t> piece(body.begin() + at, body.begin() + std::min(body.size(), at + 1000));
        const bool last = at + 1000 >= body.size();
        peer->sendPieces(tcp::MessageType::Message, piece, 7, 1000, last);
        // The server takes each chunk in before its clock moves on, which would run its deadlines
        // at once.
        if (!last) {
            ASSERT_TRUE(eventually([&] { return testing::unfinishedReceived(running.server()) >= at + 1000; }));
        }
        clock.advance(std::chrono::milliseconds(50));
    }
    DecodedMessage answer;
    EXPECT_EQ(peer->errorOrResponse(answer), status::Good);
    EXPECT_NE(answer.get<WriteResponse>(), nullptr);
}

TEST(ServerUnfinishedMessages, AHundredPeersStreamingUnfinishedMessagesDoNotLockOutARealClient) {
    RunningServer running;  // the default limits
    std::vector<std::unique_ptr<RawPeer>> attackers;
    for (int i = 0; i < 100; ++i) {
        attackers.push_back(stalledAt(running.port(), Step::SecureChannel));
        attackers.back()->sendPieces(tcp::MessageType::Message, createSessionOf(4 * kPiece), 7, kPiece, false);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(readsCurrentTime(running));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // held up: their 10 s handshake step
    for (auto& attacker : attackers) EXPECT_TRUE(attacker->closedByServer());
}

TEST(ServerDecodeBudget, AnOverBudgetRequestGetsAFaultAndTheChannelServesOn) {
    struct Case {
        const char* name;
        bool session;
        StatusCode fault;  // no session: refused on its header, the body never decoded
    };
    const Case cases[] = {
        {"without a session", false, status::BadSessionIdInvalid},
        {"with a session", true, status::BadEncodingLimitsExceeded},
    };
    RunningServer running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A channel without an activated session may not send so large a message at all: the
        // request without a session is a made-up token on a channel that has one.
        NodeId token;
        auto peer = stalledAt(running.port(), Step::SessionActivated, &token);
        if (!c.session) token = NodeId(0, 4242U);
        // 300,000 empty variants: 300 kB on the wire, 56 bytes each decoded.
        WriteRequest write;
        write.requestHeader.authenticationToken = token;
        write.requestHeader.requestHandle = 77;
        write.nodesToWrite.resize(1);
        write.nodesToWrite[0].nodeId = kCurrentTime;
        write.nodesToWrite[0].attributeId = 13;
        write.nodesToWrite[0].value = DataValue(Variant::fromArray(std::vector<Variant>(300'000)));
        peer->request(tcp::MessageType::Message, write, 5);
        DecodedMessage m = peer->response();
        auto* fault = m.get<ServiceFault>();
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->responseHeader.serviceResult, c.fault);
        EXPECT_EQ(fault->responseHeader.requestHandle, 77U);

        ReadRequest read;
        read.requestHeader.authenticationToken = token;
        read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
        peer->request(tcp::MessageType::Message, read, 6);
        m = peer->response();
        if (c.session)
            EXPECT_NE(m.get<ReadResponse>(), nullptr);
        else
            EXPECT_NE(m.get<ServiceFault>(), nullptr);
    }
}

// Monitored items of a raw peer's session, created many to a call.
class ItemPeer {
public:
    explicit ItemPeer(uint16_t port, const std::string& from = "127.0.0.1")
        : session_(port, 0, testing::kPeerClientUri, from) {}

    uint32_t subscribe() { return testing::createSubscription(session_, 1000, 100, 10'000); }
    /// `count` items on the server's current time; the service fault, or the results' codes.
    std::vector<StatusCode> create(uint32_t subscriptionId, std::size_t count, double samplingMs = 100) {
        CreateMonitoredItemsRequest request = itemsOnTheClock(subscriptionId, count, samplingMs);
        DecodedMessage m = session_.call(request);
        if (auto* fault = m.get<ServiceFault>()) return {fault->responseHeader.serviceResult};
        auto* r = m.get<CreateMonitoredItemsResponse>();
        EXPECT_NE(r, nullptr);
        std::vector<StatusCode> codes;
        if (!r) return codes;
        for (const auto& result : r->results) {
            codes.push_back(result.statusCode);
            if (result.statusCode.isGood()) created_[subscriptionId].push_back(result.monitoredItemId);
        }
        return codes;
    }
    StatusCode remove(uint32_t subscriptionId) {
        DeleteMonitoredItemsRequest request;
        request.subscriptionId = subscriptionId;
        request.monitoredItemIds = created_[subscriptionId];
        created_[subscriptionId].clear();
        DecodedMessage m = session_.call(request);
        if (auto* fault = m.get<ServiceFault>()) return fault->responseHeader.serviceResult;
        return m.get<DeleteMonitoredItemsResponse>() ? status::Good : status::BadUnexpectedError;
    }
    StatusCode deleteSubscriptions(std::vector<uint32_t> ids) {
        DeleteSubscriptionsRequest request;
        request.subscriptionIds = std::move(ids);
        DecodedMessage m = session_.call(request);
        return m.get<DeleteSubscriptionsResponse>() ? status::Good : status::BadUnexpectedError;
    }

private:
    SessionPeer session_;
    std::map<uint32_t, std::vector<uint32_t>> created_;
};

std::size_t countOf(const std::vector<StatusCode>& codes, StatusCode code) {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

TEST(ServerMonitoredItemLimits, EachLimitRefusesTheItemsBeyondItAndIsAdvertised) {
    ServerConfig::Limits limits;
    limits.maxMonitoredItemsPerSubscription = 30;
    limits.maxMonitoredItemsPerSession = 50;
    limits.maxMonitoredItems = 70;
    limits.maxMonitoredItemsPerCall = 40;
    limits.peerSharePercent = 100;  // the two sessions share an address; its share is tested apart
    RunningServer running(limits);
    ItemPeer a(running.port()), b(running.port());
    const uint32_t a1 = a.subscribe(), a2 = a.subscribe(), b1 = b.subscribe();
    struct Step {
        const char* name;
        ItemPeer& peer;
        uint32_t subscription;
        std::size_t count;
        std::size_t good;  // the rest BadTooManyMonitoredItems
    };
    const Step steps[] = {
        {"per subscription", a, a1, 40, 30},
        {"per session", a, a2, 40, 20},
        {"per server", b, b1, 40, 20},
        {"full", b, b1, 1, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto codes = step.peer.create(step.subscription, step.count);
        ASSERT_EQ(codes.size(), step.count);
        EXPECT_EQ(countOf(codes, status::Good), step.good);
        EXPECT_EQ(countOf(codes, status::BadTooManyMonitoredItems), step.count - step.good);
    }
    // More than one call may name: the whole call is refused.
    EXPECT_EQ(b.create(b1, 41), (std::vector<StatusCode>{status::BadTooManyOperations}));
    // Items deleted make room again, for another session too.
    EXPECT_EQ(a.remove(a1), status::Good);
    EXPECT_EQ(countOf(b.create(b1, 10), status::Good), 10U);

    Client client;
    client.connect(urlOf(running));
    const std::pair<uint32_t, uint32_t> advertised[] = {{24104, 30}, {24097, 70}, {11714, 40}};
    for (const auto& [id, value] : advertised) {
        SCOPED_TRACE(id);
        const DataValue dv = services::readAttribute(client, NodeId(0, id), AttributeId::Value);
        ASSERT_TRUE(dv.getStatus().isGood());
        EXPECT_EQ(dv.getValue().getScalarCopy<uint32_t>(), value);
    }
}

TEST(ServerMonitoredItemLimits, SessionsHoldAShareAndThoseWhoseClientHasGoneGiveTheirsUp) {
    const ServerConfig::Limits defaults;
    EXPECT_LT(5 * defaults.maxMonitoredItemsPerSession, defaults.maxMonitoredItems);  // a handful cannot take all
    struct Case {
        const char* name;
        int holders;  // sessions that each ask for more items than their share
        bool vanish;  // their connections close, without CloseSession, before the newcomer asks
        StatusCode newcomer;
    };
    const Case cases[] = {
        {"five hold their share", 5, false, status::Good},
        {"six fill the server", 6, false, status::BadTooManyMonitoredItems},
        {"six fill the server and vanish", 6, true, status::Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxMonitoredItemsPerSession = 40;
        limits.maxMonitoredItems = 220;  // five shares and a half
        RunningServer running(limits);
        // Each from a host of its own (an address's share, 55 items, is more than a session's).
        std::vector<std::unique_ptr<ItemPeer>> holders;
        std::size_t held = 0;
        for (int i = 0; i < c.holders; ++i) {
            holders.push_back(std::make_unique<ItemPeer>(running.port(), "127.0.1." + std::to_string(i + 1)));
            held += countOf(holders.back()->create(holders.back()->subscribe(), 60), status::Good);
        }
        EXPECT_EQ(held, std::min<std::size_t>(40 * c.holders, 220));
        if (c.vanish) holders.clear();
        ItemPeer newcomer(running.port(), "127.0.2.1");
        const uint32_t subscription = newcomer.subscribe();
        if (!c.vanish) {
            EXPECT_EQ(newcomer.create(subscription, 1), std::vector<StatusCode>{c.newcomer});
            continue;
        }
        // The server learns of the closed sockets as they come; the newcomer's item is Good then.
        EXPECT_TRUE(eventually([&] { return newcomer.create(subscription, 1) == std::vector<StatusCode>{c.newcomer}; },
                               std::chrono::seconds(10)));
    }
}

TEST(ServerMonitoredItemLimits, AFloodOfItemsOnOneNodeLeavesANewcomersReadsPrompt) {
    // The sanitizers make an item some ten times dearer, ThreadSanitizer ten times more again: the
    // flood shrinks with them, so that each call holds the loop about as long as in a plain build.
#if defined(__SANITIZE_THREAD__)
    constexpr std::size_t kPerCall = 100;
#else
    constexpr std::size_t kPerCall = 500;
#endif
    ServerConfig::Limits limits;
    limits.maxMonitoredItemsPerSession = 40 * kPerCall;
    limits.maxMonitoredItemsPerCall = kPerCall;
    RunningServer running(limits);
    std::atomic<bool> flooding{true};
    std::size_t good = 0, refused = 0;
    StatusCode deleted;
    std::thread flood([&] {
        ItemPeer peer(running.port());
        std::vector<uint32_t> subscriptions;
        // Ten subscriptions asking for six calls of items each, on one node, sampled every 100 ms
        // (one shared sample handed to every item), then all deleted.
        for (int s = 0; s < 10; ++s) {
            subscriptions.push_back(peer.subscribe());
            for (int call = 0; call < 6; ++call) {
                const auto codes = peer.create(subscriptions.back(), limits.maxMonitoredItemsPerCall);
                good += countOf(codes, status::Good);
                refused += countOf(codes, status::BadTooManyMonitoredItems);
            }
        }
        deleted = peer.deleteSubscriptions(subscriptions);
        flooding = false;
    });
    ClientConfig config;
    config.timeout = std::chrono::seconds(10);  // a held loop held the reads for minutes
    Client newcomer(config);
    std::size_t reads = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    try {
        newcomer.connect(urlOf(running));
        while (flooding) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(services::readAttribute(newcomer, kCurrentTime, AttributeId::Value).getStatus().isGood());
            slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (const BadStatus& e) {
        ADD_FAILURE() << "newcomer: " << e.what();
    }
    flood.join();
    EXPECT_EQ(good, limits.maxMonitoredItemsPerSession);
    EXPECT_EQ(refused, 6 * 10 * limits.maxMonitoredItemsPerCall - limits.maxMonitoredItemsPerSession);
    EXPECT_EQ(deleted, status::Good);
    EXPECT_GT(reads, 0U);
    RecordProperty("slowest_read_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

}  // namespace
}  // namespace opcua
