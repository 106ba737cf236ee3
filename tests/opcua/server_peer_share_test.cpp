// Clients told apart by their address: with a table full, what gives way belongs to the address
// holding the most beyond its share, never to a quiet client within its own. The clients, the
// attacker and the newcomers each connect from an address of their own on 127.0.0.0/8, as hosts
// on a plant network would; the tables are small, the rules those of the defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "opcua/exception.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::kCurrentTime;
using testing::RawPeer;
using testing::RunningServer;
using testing::SessionPeer;
using testing::writeOf;

const std::string kClients = "127.0.0.2";
const std::string kAttacker = "127.0.0.3";
const std::string kNewcomer = "127.0.0.4";

ReadRequest readOfTime() {
    ReadRequest read;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    return read;
}

bool readsGood(SessionPeer& peer) {
    DecodedMessage m = peer.call(readOfTime());
    auto* read = m.get<ReadResponse>();
    return read && read->results.size() == 1 && read->results[0].getStatus().isGood();
}

// A subscriber whose value does not change: its first cycle's keep-alive taken, one Publish
// waits at the server for the next, far beyond the test's end (600 cycles of 100 ms), and no
// answer to it comes in between the peer's calls.
uint32_t subscribeQuietly(SessionPeer& peer) {
    const uint32_t id = testing::createSubscription(peer, 100, 600, 1'800);
    DecodedMessage first = peer.call(PublishRequest());
    EXPECT_NE(first.get<PublishResponse>(), nullptr);
    peer.send(PublishRequest());
    return id;
}

// The subscription is still the session's (and the session still there).
bool holdsSubscription(SessionPeer& peer, uint32_t subscriptionId) {
    SetPublishingModeRequest mode;
    mode.publishingEnabled = true;
    mode.subscriptionIds.push_back(subscriptionId);
    DecodedMessage m = peer.call(mode);
    auto* answer = m.get<SetPublishingModeResponse>();
    return answer && answer->results.size() == 1 && answer->results[0].isGood();
}

// Creates and activates sessions on one raw channel; the result of each CreateSession.
std::vector<StatusCode> openSessions(RawPeer& peer, std::size_t count, uint32_t& requestId) {
    std::vector<StatusCode> results;
    for (std::size_t i = 0; i < count; ++i) {
        CreateSessionRequest create;
        create.requestedSessionTimeout = 60'000;
        peer.request(tcp::MessageType::Message, create, requestId++);
        DecodedMessage m = peer.response();
        auto* created = m.get<CreateSessionResponse>();
        if (!created) {
            results.push_back(m.get<ServiceFault>() ? m.get<ServiceFault>()->responseHeader.serviceResult
                                                    : status::BadConnectionClosed);
            continue;
        }
        ActivateSessionRequest activate;
        activate.requestHeader.authenticationToken = created->authenticationToken;
        peer.request(tcp::MessageType::Message, activate, requestId++);
        m = peer.response();
        results.push_back(m.get<ActivateSessionResponse>() ? status::Good : status::BadSessionNotActivated);
    }
    return results;
}

TEST(ServerPeerShare, QuietClientsKeepTheirConnectionsAndAnAddressBeyondItsShareIsRefused) {
    ServerConfig::Limits limits;
    limits.maxConnections = 8;  // a share of 2
    RunningServer running(limits);
    SessionPeer reader(running.port(), 0, "urn:test:reader", kClients);
    SessionPeer subscriber(running.port(), 0, "urn:test:subscriber", kClients);
    const uint32_t subscription = subscribeQuietly(subscriber);
    ASSERT_TRUE(readsGood(reader));
    // The attacker takes its share, and is refused at once beyond it: twice as many as there
    // are slots.
    SessionPeer first(running.port(), 0, "urn:test:attacker", kAttacker);
    SessionPeer second(running.port(), 0, "urn:test:attacker", kAttacker);
    for (int i = 0; i < 16; ++i) {
        RawPeer beyond(running.port(), kAttacker);
        EXPECT_EQ(beyond.tryHello(), status::BadTcpServerTooBusy);
    }
    EXPECT_TRUE(readsGood(first));
    // A newcomer from a third address finds room.
    SessionPeer newcomer(running.port(), 0, "urn:test:newcomer", kNewcomer);
    EXPECT_TRUE(readsGood(newcomer));
    // Both quiet clients kept their connection, their session and the subscription.
    EXPECT_TRUE(readsGood(reader));
    EXPECT_TRUE(readsGood(subscriber));
    EXPECT_TRUE(holdsSubscription(subscriber, subscription));
}

TEST(ServerPeerShare, QuietSessionsStayAndANewcomerFromAnotherAddressIsServed) {
    ServerConfig::Limits limits;
    limits.maxSessions = 12;  // a share of 3
    RunningServer running(limits);
    SessionPeer reader(running.port(), 0, "urn:test:reader", kClients);
    SessionPeer subscriber(running.port(), 0, "urn:test:subscriber", kClients);
    const uint32_t subscription = subscribeQuietly(subscriber);
    // A third client of the same host loses its connection; its session waits for it.
    NodeId resumed;
    {
        SessionPeer leaving(running.port(), 0, "urn:test:leaving", kClients);
        resumed = leaving.token();
    }
    // The attacker's three channels ask for four sessions each: its share of three is all it
    // gets, the others are refused.
    uint32_t requestId = 2;
    std::vector<std::unique_ptr<RawPeer>> channels;
    std::vector<StatusCode> results;
    for (int i = 0; i < 3; ++i) {
        channels.push_back(std::make_unique<RawPeer>(running.port(), kAttacker));
        channels.back()->openChannel();
        for (StatusCode sc : openSessions(*channels.back(), 4, requestId)) results.push_back(sc);
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), status::Good), 3);
    EXPECT_EQ(std::count(results.begin(), results.end(), status::BadTooManySessions), 9);
    // The newcomer creates, activates and reads.
    SessionPeer newcomer(running.port(), 0, "urn:test:newcomer", kNewcomer);
    EXPECT_TRUE(readsGood(newcomer));
    EXPECT_TRUE(readsGood(reader));
    EXPECT_TRUE(readsGood(subscriber));
    EXPECT_TRUE(holdsSubscription(subscriber, subscription));
    // The client that left comes back on a new connection to its own session.
    testing::ResumedSession back(running.port(), resumed, kClients);
    EXPECT_TRUE(back.activated);
}

// A host's clients: a quiet poller, a quiet subscriber and busy ones up to the host's share,
// each on its own connection; then newcomers come. Whatever comes, nobody of the host is cut
// off, and the poller, having hung up, takes its session up again on a new connection.
TEST(ServerPeerShare, AnEstablishedClientIsNeverCutOffToMakeRoom) {
    struct Case {
        const char* name;
        std::size_t fromTheHost;  // newcomers of the host's own address
        std::size_t addresses;    // other addresses, each asking for a share of connections
    };
    const Case cases[] = {
        {"a busy host and its own quiet poller and subscriber", 20, 0},
        {"a shared host of more connections than a newcomer's share while ten addresses come", 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxConnections = 16;
        limits.peerSharePercent = 50;  // the host may hold 8; a newcomer's address as many
        limits.handshakeGraceMs = 100;
        FakeClock clock;
        RunningServer running(limits, clock);
        const std::size_t share = limits.peerShare(limits.maxConnections);
        SessionPeer poller(running.port(), 0, "urn:test:poller", kClients);
        SessionPeer subscriber(running.port(), 0, "urn:test:subscriber", kClients);
        uint32_t subscription = 0;
        {
            // Its first cycle answers its first Publish as the clock is stepped.
            testing::ClockStepper stepper(running.server(), clock, std::chrono::milliseconds(10), [&] {
                return testing::publishWaiting(running.server(), "urn:test:subscriber");
            });
            subscription = subscribeQuietly(subscriber);
        }
        std::atomic<bool> busy{true};
        std::atomic<std::size_t> failedReads{0}, ready{0};
        std::vector<std::thread> readers;
        for (std::size_t i = 2; i < share; ++i)
            readers.emplace_back([&, port = running.port()] {
                SessionPeer reader(port, 0, "urn:test:busy", kClients);
                ++ready;
                while (busy)
                    if (!readsGood(reader)) ++failedReads;
            });
        ASSERT_TRUE(eventually([&] { return ready == share - 2; }));
        // The poller and the subscriber quiet past any grace of unused state.
        testing::stepServer(running.server(), clock, std::chrono::milliseconds(3 * limits.handshakeGraceMs));
        std::size_t refused = 0, admitted = 0;
        std::vector<std::unique_ptr<RawPeer>> newcomers;
        for (std::size_t i = 0; i < c.fromTheHost; ++i) {
            RawPeer newcomer(running.port(), kClients);
            refused += newcomer.tryHello() == status::BadTcpServerTooBusy ? 1 : 0;
        }
        for (std::size_t a = 0; a < c.addresses; ++a)
            for (std::size_t i = 0; i < share; ++i) {
                newcomers.push_back(std::make_unique<RawPeer>(running.port(), "127.0.1." + std::to_string(a + 1)));
                const StatusCode answer = newcomers.back()->tryHello();
                admitted += answer.isGood() ? 1 : 0;
                refused += answer == status::BadTcpServerTooBusy ? 1 : 0;
            }
        // The table's room went to newcomers; what they held gave way to each other, nothing of
        // the host's did.
        EXPECT_EQ(refused + admitted, c.fromTheHost + c.addresses * share);
        if (c.addresses > 0) {
            EXPECT_GE(admitted, limits.maxConnections - share);
        }
        EXPECT_TRUE(readsGood(poller));
        EXPECT_TRUE(readsGood(subscriber));
        EXPECT_TRUE(holdsSubscription(subscriber, subscription));
        busy = false;
        for (auto& reader : readers) reader.join();
        EXPECT_EQ(failedReads.load(), 0U);
        // The poller leaves and comes back to its session.
        const NodeId token = poller.token();
        ASSERT_TRUE(poller.raw().hangUp());
        testing::ResumedSession back(running.port(), token, kClients);
        EXPECT_TRUE(back.activated);
    }
}

TEST(ServerPeerShare, ByDefaultFourHostsOfFiftyClientsAreServedAtOnce) {
    RunningServer running;  // the default tables and shares
    std::vector<std::unique_ptr<SessionPeer>> clients;
    for (int host = 0; host < 4; ++host)
        for (int i = 0; i < 50; ++i)
            clients.push_back(std::make_unique<SessionPeer>(running.port(), 0, "urn:test:host",
                                                            "127.0.4." + std::to_string(host + 1)));
    for (auto& client : clients) EXPECT_TRUE(readsGood(*client));
}

TEST(ServerPeerShare, AFloodOfHellosFromOneAddressPushesOutNoOtherAddresssHandshake) {
    ServerConfig::Limits limits;
    limits.maxConnections = 8;
    limits.maxHandshakes = 4;  // a share of 1
    RunningServer running(limits);
    std::atomic<bool> flooding{true};
    std::atomic<std::size_t> hellos{0};
    std::thread flood([&] {
        // New connections as fast as the server takes them, each saying Hello and nothing more
        // once it is acknowledged; the last few held open, the older ones reset (no port of the
        // flood lingers after the test).
        testing::asio::io_context io;
        std::deque<testing::Socket> held;
        const auto bytes = tcp::encodeHello({});
        const testing::Endpoint server(testing::asio::ip::make_address("127.0.0.1"), running.port());
        while (flooding) {
            testing::Socket socket(io);
            boost::system::error_code ec;
            socket.open(testing::asio::ip::tcp::v4(), ec);
            socket.set_option(testing::asio::socket_base::linger(true, 0), ec);
            socket.bind(testing::Endpoint(testing::asio::ip::make_address(kAttacker), 0), ec);
            if (!ec) socket.connect(server, ec);
            if (!ec) testing::asio::write(socket, testing::asio::buffer(bytes), ec);
            uint8_t answer[8];
            if (!ec && testing::receiveWithin(socket.native_handle(), answer, sizeof answer, std::chrono::seconds(1)) ==
                           testing::Received::All)
                ++hellos;
            held.push_back(std::move(socket));
            if (held.size() > 32) held.pop_front();
        }
    });
    int succeeded = 0;
    for (int i = 0; i < 10; ++i) succeeded += testing::slowHandshake(running.port(), kClients) ? 1 : 0;
    flooding = false;
    flood.join();
    EXPECT_EQ(succeeded, 10);
    EXPECT_GT(hellos.load(), 10 * limits.maxConnections);  // the tables were full throughout
}

TEST(ServerPeerShare, HelloOnlySocketsFromManyAddressesLockNobodyOut) {
    struct Case {
        const char* name;
        uint32_t stepTimeoutMs;
    };
    const Case cases[] = {
        {"the default step deadline", ServerConfig::Limits{}.handshakeStepTimeoutMs},
        {"a step deadline longer than the test: the oldest past the grace gives way", 600'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;  // the default table of handshakes
        limits.handshakeStepTimeoutMs = c.stepTimeoutMs;
        RunningServer running(limits);
        const std::size_t addresses = limits.maxHandshakes;
        // One socket per address that says Hello and nothing more: first one each, held past
        // the grace from the server's answer to the last (its age counts from when the server
        // took it, which on a loaded machine can be well after the connect), then one address's
        // anew every 200 ms (its old one reset).
        std::atomic<bool> attacking{true};
        std::atomic<std::size_t> held{0};
        std::thread attack([&] {
            testing::asio::io_context io;
            std::vector<std::unique_ptr<testing::Socket>> sockets(addresses);
            const auto bytes = tcp::encodeHello({});
            const testing::Endpoint server(testing::asio::ip::make_address("127.0.0.1"), running.port());
            for (std::size_t n = 0; attacking; ++n) {
                const std::size_t at = n % addresses;
                sockets[at] = std::make_unique<testing::Socket>(io);
                boost::system::error_code ec;
                sockets[at]->open(testing::asio::ip::tcp::v4(), ec);
                sockets[at]->set_option(testing::asio::socket_base::linger(true, 0), ec);
                sockets[at]->bind(
                    testing::Endpoint(testing::asio::ip::make_address("127.0.2." + std::to_string(at + 1)), 0), ec);
                if (!ec) sockets[at]->connect(server, ec);
                if (!ec) testing::asio::write(*sockets[at], testing::asio::buffer(bytes), ec);
                uint8_t answer[8];
                if (!ec && n < addresses)
                    testing::receiveWithin(sockets[at]->native_handle(), answer, sizeof answer,
                                           RawPeer::kReceiveTimeout);
                if (n + 1 == addresses) {
                    // Held for a while, as an attack's sockets are.
                    std::this_thread::sleep_for(std::chrono::milliseconds(limits.handshakeGraceMs));
                    held = addresses;
                }
                if (n + 1 >= addresses) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        ASSERT_TRUE(eventually([&] { return held == addresses; }));
        int succeeded = 0;
        for (int i = 0; i < 10; ++i) succeeded += testing::slowHandshake(running.port(), kClients) ? 1 : 0;
        attacking = false;
        attack.join();
        EXPECT_EQ(succeeded, 10);
    }
}

constexpr std::size_t kPiece = 50'000;

// A peer of its own address with an activated session, holding `pieces` chunks of a Write it
// has not finished (kept or refused, the whole of it within one connection's share).
struct Holder {
    Holder(uint16_t port, const std::string& from, std::size_t pieces)
        : peer(port, 0, testing::kPeerClientUri, from), body(writeOf(pieces * kPiece + 5'000, peer.token())) {
        peer.raw().sendPieces(tcp::MessageType::Message,
                              std::vector<uint8_t>(body.begin(), body.begin() + pieces * kPiece), 7, kPiece, false);
        sent = pieces * kPiece;
    }
    /// Sends the rest; Good when the Write was served, the result of the fault that refused it,
    /// or BadConnectionClosed.
    StatusCode finish() {
        peer.raw().sendPieces(tcp::MessageType::Message, std::vector<uint8_t>(body.begin() + sent, body.end()), 7,
                              kPiece);
        return testing::faultOrGood(peer.raw());
    }
    SessionPeer peer;
    std::vector<uint8_t> body;
    std::size_t sent = 0;
};

// Awaits what the holders' pieces take of the budget, so that a message after them finds them.
void awaitHeld(RunningServer& running, std::size_t bytes) {
    ASSERT_TRUE(eventually([&] { return testing::unfinishedBytes(running.server()) >= bytes; }));
}

// One connection's share of the tests' budget below, as a message's doubling capacity reaches it.
constexpr std::size_t kConnectionShare = 256U << 10;

TEST(ServerPeerShare, UnfinishedMessagesAreBoundedByAddress) {
    struct Case {
        const char* name;
        std::size_t clientPieces;                 // the client's unfinished message (0: none)
        std::vector<std::size_t> attackerPieces;  // each of the attacker's
        std::size_t attackerKept;                 // of those, kept within its share
        std::string sender;                       // whose two-chunk message needs room then
        StatusCode sent;                          // what it gets
    };
    // The budget is a MiB, an address's share a quarter of it, as much as one connection may
    // hold; a held message of five pieces takes the whole share. What an address holds beyond
    // it is refused, never taken from another: its connections go on.
    const Case cases[] = {
        {"the attacker's messages beyond its share are refused: a newcomer's is served",
         0,
         {5, 5, 5, 5},
         1,
         kNewcomer,
         status::Good},
        {"the attacker's own beyond its share: refused, the client's larger one kept",
         5,
         {4},
         1,
         kAttacker,
         status::BadTcpNotEnoughResources},
        {"the attacker's spread over many connections: refused past its share", 5, std::vector<std::size_t>(15, 1), 5,
         kAttacker, status::BadTcpNotEnoughResources},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxUnfinishedMessageBytes = 1U << 20;
        limits.maxUnfinishedMessageBytesPerConnection = kConnectionShare;
        RunningServer running(limits);
        std::unique_ptr<Holder> client;
        std::size_t held = 0;
        if (c.clientPieces > 0) {
            client = std::make_unique<Holder>(running.port(), kClients, c.clientPieces);
            awaitHeld(running, held += c.clientPieces * kPiece);
        }
        std::vector<std::unique_ptr<Holder>> attackers;
        for (std::size_t pieces : c.attackerPieces) {
            attackers.push_back(std::make_unique<Holder>(running.port(), kAttacker, pieces));
            if (attackers.size() <= c.attackerKept) awaitHeld(running, held += pieces * kPiece);
        }
        SessionPeer sender(running.port(), 0, testing::kPeerClientUri, c.sender);
        sender.raw().sendPieces(tcp::MessageType::Message, writeOf(2 * 60'000 - 1000, sender.token()), 7, 60'000);
        EXPECT_EQ(testing::faultOrGood(sender.raw()), c.sent);
        EXPECT_TRUE(readsGood(sender));
        if (client) {
            EXPECT_EQ(client->finish(), status::Good);
        }
        std::size_t kept = 0;
        for (auto& attacker : attackers) {
            const StatusCode finished = attacker->finish();
            kept += finished.isGood() ? 1 : 0;
            if (finished.isBad()) {
                EXPECT_EQ(finished, status::BadTcpNotEnoughResources);
            }
            EXPECT_TRUE(readsGood(attacker->peer));
        }
        EXPECT_EQ(kept, c.attackerKept);
    }
}

TEST(ServerPeerShare, AClientSittingOnUnfinishedMessagesIsNotCutOffByANewcomersLargeMessage) {
    struct Case {
        const char* name;
        std::size_t clients;     // each of its own address, holding its whole share unfinished
        std::size_t handshakes;  // each of its own address, holding 60 kB of a CreateSession
        StatusCode sent;         // what the newcomer's two-chunk message gets
        std::size_t givenUp;     // of the handshakes, oldest first
    };
    // The budget is a MiB, four shares.
    const Case cases[] = {
        {"four clients hold the whole budget: the newcomer's message is refused at once", 4, 0,
         status::BadTcpNotEnoughResources, 0},
        {"three clients and four handshakes: the two oldest handshakes give way", 3, 4, status::Good, 2},
    };
    constexpr std::size_t kHalf = 30'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxUnfinishedMessageBytes = 1U << 20;
        limits.maxUnfinishedMessageBytesPerConnection = kConnectionShare;
        FakeClock clock;
        RunningServer running(limits, clock);
        std::vector<std::unique_ptr<Holder>> clients;
        for (std::size_t i = 0; i < c.clients; ++i)
            clients.push_back(std::make_unique<Holder>(running.port(), "127.0.3." + std::to_string(i + 1), 5));
        struct Handshake {
            std::unique_ptr<RawPeer> peer;
            std::vector<uint8_t> body;
        };
        std::vector<Handshake> handshakes;
        for (std::size_t i = 0; i < c.handshakes; ++i) {
            Handshake h{std::make_unique<RawPeer>(running.port(), "127.0.4." + std::to_string(i + 1)), {}};
            h.peer->openChannel();
            CreateSessionRequest create;
            create.clientNonce = ByteString(std::vector<uint8_t>(2 * kHalf, 0x55));
            encodeMessage(create, h.body);
            h.peer->sendPieces(tcp::MessageType::Message,
                               std::vector<uint8_t>(h.body.begin(), h.body.begin() + 2 * kHalf), 7, kHalf, false);
            handshakes.push_back(std::move(h));
            // In, and begun before the next.
            awaitHeld(running, c.clients * 5 * kPiece + handshakes.size() * 2 * kHalf);
            clock.advance(std::chrono::milliseconds(10));
        }
        awaitHeld(running, c.clients * 5 * kPiece);
        clock.advance(std::chrono::milliseconds(limits.handshakeGraceMs));
        SessionPeer newcomer(running.port(), 0, testing::kPeerClientUri, "127.0.5.1");
        newcomer.raw().sendPieces(tcp::MessageType::Message, writeOf(2 * 60'000 - 1000, newcomer.token()), 7, 60'000);
        EXPECT_EQ(testing::faultOrGood(newcomer.raw()), c.sent);
        EXPECT_TRUE(readsGood(newcomer));  // refused or served, it goes on
        for (std::size_t i = 0; i < handshakes.size(); ++i) {
            SCOPED_TRACE(i);
            auto& h = handshakes[i];
            if (i < c.givenUp) {
                DecodedMessage answer;
                EXPECT_EQ(h.peer->errorOrResponse(answer), status::BadTcpNotEnoughResources);
                EXPECT_TRUE(h.peer->closedByServer());
                continue;
            }
            h.peer->sendPieces(tcp::MessageType::Message,
                               std::vector<uint8_t>(h.body.begin() + 2 * kHalf, h.body.end()), 7, kHalf);
            DecodedMessage answer;
            EXPECT_EQ(h.peer->errorOrResponse(answer), status::Good);
            EXPECT_NE(answer.get<CreateSessionResponse>(), nullptr);
        }
        // No client was cut off: each finishes its message and is served.
        for (auto& client : clients) EXPECT_EQ(client->finish(), status::Good);
    }
}

TEST(ServerPeerShare, AnUnfinishedMessageHasAWholeMessageDeadline) {
    ServerConfig::Limits limits;
    limits.unfinishedMessageChunkTimeoutMs = 5'000;
    limits.unfinishedMessageTimeoutMs = 500;
    FakeClock clock;
    RunningServer running(limits, clock);
    SessionPeer peer(running.port(), 0, testing::kPeerClientUri, kClients);
    // A chunk every 100 ms, well within the chunk deadline, until the server gives up.
    const auto body = writeOf(200 * 1000, peer.token());
    const auto start = clock.now();
    std::size_t at = 0;
    while (at + 1000 < body.size() && !peer.raw().readable(std::chrono::milliseconds(20))) {
        peer.raw().sendPieces(tcp::MessageType::Message,
                              std::vector<uint8_t>(body.begin() + at, body.begin() + at + 1000), 7, 1000, false);
        at += 1000;
        clock.advance(std::chrono::milliseconds(100));
    }
    DecodedMessage answer;
    EXPECT_EQ(peer.raw().errorOrResponse(answer), status::BadTimeout);
    EXPECT_LT(clock.now() - start, std::chrono::seconds(5));  // not the chunk deadline
    EXPECT_TRUE(peer.raw().closedByServer());
}

}  // namespace
}  // namespace opcua
