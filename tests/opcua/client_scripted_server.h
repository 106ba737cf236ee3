/*
 * Serves one accepted connection on a background thread. That thread reads whole frames, decodes
 * each chunk and answers it under mutex_, while the test thread reads the recorded state through
 * the same mutex. Publish requests are only queued by request id. answerPublish and faultPublish
 * pop the oldest, so a test must wait for queuedPublishes before calling them. Each reply is
 * chunked with the newest token id and a shared sequence counter. Destruction shuts the socket
 * down and closes the acceptor before joining the thread.
 */
#pragma once
// A scripted UA server for the client's tests: one connection, security None. It answers the
// handshake, CreateSubscription and CreateMonitoredItems itself, keeps every Publish request
// for the test to answer, and records what the client sent (acknowledgements, tokens, renewals).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/tcp/chunk.h"

namespace opcua::testing {

class ScriptedServer {
public:
    // Returned for every CreateSubscription and CreateMonitoredItems, whatever the client asked
    // for.
    static constexpr uint32_t kSubscriptionId = 5;
    static constexpr uint32_t kMonitoredItemId = 42;

    struct Options {
        uint32_t tokenLifetime = 600000;        ///< ms, as revised by the server
        // A bad code makes converse answer the Hello with an Error and end the connection.
        StatusCode refuseHello = status::Good;  ///< bad: answer the Hello with this Error
    };

    ScriptedServer() : ScriptedServer(Options()) {}
    // The acceptor binds to port 0 before the thread starts, so url() is valid as soon as the
    // constructor returns.
    explicit ScriptedServer(Options options)
        : options_(options), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the socket down makes a blocked recv in readExactly return, so the serving thread
    // can end and be joined.
    ~ScriptedServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        }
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
    /// OpenSecureChannel requests that renewed the token.
    int renewals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return renewals_;
    }
    uint32_t newestToken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tokenId_;
    }
    /// The token of the last MSG chunk received.
    uint32_t lastTokenUsed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastTokenUsed_;
    }
    uint32_t clientHandle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return clientHandle_;
    }
    /// Answers the oldest queued Publish request.
    void answerPublish(PublishResponse response) {
        std::lock_guard<std::mutex> lock(mutex_);
        // When nothing is queued, ASSERT_FALSE fails the test and returns from this function
        // without sending.
        ASSERT_FALSE(publishes_.empty());
        const uint32_t requestId = publishes_.front();
        publishes_.pop_front();
        send(tcp::MessageType::Message, requestId, response);
    }
    // Answers the oldest Publish with a ServiceFault carrying result instead of a response.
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
    // Accepts a single client. An accept error ends the thread with nothing served.
    void serve() {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // fd_ is published under the lock because the destructor reads it from another thread.
            fd_ = socket.native_handle();
        }
        converse();
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = -1;  // the socket closes as this returns
    }

    void converse() {
        std::vector<uint8_t> frame;
        while (readFrame(frame)) {
            // A frame whose type starts with 'H' is the Hello. It is handled before chunk parsing,
            // with no secure channel involved.
            if (frame[0] == 'H') {
                if (options_.refuseHello.isBad()) {
                    sendRaw(tcp::encodeError({options_.refuseHello, "refused by the script"}));
                    return;
                }
                sendRaw(tcp::encodeAcknowledge({}));
                continue;
            }
            tcp::Chunk chunk;
            // A malformed chunk or a CloseSecureChannel ends the conversation, and serve then
            // drops the connection.
            if (tcp::parseChunk(frame.data(), frame.size(), chunk).isBad()) return;
            if (chunk.header.type == tcp::MessageType::CloseSecureChannel) return;
            DecodedMessage message = decodeMessage(chunk.body, chunk.bodySize);
            std::lock_guard<std::mutex> lock(mutex_);
            // Only MSG chunks update lastTokenUsed_, so OpenSecureChannel renewals leave it on the
            // token the client last used for a service.
            if (chunk.header.type == tcp::MessageType::Message) lastTokenUsed_ = chunk.tokenId;
            answer(chunk, message);
        }
    }

    void answer(const tcp::Chunk& chunk, DecodedMessage& message) {
        const uint32_t id = chunk.requestId;
        if (auto* open = message.get<OpenSecureChannelRequest>()) {
            if (open->requestType == SecurityTokenRequestType::Renew) ++renewals_;
            OpenSecureChannelResponse r;
            // Each Open, first or renewal, issues the next token id (1, 2, ...) with the
            // configured lifetime, and send stamps every later chunk with it. The 7 matches the
            // secure channel id that send writes.
            r.securityToken = ChannelSecurityToken{7, ++tokenId_, DateTime::now(), options_.tokenLifetime};
            send(tcp::MessageType::OpenSecureChannel, id, r);
        } else if (message.get<CreateSessionRequest>()) {
            CreateSessionResponse r;
            r.authenticationToken = NodeId(0, 99U);
            EndpointDescription endpoint;
            endpoint.securityMode = MessageSecurityMode::None;
            // One anonymous policy named "open". ActivateSession below accepts only that policy
            // id.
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
            // Only the first item's client handle is kept, for tests to build notifications with.
            clientHandle_ = create->itemsToCreate.at(0).requestedParameters.clientHandle;
            CreateMonitoredItemsResponse r;
            r.results.push_back(MonitoredItemCreateResult{status::Good, kMonitoredItemId, 100, 1, {}});
            send(tcp::MessageType::Message, id, r);
        } else if (auto* publish = message.get<PublishRequest>()) {
            // Publish is not answered here. Its acknowledgements are recorded and its request id
            // waits for the test.
            for (const auto& ack : publish->subscriptionAcknowledgements) acks_.push_back(ack);
            publishes_.push_back(id);
        } else if (message.get<CloseSessionRequest>()) {
            send(tcp::MessageType::Message, id, CloseSessionResponse{});
        } else {
            // Any other request gets a ServiceFault with BadServiceUnsupported.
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
        fields.tokenId = tokenId_;
        fields.requestId = requestId;
        tcp::ConnectionLimits limits;
        limits.sendBufferSize = 65535;
        std::vector<std::vector<uint8_t>> chunks;
        // A body larger than the 65535-byte send buffer is split into several chunks, each taking
        // the next number from sequence_. A chunking failure fails the test and sends nothing.
        ASSERT_TRUE(tcp::chunkMessage(fields, body.data(), body.size(), limits, sequence_, chunks).isGood());
        for (const auto& c : chunks) sendRaw(c);
    }
    void sendRaw(const std::vector<uint8_t>& bytes) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Send errors are ignored, and with
        // no connection nothing is sent.
        if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Loops over short reads. A return of 0 (peer closed) or an error gives false.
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
        // Bytes 4 to 7 hold the frame size, header included, little-endian: 0x20 0 0 0 gives 32,
        // so 24 more bytes are read. The top byte is widened to uint32_t before its shift, so byte
        // values of 128 and above stay in unsigned arithmetic.
        const uint32_t size = frame[4] | frame[5] << 8 | frame[6] << 16 | uint32_t(frame[7]) << 24;
        // Sizes below the 8-byte header or above 1 MiB end the conversation.
        if (size < 8 || size > (1U << 20)) return false;
        frame.resize(size);
        return readExactly(frame.data() + 8, size - 8);
    }

    Options options_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    int fd_ = -1;
    // Shared by every send, so chunk sequence numbers keep rising across messages.
    tcp::SequenceNumberCounter sequence_;
    // Request ids of unanswered Publish requests, oldest first.
    std::deque<uint32_t> publishes_;
    std::vector<SubscriptionAcknowledgement> acks_;
    uint32_t clientHandle_ = 0;
    uint32_t tokenId_ = 0;
    uint32_t lastTokenUsed_ = 0;
    int renewals_ = 0;
};

}  // namespace opcua::testing
