// The client's Publish queue against a scripted server that shows what the client sends and
// answers each Publish request only when the test says so: requests kept queued,
// acknowledgements, keep-alives, the order of deliveries, and a session the server drops.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <thread>

#include "client_peer.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/encoding.h"
#include "opcua/tcp/chunk.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

/// One connection, security None; answers the handshake and CreateSubscription and
/// CreateMonitoredItems itself, queues every Publish request for the test.
class ScriptedServer {
public:
    static constexpr uint32_t kSubscriptionId = 5;
    static constexpr uint32_t kMonitoredItemId = 42;

    ScriptedServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

    std::size_t queuedPublishes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return publishes_.size();
    }
    std::vector<SubscriptionAcknowledgement> acknowledgements() {
        std::lock_guard<std::mutex> lock(mutex_);
        return acks_;
    }
    uint32_t clientHandle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clientHandle_;
    }
    /// Answers the oldest queued Publish request.
    void answerPublish(PublishResponse response) {
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_FALSE(publishes_.empty());
        const uint32_t requestId = publishes_.front();
        publishes_.pop_front();
        send(tcp::MessageType::Message, requestId, response);
    }
    void faultPublish(StatusCode result) {
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_FALSE(publishes_.empty());
        const uint32_t requestId = publishes_.front();
        publishes_.pop_front();
        ServiceFault fault;
        fault.responseHeader.serviceResult = result;
        send(tcp::MessageType::Message, requestId, fault);
    }

private:
    void serve() {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fd_ = socket.native_handle();
        }
        std::vector<uint8_t> frame;
        while (readFrame(frame)) {
            if (frame[0] == 'H') {
                sendRaw(tcp::encodeAcknowledge({}));
                continue;
            }
            tcp::Chunk chunk;
            if (tcp::parseChunk(frame.data(), frame.size(), chunk).isBad()) return;
            if (chunk.header.type == tcp::MessageType::CloseSecureChannel) return;
            DecodedMessage message = decodeMessage(chunk.body, chunk.bodySize);
            std::lock_guard<std::mutex> lock(mutex_);
            answer(chunk, message);
        }
    }

    void answer(const tcp::Chunk& chunk, DecodedMessage& message) {
        const uint32_t id = chunk.requestId;
        if (message.get<OpenSecureChannelRequest>()) {
            OpenSecureChannelResponse r;
            r.securityToken = ChannelSecurityToken{7, 1, DateTime::now(), 600000};
            send(tcp::MessageType::OpenSecureChannel, id, r);
        } else if (message.get<CreateSessionRequest>()) {
            CreateSessionResponse r;
            r.authenticationToken = NodeId(0, 99U);
            EndpointDescription endpoint;
            endpoint.securityMode = MessageSecurityMode::None;
            endpoint.userIdentityTokens.push_back(UserTokenPolicy{"open", UserTokenType::Anonymous, {}, {}, {}});
            r.serverEndpoints.push_back(endpoint);
            send(tcp::MessageType::Message, id, r);
        } else if (auto* activate = message.get<ActivateSessionRequest>()) {
            const auto* token = activate->userIdentityToken.getDecodedData<AnonymousIdentityToken>();
            ActivateSessionResponse r;
            if (!token || token->policyId != "open") r.responseHeader.serviceResult = status::BadIdentityTokenInvalid;
            send(tcp::MessageType::Message, id, r);
        } else if (message.get<CreateSubscriptionRequest>()) {
            CreateSubscriptionResponse r;
            r.subscriptionId = kSubscriptionId;
            r.revisedPublishingInterval = 100;
            r.revisedLifetimeCount = 30;
            r.revisedMaxKeepAliveCount = 10;
            send(tcp::MessageType::Message, id, r);
        } else if (auto* create = message.get<CreateMonitoredItemsRequest>()) {
            clientHandle_ = create->itemsToCreate.at(0).requestedParameters.clientHandle;
            CreateMonitoredItemsResponse r;
            r.results.push_back(MonitoredItemCreateResult{status::Good, kMonitoredItemId, 100, 1, {}});
            send(tcp::MessageType::Message, id, r);
        } else if (auto* publish = message.get<PublishRequest>()) {
            for (const auto& ack : publish->subscriptionAcknowledgements) acks_.push_back(ack);
            publishes_.push_back(id);
        } else if (message.get<CloseSessionRequest>()) {
            send(tcp::MessageType::Message, id, CloseSessionResponse{});
        } else {
            ServiceFault fault;
            fault.responseHeader.serviceResult = status::BadServiceUnsupported;
            send(tcp::MessageType::Message, id, fault);
        }
    }

    template <typename T>
    void send(tcp::MessageType type, uint32_t requestId, T response) {
        std::vector<uint8_t> body;
        encodeMessage(response, body);
        tcp::ChunkFields fields;
        fields.type = type;
        fields.secureChannelId = 7;
        fields.tokenId = 1;
        fields.requestId = requestId;
        tcp::ConnectionLimits limits;
        limits.sendBufferSize = 65535;
        std::vector<std::vector<uint8_t>> chunks;
        ASSERT_TRUE(tcp::chunkMessage(fields, body.data(), body.size(), limits, sequence_, chunks).isGood());
        for (const auto& c : chunks) sendRaw(c);
    }
    void sendRaw(const std::vector<uint8_t>& bytes) {
        if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    bool readExactly(uint8_t* into, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(fd_, into, size, 0);
            if (n <= 0) return false;
            into += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool readFrame(std::vector<uint8_t>& frame) {
        frame.assign(8, 0);
        if (!readExactly(frame.data(), 8)) return false;
        const uint32_t size = frame[4] | frame[5] << 8 | frame[6] << 16 | uint32_t(frame[7]) << 24;
        if (size < 8 || size > (1U << 20)) return false;
        frame.resize(size);
        return readExactly(frame.data() + 8, size - 8);
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    int fd_ = -1;
    tcp::SequenceNumberCounter sequence_;
    std::deque<uint32_t> publishes_;
    std::vector<SubscriptionAcknowledgement> acks_;
    uint32_t clientHandle_ = 0;
};

PublishResponse dataChange(uint32_t handle, uint32_t sequenceNumber, float value) {
    PublishResponse r;
    r.subscriptionId = ScriptedServer::kSubscriptionId;
    r.notificationMessage.sequenceNumber = sequenceNumber;
    DataChangeNotification change;
    change.monitoredItems.push_back(MonitoredItemNotification{handle, DataValue(Variant::fromScalar(value))});
    r.notificationMessage.notificationData.push_back(ExtensionObject::fromDecoded(change));
    return r;
}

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
    const MonitoredItem<Client> item = subscription.subscribeDataChange(
        NodeId(1, "Merovan.K1.AI1"), AttributeId::Value, MonitoringMode::Reporting, parameters,
        [&](uint32_t subId, uint32_t monId, const DataValue& value) {
            const NodeId node = MonitoredItem<Client>(client, subId, monId).nodeId();
            std::lock_guard<std::mutex> lock(mutex);
            delivered.emplace_back(node, value.getValue().getScalar<float>());
        });
    EXPECT_EQ(item.monitoredItemId(), ScriptedServer::kMonitoredItemId);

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
    struct Join {
        Client& client;
        std::thread& loop;
        ~Join() {
            client.stop();
            loop.join();
        }
    } join{client, loop};
    const uint32_t queued = client.getConfig().publishRequests;
    ASSERT_TRUE(waitUntil([&] { return server.queuedPublishes() == queued; }, 10s));

    const uint32_t handle = server.clientHandle();
    server.answerPublish(dataChange(handle, 1, 1.5F));
    server.answerPublish(keepAlive(2));  // not to be acknowledged
    server.answerPublish(dataChange(handle, 2, 2.5F));
    // Each answer is replaced by a new request, which carries the acknowledgements.
    ASSERT_TRUE(waitUntil([&] { return server.acknowledgements().size() == 2 && server.queuedPublishes() == queued; }, 10s));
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
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, 10s));
    ASSERT_TRUE(ended);
    EXPECT_THROW(std::rethrow_exception(ended), BadDisconnect);
    EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace opcua
