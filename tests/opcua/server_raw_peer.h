#pragma once
// A server on a thread of the test on 127.0.0.1 (port 0), and a raw UA TCP peer whose reads
// wait for the server at most a receive time-out, for tests that speak the protocol byte by byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "opcua/clock.h"
#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/server.h"
#include "opcua/server_channel.h"
#include "opcua/server_connection.h"
#include "opcua/server_impl.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"

namespace opcua::testing {

namespace asio = boost::asio;
using Socket = asio::ip::tcp::socket;
using Endpoint = asio::ip::tcp::endpoint;

class RunningServer {
public:
    explicit RunningServer(ServerConfig::Limits limits = {}) : RunningServer(config(limits)) {}
    /// A server whose deadlines and cycles read `clock`, which the test steps (see stepServer):
    /// each step wakes its loop, and its housekeeping looks at the deadlines every 5 ms of it.
    RunningServer(ServerConfig::Limits limits, const Clock& clock) : RunningServer(config(limits, &clock)) {}
    explicit RunningServer(ServerConfig config) : server_(std::move(config)) {
        thread_ = std::thread([this] { server_.run(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    ~RunningServer() {
        server_.stop();
        thread_.join();
    }
    Server& server() { return server_; }
    uint16_t port() const { return server_.getPort(); }

private:
    static ServerConfig config(const ServerConfig::Limits& limits, const Clock* clock = nullptr) {
        ServerConfig c(0);
        c.setBindAddress("127.0.0.1");
        c.limits() = limits;
        if (clock) {
            c.setClock(*clock);
            c.limits().housekeepingPeriodMs = 5;
        }
        return c;
    }
    Server server_;
    std::thread thread_;
};

/// Steps `clock` by `step` at a time, a few real milliseconds apart, until `done` holds (true),
/// or ten seconds have passed (false): a deadline met without waiting for it.
inline bool stepUntil(FakeClock& clock, Clock::duration step, const std::function<bool()>& done) {
    return eventually(done, std::chrono::seconds(10), [&] {
        clock.advance(step);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

/// Steps the server's `clock` by `step`, then waits until its loop has run every timer due by
/// then: a publishing cycle passes at once, and what it sent is on the wire when this returns.
inline void stepServer(Server& server, FakeClock& clock, Clock::duration step) {
    clock.advance(step);
    for (bool due = true; due;) server.withAddressSpace([&](AddressSpace&) { due = server.impl().timers.due(); });
}

/// Steps the server's `clock` by `step` at a time (stepServer) until `done` holds (true), or ten
/// seconds of real time have passed (false).
inline bool stepUntil(Server& server, FakeClock& clock, Clock::duration step, const std::function<bool()>& done) {
    return eventually(done, std::chrono::seconds(10), [&] { stepServer(server, clock, step); });
}

/// Steps the server's `clock` by `total`, `step` at a time (stepServer).
inline void stepServerBy(Server& server, FakeClock& clock, Clock::duration total, Clock::duration step) {
    for (Clock::duration passed{}; passed < total; passed += step) stepServer(server, clock, step);
}

/// Whether a session of the client `clientUri` has a Publish request waiting at the server.
inline bool publishWaiting(Server& server, const std::string& clientUri) {
    bool waiting = false;
    server.withAddressSpace([&](AddressSpace&) {
        for (const auto& [token, session] : server.impl().sessions)
            waiting = waiting || (session->clientUri() == clientUri && session->hasPublishRequest());
    });
    return waiting;
}

/// While it lives, steps the server's fake clock on a thread of its own, `step` at a time
/// (stepServer), each step once `ready` holds (a client's Publish waits at the server, say): the
/// cycles pass at that client's pace, however slow the machine. Made after the server, and gone
/// before it.
class ClockStepper {
public:
    ClockStepper(Server& server, FakeClock& clock, Clock::duration step, std::function<bool()> ready)
        : thread_([this, &server, &clock, step, ready = std::move(ready)] {
              while (!stop_) {
                  if (ready())
                      stepServer(server, clock, step);
                  else
                      std::this_thread::yield();
              }
          }) {}
    ~ClockStepper() {
        stop_ = true;
        thread_.join();
    }
    ClockStepper(const ClockStepper&) = delete;
    ClockStepper& operator=(const ClockStepper&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// What a bounded read of a socket came to.
enum class Received { All, Closed, Nothing };

/// Reads `size` bytes from `fd` into `data`, waiting at most `quiet` for each piece: Closed when
/// the peer closed or reset the connection first, Nothing when it went quiet for that long. (A
/// blocking read with SO_RCVTIMEO is no bound under Boost.Asio, which waits again on EAGAIN.)
inline Received receiveWithin(int fd, uint8_t* data, std::size_t size, std::chrono::milliseconds quiet) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(quiet.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return Received::Nothing;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Received::Closed;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Received::All;
}

class RawPeer {
public:
    /// How long a read waits for the server to send more.
    static constexpr std::chrono::seconds kReceiveTimeout{5};

    /// `from`: the local address the peer connects from (any of 127.0.0.0/8), so that a test
    /// can play clients on several hosts; `receiveBuffer`: the socket's receive buffer (0: the
    /// system's), small for a peer that is to take little before it reads.
    explicit RawPeer(uint16_t port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) : socket_(io_) {
        socket_.open(asio::ip::tcp::v4());
        if (receiveBuffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        socket_.bind(Endpoint(asio::ip::make_address(from), 0));
        socket_.connect(Endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::vector<uint8_t>& bytes) {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
    }
    /// The next whole frame; nullopt when the server closed the socket (or said nothing in time).
    std::optional<std::vector<uint8_t>> frame() {
        std::vector<uint8_t> f(8);
        if (receive(f.data(), f.size()) != Received::All) return std::nullopt;
        const uint32_t size = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
        if (size < 8 || size > (1U << 24)) return std::nullopt;
        f.resize(size);
        if (receive(f.data() + 8, size - 8) != Received::All) return std::nullopt;
        return f;
    }
    /// Reads `size` bytes as they come, whatever they are: a test that plays a reader's pace.
    Received take(uint8_t* data, std::size_t size) { return receive(data, size); }
    /// True when the server has sent something (or closed) within `timeout`.
    bool readable(std::chrono::milliseconds timeout) {
        pollfd fd{socket_.native_handle(), POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
    }
    /// True when the server reset the connection within `timeout`, whatever it had sent that
    /// is still unread.
    bool resetWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd fd{socket_.native_handle(), POLLRDHUP, 0};
            if (::poll(&fd, 1, 20) > 0 && (fd.revents & (POLLERR | POLLHUP | POLLRDHUP))) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }
    /// Reads until the server closes; true when it did (rather than going quiet), noting any ERR.
    bool closedByServer(bool* sawError = nullptr) {
        for (int i = 0; i < 64; ++i) {
            auto f = frame();
            if (!f) {
                uint8_t byte;
                return receive(&byte, 1) == Received::Closed;
            }
            if (sawError && (*f)[0] == 'E') *sawError = true;
        }
        return false;
    }

    /// Closes the connection as a client that went away does, and waits for the server to close
    /// its side (having let go of the channel); true when it did in time.
    bool hangUp() {
        boost::system::error_code ec;
        socket_.shutdown(Socket::shutdown_send, ec);
        return closedByServer();
    }

    /// `maxMessageSize`: the largest response this peer takes (0: any).
    void hello(uint32_t maxMessageSize = 0) {
        tcp::HelloMessage h;
        h.endpointUrl = "opc.tcp://127.0.0.1";
        h.maxMessageSize = maxMessageSize;
        send(tcp::encodeHello(h));
        auto ack = frame();
        ASSERT_TRUE(ack);
        ASSERT_EQ((*ack)[0], 'A');
    }

    /// Says Hello as a newcomer does: Good for an ACK, else the status of the ERR the server
    /// refused it with (BadTimeout when nothing came within the receive time-out).
    StatusCode tryHello() {
        send(tcp::encodeHello({}));
        const auto f = frame();
        if (!f) return status::BadTimeout;
        if ((*f)[0] == 'A') return status::Good;
        tcp::ErrorMessage error;
        if (tcp::decodeError(f->data(), f->size(), error).isBad()) return status::BadDecodingError;
        return error.error;
    }

    template <typename Req>
    void request(tcp::MessageType type, const Req& req, uint32_t requestId) {
        std::vector<uint8_t> body;
        encodeMessage(req, body);
        sendBody(type, body, requestId);
    }

    void sendBody(tcp::MessageType type, const std::vector<uint8_t>& body, uint32_t requestId) {
        send(chunked(type, body, requestId));
    }

    /// The chunks of a message as they go on the wire, one after the other (taking their
    /// sequence numbers), each at most `chunkSize` bytes, for a test to send as it likes.
    std::vector<uint8_t> chunked(tcp::MessageType type, const std::vector<uint8_t>& body, uint32_t requestId,
                                 uint32_t chunkSize = 65535) {
        tcp::ChunkFields fields;
        fields.type = type;
        fields.secureChannelId = channelId;
        fields.tokenId = tokenId;
        fields.requestId = requestId;
        std::vector<std::vector<uint8_t>> chunks;
        tcp::ConnectionLimits limits;
        limits.sendBufferSize = chunkSize;
        std::vector<uint8_t> out;
        EXPECT_TRUE(tcp::chunkMessage(fields, body.data(), body.size(), limits, sequence_, chunks).isGood());
        for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
        return out;
    }

    /// Sends the body cut into chunks of `piece` bytes, one chunk each; the last one final only
    /// when `finish`, so that a message can be left unfinished.
    void sendPieces(tcp::MessageType type, const std::vector<uint8_t>& body, uint32_t requestId, std::size_t piece,
                    bool finish = true) {
        tcp::ChunkFields fields;
        fields.type = type;
        fields.secureChannelId = channelId;
        fields.tokenId = tokenId;
        fields.requestId = requestId;
        tcp::ConnectionLimits limits;
        limits.sendBufferSize = 1U << 20;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            const std::size_t size = std::min(piece, body.size() - at);
            std::vector<std::vector<uint8_t>> chunks;
            ASSERT_TRUE(tcp::chunkMessage(fields, body.data() + at, size, limits, sequence_, chunks).isGood());
            ASSERT_EQ(chunks.size(), 1U);
            if (!finish || at + size < body.size()) chunks[0][3] = 'C';
            send(chunks[0]);
        }
    }

    /// Reads one response message and decodes it.
    DecodedMessage response() {
        std::vector<uint8_t> body;
        for (;;) {
            auto f = frame();
            if (!f) return {};
            tcp::Chunk chunk;
            if (tcp::parseChunk(f->data(), f->size(), chunk).isBad()) return {};
            body.insert(body.end(), chunk.body, chunk.body + chunk.bodySize);
            if (chunk.header.chunkType == tcp::ChunkType::Final) {
                frameKeep_ = std::move(body);
                return decodeMessage(frameKeep_.data(), frameKeep_.size());
            }
        }
    }

    /// The status of the ERR the server closed with; Good when it answered with a one-chunk
    /// message instead, which is then decoded into `answer`.
    StatusCode errorOrResponse(DecodedMessage& answer) {
        auto f = frame();
        if (!f) return status::BadConnectionClosed;
        if ((*f)[0] == 'E') {
            tcp::ErrorMessage error;
            if (tcp::decodeError(f->data(), f->size(), error).isBad()) return status::BadDecodingError;
            return error.error;
        }
        tcp::Chunk chunk;
        if (tcp::parseChunk(f->data(), f->size(), chunk).isBad() || chunk.header.chunkType != tcp::ChunkType::Final)
            return status::BadDecodingError;
        frameKeep_.assign(chunk.body, chunk.body + chunk.bodySize);
        answer = decodeMessage(frameKeep_.data(), frameKeep_.size());
        return status::Good;
    }

    void openChannel(uint32_t maxMessageSize = 0) {
        hello(maxMessageSize);
        OpenSecureChannelRequest open;
        open.requestType = SecurityTokenRequestType::Issue;
        open.securityMode = MessageSecurityMode::None;
        open.requestedLifetime = 60000;
        request(tcp::MessageType::OpenSecureChannel, open, 1);
        DecodedMessage m = response();
        auto* r = m.get<OpenSecureChannelResponse>();
        ASSERT_NE(r, nullptr);
        channelId = r->securityToken.channelId;
        tokenId = r->securityToken.tokenId;
    }

    uint32_t channelId = 0;
    uint32_t tokenId = 0;

private:
    Received receive(uint8_t* data, std::size_t size) {
        return receiveWithin(socket_.native_handle(), data, size, kReceiveTimeout);
    }

    asio::io_context io_;
    Socket socket_;
    tcp::SequenceNumberCounter sequence_;
    std::vector<uint8_t> frameKeep_;
};

/// What the server's messages under way hold of its budget for unfinished messages (at least
/// the bytes kept of them), read on its thread: a test awaits the pieces it sent on several
/// connections with it before another connection's message is to find them there.
inline std::size_t unfinishedBytes(Server& server) {
    std::size_t bytes = 0;
    server.withAddressSpace([&](AddressSpace&) {
        for (const auto& connection : server.impl().connections)
            if (const ServerChannel* channel = connection->channel()) bytes += channel->unfinishedHeld();
    });
    return bytes;
}

/// The body bytes of its messages under way the server has taken in, read on its thread.
inline std::size_t unfinishedReceived(Server& server) {
    std::size_t bytes = 0;
    server.withAddressSpace([&](AddressSpace&) {
        for (const auto& connection : server.impl().connections)
            if (const ServerChannel* channel = connection->channel()) bytes += channel->unfinishedReceived();
    });
    return bytes;
}

/// The bytes queued for sending on all of the server's connections, read on its thread.
inline std::size_t unsentBytes(Server& server) {
    std::size_t bytes = 0;
    server.withAddressSpace([&](AddressSpace&) { bytes = server.impl().unsentBytes.total().used(); });
    return bytes;
}

/// What answered a request in one chunk: Good for a response, the result of a ServiceFault (the
/// connection goes on), or BadConnectionClosed when the server closed the connection instead.
inline StatusCode faultOrGood(RawPeer& peer) {
    DecodedMessage answer;
    if (peer.errorOrResponse(answer).isBad()) return status::BadConnectionClosed;
    const auto* fault = answer.get<ServiceFault>();
    return fault ? fault->responseHeader.serviceResult : StatusCode(status::Good);
}

/// The server's CurrentTime variable: always there, and a value that changes at every sample.
inline const NodeId kCurrentTime(0, 2258U);

/// The body of a Write of a ByteString of `bytes` bytes to CurrentTime, which the server refuses
/// once the whole message is in: a request as large as a test needs.
inline std::vector<uint8_t> writeOf(std::size_t bytes, const NodeId& token, uint32_t requestHandle = 0) {
    WriteRequest write;
    write.requestHeader.authenticationToken = token;
    write.requestHeader.requestHandle = requestHandle;
    write.nodesToWrite.resize(1);
    write.nodesToWrite[0].nodeId = kCurrentTime;
    write.nodesToWrite[0].attributeId = 13;
    write.nodesToWrite[0].value = DataValue(Variant::fromScalar(ByteString(std::vector<uint8_t>(bytes, 0x55))));
    std::vector<uint8_t> body;
    encodeMessage(write, body);
    return body;
}

/// A client that takes its time: 50 ms before each step of its handshake (from `from`), then a
/// Read of CurrentTime; true when every step was answered and the value read Good.
inline bool slowHandshake(uint16_t port, const std::string& from) {
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    RawPeer peer(port, from);
    pause();
    tcp::HelloMessage hello;
    hello.endpointUrl = "opc.tcp://127.0.0.1";
    peer.send(tcp::encodeHello(hello));
    const auto ack = peer.frame();
    if (!ack || (*ack)[0] != 'A') return false;
    pause();
    OpenSecureChannelRequest open;
    open.requestType = SecurityTokenRequestType::Issue;
    open.securityMode = MessageSecurityMode::None;
    open.requestedLifetime = 60'000;
    peer.request(tcp::MessageType::OpenSecureChannel, open, 1);
    DecodedMessage m = peer.response();
    auto* opened = m.get<OpenSecureChannelResponse>();
    if (!opened) return false;
    peer.channelId = opened->securityToken.channelId;
    peer.tokenId = opened->securityToken.tokenId;
    pause();
    CreateSessionRequest create;
    peer.request(tcp::MessageType::Message, create, 2);
    m = peer.response();
    auto* created = m.get<CreateSessionResponse>();
    if (!created) return false;
    const NodeId token = created->authenticationToken;
    pause();
    ActivateSessionRequest activate;
    activate.requestHeader.authenticationToken = token;
    peer.request(tcp::MessageType::Message, activate, 3);
    if (!peer.response().get<ActivateSessionResponse>()) return false;
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.nodesToRead.push_back({kCurrentTime, 13, "", {}});
    peer.request(tcp::MessageType::Message, read, 4);
    m = peer.response();
    auto* answer = m.get<ReadResponse>();
    return answer && answer->results.size() == 1 && answer->results[0].getStatus().isGood();
}

/// `count` items of `subscription` on `node`'s value, handles from `firstHandle` on.
inline CreateMonitoredItemsRequest itemsOn(const NodeId& node, uint32_t subscription, std::size_t count,
                                           double samplingMs, uint32_t queueSize = 1, uint32_t firstHandle = 0) {
    CreateMonitoredItemsRequest request;
    request.subscriptionId = subscription;
    request.timestampsToReturn = TimestampsToReturn::Both;
    for (std::size_t i = 0; i < count; ++i) {
        MonitoredItemCreateRequest item;
        item.itemToMonitor.nodeId = node;
        item.itemToMonitor.attributeId = 13;
        item.monitoringMode = MonitoringMode::Reporting;
        item.requestedParameters.clientHandle = firstHandle + static_cast<uint32_t>(i);
        item.requestedParameters.samplingInterval = samplingMs;
        item.requestedParameters.queueSize = queueSize;
        request.itemsToCreate.push_back(item);
    }
    return request;
}
/// On CurrentTime's value, which changes at every sample.
inline CreateMonitoredItemsRequest itemsOnTheClock(uint32_t subscription, std::size_t count, double samplingMs,
                                                   uint32_t queueSize = 1, uint32_t firstHandle = 0) {
    return itemsOn(kCurrentTime, subscription, count, samplingMs, queueSize, firstHandle);
}

/// The ApplicationUri a SessionPeer gives unless told another: the peers of a test are one client.
inline const std::string kPeerClientUri = "urn:ostrel:test:peer";

/// A raw peer with an activated session; call() sends a request with its token and decodes the
/// answer. `maxMessageSize`: the largest response the peer takes (0: any); `clientUri`: the
/// ApplicationUri it gives in CreateSession; `from`: the address it connects from.
class SessionPeer {
public:
    explicit SessionPeer(uint16_t port, uint32_t maxMessageSize = 0, const std::string& clientUri = kPeerClientUri,
                         const std::string& from = "127.0.0.1", int receiveBuffer = 0)
        : peer_(port, from, receiveBuffer) {
        peer_.openChannel(maxMessageSize);
        CreateSessionRequest create;
        create.clientDescription.applicationUri = clientUri;
        create.requestedSessionTimeout = 60'000;
        DecodedMessage created = call(create);
        if (auto* r = created.get<CreateSessionResponse>()) created_ = *r;
        token_ = created_.authenticationToken;
        ActivateSessionRequest activate;
        DecodedMessage activated = call(activate);
        EXPECT_NE(activated.get<ActivateSessionResponse>(), nullptr);
        if (auto* r = activated.get<ActivateSessionResponse>()) activationNonce_ = r->serverNonce;
    }

    const NodeId& token() const noexcept { return token_; }
    /// What CreateSession answered, and the nonce ActivateSession answered with.
    const CreateSessionResponse& created() const noexcept { return created_; }
    const ByteString& activationNonce() const noexcept { return activationNonce_; }
    template <typename Req>
    DecodedMessage call(Req request) {
        send(std::move(request));
        return peer_.response();
    }
    template <typename Req>
    void send(Req request) {
        request.requestHeader.authenticationToken = token_;
        peer_.request(tcp::MessageType::Message, request, nextRequestId_++);
    }
    /// Sends a message body as it is (its header's token is the caller's) and decodes the answer.
    DecodedMessage callBody(const std::vector<uint8_t>& body) {
        peer_.sendBody(tcp::MessageType::Message, body, nextRequestId_++);
        return peer_.response();
    }
    DecodedMessage response() { return peer_.response(); }
    RawPeer& raw() noexcept { return peer_; }

private:
    RawPeer peer_;
    NodeId token_;
    CreateSessionResponse created_;
    ByteString activationNonce_;
    uint32_t nextRequestId_ = 2;
};

/// A subscription of `peer`'s, publishing on; its id, 0 (and a failure) when refused.
inline uint32_t createSubscription(SessionPeer& peer, double publishingMs, uint32_t maxKeepAliveCount,
                                   uint32_t lifetimeCount) {
    CreateSubscriptionRequest create;
    create.requestedPublishingInterval = publishingMs;
    create.requestedMaxKeepAliveCount = maxKeepAliveCount;
    create.requestedLifetimeCount = lifetimeCount;
    create.publishingEnabled = true;
    DecodedMessage m = peer.call(create);
    auto* created = m.get<CreateSubscriptionResponse>();
    EXPECT_NE(created, nullptr);
    return created ? created->subscriptionId : 0;
}

/// The code of each result of an answer of type `Response`, or the service fault's code alone.
template <typename Response>
std::vector<StatusCode> resultCodes(DecodedMessage m) {
    if (auto* fault = m.get<ServiceFault>()) return {fault->responseHeader.serviceResult};
    std::vector<StatusCode> codes;
    if (auto* r = m.get<Response>())
        for (const auto& result : r->results) codes.push_back(result.statusCode);
    return codes;
}

/// A session taken up again on a new connection from `from` (ActivateSession with its token), as
/// its client does after losing the connection; `activated` tells whether the server took it.
class ResumedSession {
public:
    ResumedSession(uint16_t port, const NodeId& token, const std::string& from = "127.0.0.1")
        : peer_(port, from), token_(token) {
        peer_.openChannel();
        activated = call(ActivateSessionRequest()).get<ActivateSessionResponse>() != nullptr;
    }
    template <typename Req>
    DecodedMessage call(Req request) {
        request.requestHeader.authenticationToken = token_;
        peer_.request(tcp::MessageType::Message, request, nextRequestId_++);
        return peer_.response();
    }
    bool activated = false;

private:
    RawPeer peer_;
    NodeId token_;
    uint32_t nextRequestId_ = 2;
};

}  // namespace opcua::testing
