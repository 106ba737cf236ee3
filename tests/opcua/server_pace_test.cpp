// What a client holds it keeps only by using it at a client's pace: handshakes re-made over and
// over give way to a newcomer that comes once, and a session lives by its client's requests, not
// by a Publish left waiting. Attackers and clients each connect from addresses of their own on
// 127.0.0.0/8, as hosts on a plant network would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::RawPeer;
using testing::RunningServer;

const std::string kClients = "127.0.0.2";
const std::string kNewcomer = "127.0.0.4";

// Hello-only sockets of `addresses` addresses (127.0.6.1 on), one at a time each, made again
// `every` after the server refused or closed the last one; or, `remakesHeld`, `every` after it
// was made, taken or not (the old one reset first), so that none of them ever grows old.
class Remakers {
public:
    Remakers(uint16_t port, std::size_t addresses, std::chrono::milliseconds every, bool remakesHeld)
        : port_(port), every_(every), remakesHeld_(remakesHeld), made_(addresses) {
        thread_ = std::thread([this] { run(); });
    }
    ~Remakers() {
        running_ = false;
        thread_.join();
    }
    /// The fewest sockets one address has made so far.
    std::size_t fewestMade() const {
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        for (const auto& made : made_) fewest = std::min(fewest, made.load());
        return fewest;
    }

private:
    struct Slot {
        std::unique_ptr<testing::Socket> socket;  // one the server took, held
        std::chrono::steady_clock::time_point due;
    };

    void run() {
        std::vector<Slot> slots(made_.size());
        while (running_) {
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < slots.size(); ++i) {
                Slot& slot = slots[i];
                if (slot.socket && !remakesHeld_) {
                    // The server's ERR or its close, when it gave the slot to another or the step
                    // deadline passed.
                    pollfd fd{slot.socket->native_handle(), POLLIN | POLLRDHUP, 0};
                    if (::poll(&fd, 1, 0) == 0) continue;
                    slot.socket.reset();
                    slot.due = now + every_;
                }
                if (now < slot.due) continue;
                slot.socket.reset();
                slot.socket = make(i);
                ++made_[i];
                slot.due = now + every_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the attacker's own pace
        }
    }

    // A socket of address `i` that has said Hello: null when the server refused it.
    std::unique_ptr<testing::Socket> make(std::size_t i) {
        auto socket = std::make_unique<testing::Socket>(io_);
        boost::system::error_code ec;
        socket->open(testing::asio::ip::tcp::v4(), ec);
        socket->set_option(testing::asio::socket_base::linger(true, 0), ec);  // reset, no port left lingering
        socket->bind(testing::Endpoint(testing::asio::ip::make_address("127.0.6." + std::to_string(i + 1)), 0), ec);
        if (!ec) socket->connect(testing::Endpoint(testing::asio::ip::make_address("127.0.0.1"), port_), ec);
        if (!ec) testing::asio::write(*socket, testing::asio::buffer(tcp::encodeHello({})), ec);
        uint8_t answer[8];
        if (ec ||
            testing::receiveWithin(socket->native_handle(), answer, sizeof answer, std::chrono::seconds(1)) !=
                testing::Received::All ||
            answer[0] != 'A')
            return nullptr;
        return socket;
    }

    uint16_t port_;
    std::chrono::milliseconds every_;
    bool remakesHeld_;
    std::vector<std::atomic<std::size_t>> made_;
    std::atomic<bool> running_{true};
    testing::asio::io_context io_;
    std::thread thread_;
};

TEST(ServerHandshakePace, AddressesReMakingTheirHandshakesGiveWayToANewcomer) {
    struct Case {
        const char* name;
        std::size_t addresses;
        std::chrono::milliseconds every;
        bool remakesHeld;
    };
    const Case cases[] = {
        {"four times the table's addresses, each trying again a second after each refusal", 200,
         std::chrono::milliseconds(1'000), false},
        {"the table's addresses, each re-making its socket at 0.9 s of age", ServerConfig::Limits{}.maxHandshakes,
         std::chrono::milliseconds(900), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer running;  // the default tables and pace
        Remakers attack(running.port(), c.addresses, c.every, c.remakesHeld);
        // Every address has come a few times: the attack is under way.
        ASSERT_TRUE(eventually([&] { return attack.fewestMade() >= 4; }, std::chrono::seconds(60)));
        int succeeded = 0;
        for (int i = 0; i < 10; ++i) succeeded += testing::slowHandshake(running.port(), kClients) ? 1 : 0;
        EXPECT_GE(succeeded, 9);
    }
}

// A session of its own connection from `from`, activated, with one subscription; what
// CreateSession and CreateSubscription revised.
class Subscriber {
public:
    Subscriber(uint16_t port, const std::string& from, double sessionTimeoutMs, double publishingMs,
               uint32_t maxKeepAliveCount)
        : peer_(port, from) {
        peer_.openChannel();
        CreateSessionRequest create;
        create.requestedSessionTimeout = sessionTimeoutMs;
        DecodedMessage m = call(create);
        auto* created = m.get<CreateSessionResponse>();
        if (!created) {
            ADD_FAILURE() << "no session";
            return;
        }
        token_ = created->authenticationToken;
        sessionTimeoutMs_ = created->revisedSessionTimeout;
        EXPECT_NE(call(ActivateSessionRequest()).get<ActivateSessionResponse>(), nullptr);
        CreateSubscriptionRequest subscribe;
        subscribe.requestedPublishingInterval = publishingMs;
        subscribe.requestedMaxKeepAliveCount = maxKeepAliveCount;
        subscribe.requestedLifetimeCount = 3 * maxKeepAliveCount;
        subscribe.publishingEnabled = true;
        m = call(subscribe);
        if (auto* subscribed = m.get<CreateSubscriptionResponse>())
            subscription_ = *subscribed;
        else
            ADD_FAILURE() << "no subscription";
    }

    template <typename Req>
    void send(Req request) {
        request.requestHeader.authenticationToken = token_;
        peer_.request(tcp::MessageType::Message, request, nextRequestId_++);
    }
    template <typename Req>
    DecodedMessage call(Req request) {
        send(std::move(request));
        return peer_.response();
    }
    /// The next answer that is not a Publish's (keep-alives come in between).
    DecodedMessage answerPastPublish() {
        for (int i = 0; i < 20; ++i) {
            DecodedMessage m = peer_.response();
            if (!m.get<PublishResponse>()) return m;
        }
        return {};
    }
    RawPeer& raw() { return peer_; }
    double sessionTimeoutMs() const { return sessionTimeoutMs_; }
    const CreateSubscriptionResponse& subscription() const { return subscription_; }
    /// How long the subscription goes without a message at most: its keep-alive period.
    Clock::duration keepAlivePeriod() const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(
            subscription_.revisedPublishingInterval * subscription_.revisedMaxKeepAliveCount));
    }

private:
    RawPeer peer_;
    NodeId token_;
    double sessionTimeoutMs_ = 0;
    CreateSubscriptionResponse subscription_;
    uint32_t nextRequestId_ = 2;
};

// Milliseconds by the server's clock since `start`.
double msSince(const Clock& clock, Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(clock.now() - start).count();
}

ReadRequest readOfTime() {
    ReadRequest read;
    read.nodesToRead.push_back({testing::kCurrentTime, 13, "", {}});
    return read;
}

TEST(ServerSessionPace, ASessionLivesByItsClientsRequestsNotByAWaitingPublish) {
    struct Case {
        const char* name;
        double sessionTimeoutMs;
        double publishingMs;  // asked: longer than the session's timeout
        bool answersKeepAlives;
    };
    const Case cases[] = {
        // Its keep-alives come as the server's clock is stepped, each answered as a live client
        // does.
        {"a live subscriber answers each keep-alive with a Publish: it keeps its session", 1'000, 2'000, true},
        {"a subscriber that leaves its Publish waiting and sends nothing: its session ends at its timeout", 20'000,
         60'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        RunningServer running(ServerConfig::Limits{}, clock);
        Subscriber subscriber(running.port(), kClients, c.sessionTimeoutMs, c.publishingMs, 10);
        ASSERT_EQ(subscriber.sessionTimeoutMs(), c.sessionTimeoutMs);
        // The keep-alive comes well within the session's timeout.
        EXPECT_LE(
            subscriber.subscription().revisedPublishingInterval * subscriber.subscription().revisedMaxKeepAliveCount,
            c.sessionTimeoutMs / 2);
        EXPECT_GE(subscriber.subscription().revisedLifetimeCount,
                  3 * subscriber.subscription().revisedMaxKeepAliveCount);
        const auto start = clock.now();
        const auto answered = [&] { return subscriber.raw().readable(std::chrono::milliseconds(0)); };
        if (c.answersKeepAlives) {
            subscriber.send(PublishRequest());
            while (msSince(clock, start) < 3 * c.sessionTimeoutMs) {
                ASSERT_TRUE(testing::stepUntil(running.server(), clock, std::chrono::milliseconds(10), answered));
                DecodedMessage m = subscriber.raw().response();
                auto* keepAlive = m.get<PublishResponse>();
                ASSERT_NE(keepAlive, nullptr);
                ASSERT_TRUE(keepAlive->responseHeader.serviceResult.isGood());
                subscriber.send(PublishRequest());
            }
            DecodedMessage m = subscriber.call(readOfTime());
            if (m.get<PublishResponse>()) m = subscriber.answerPastPublish();
            EXPECT_NE(m.get<ReadResponse>(), nullptr);
            SetPublishingModeRequest mode;
            mode.publishingEnabled = true;
            mode.subscriptionIds.push_back(subscriber.subscription().subscriptionId);
            subscriber.send(mode);
            m = subscriber.answerPastPublish();
            auto* kept = m.get<SetPublishingModeResponse>();
            ASSERT_NE(kept, nullptr);
            ASSERT_EQ(kept->results.size(), 1u);
            EXPECT_TRUE(kept->results[0].isGood());
            continue;
        }
        // More Publish requests than its keep-alives answer within its timeout: the last waits,
        // and is answered when the session ends, not before its timeout.
        const double keepAliveMs =
            subscriber.subscription().revisedPublishingInterval * subscriber.subscription().revisedMaxKeepAliveCount;
        for (int i = 0; i < static_cast<int>(c.sessionTimeoutMs / keepAliveMs) + 2; ++i)
            subscriber.send(PublishRequest());
        StatusCode ended;
        ASSERT_TRUE(testing::stepUntil(running.server(), clock, std::chrono::milliseconds(100), [&] {
            while (ended.isGood() && answered()) ended = testing::faultOrGood(subscriber.raw());
            return ended.isBad();
        }));
        EXPECT_GT(msSince(clock, start), c.sessionTimeoutMs);
        EXPECT_LT(msSince(clock, start), 2 * c.sessionTimeoutMs);
        EXPECT_EQ(ended, status::BadSessionClosed);
        subscriber.send(readOfTime());
        // The other requests that waited are answered alike, ahead of the Read.
        StatusCode read = testing::faultOrGood(subscriber.raw());
        while (read == status::BadSessionClosed) read = testing::faultOrGood(subscriber.raw());
        EXPECT_EQ(read, status::BadSessionIdInvalid);
    }
}

// Sessions of the server whose connection came from `from`.
std::size_t sessionsOf(Server& server, const std::string& from) {
    std::size_t count = 0;
    server.withAddressSpace([&](AddressSpace&) {
        for (const auto& [token, session] : server.impl().sessions)
            count += session->peer.to_string().rfind(from, 0) == 0 ? 1 : 0;
    });
    return count;
}

// Four hosts of as many sessions as one address may hold, each on its own connection with a
// subscription publishing slowly and one Publish waiting, then nothing: every table is full of
// activated sessions until their timeout ends them.
TEST(ServerSessionPace, SessionsWithAPublishParkedEndAtTheirTimeoutAndANewcomerGetsIn) {
    const ServerConfig::Limits limits;  // the default tables
    FakeClock clock;
    RunningServer running(limits, clock);
    std::vector<std::unique_ptr<Subscriber>> parked;
    for (int host = 0; host < 4; ++host)
        for (std::size_t i = 0; i < limits.peerShare(limits.maxSessions); ++i) {
            parked.push_back(std::make_unique<Subscriber>(running.port(), "127.0.9." + std::to_string(host + 1), 20'000,
                                                          60'000, 10));
            parked.back()->send(PublishRequest());
        }
    const auto lastRequest = clock.now();
    ASSERT_EQ(sessionsOf(running.server(), "127.0.9."), limits.maxSessions);
    const auto refused = [&] {
        RawPeer newcomer(running.port(), kNewcomer);
        return newcomer.tryHello() == status::BadTcpServerTooBusy;
    };
    EXPECT_TRUE(refused());
    clock.advance(std::chrono::seconds(19));
    EXPECT_TRUE(refused());  // nothing is past its timeout yet
    EXPECT_TRUE(testing::stepUntil(clock, std::chrono::milliseconds(250),
                                   [&] { return testing::slowHandshake(running.port(), kNewcomer); }));
    EXPECT_GT(msSince(clock, lastRequest), 20'000);
    EXPECT_LT(msSince(clock, lastRequest), 40'000);
    EXPECT_EQ(sessionsOf(running.server(), "127.0.9."), 0u);
}

}  // namespace
}  // namespace opcua
