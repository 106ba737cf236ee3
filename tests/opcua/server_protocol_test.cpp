// The server over a real socket on 127.0.0.1: the secure-channel handshake, decoded requests
// through the dispatch table, an unsupported service that leaves the channel open, and hostile
// input (malformed, truncated, oversized and random frames) that ends in an Error message or a
// closed socket while the server keeps serving others.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/server.h"
#include "opcua/services/attribute.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"
#include "opcua/ua/nodeids.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using Peer = testing::RawPeer;
using testing::RunningServer;
namespace asio = boost::asio;

TEST(ServerProtocol, SessionReadAndUnsupportedServiceOverOneChannel) {
    RunningServer running;
    Peer peer(running.port());
    ASSERT_NO_FATAL_FAILURE(peer.openChannel());

    GetEndpointsRequest endpoints;
    endpoints.endpointUrl = "opc.tcp://some-host:4840";
    peer.request(tcp::MessageType::Message, endpoints, 2);
    DecodedMessage m = peer.response();
    auto* eps = m.get<GetEndpointsResponse>();
    ASSERT_NE(eps, nullptr);
    ASSERT_EQ(eps->endpoints.size(), 1U);
    EXPECT_EQ(eps->endpoints[0].endpointUrl, "opc.tcp://some-host:4840");  // as the client asked

    CreateSessionRequest create;
    create.requestedSessionTimeout = 10000;
    peer.request(tcp::MessageType::Message, create, 3);
    m = peer.response();
    auto* created = m.get<CreateSessionResponse>();
    ASSERT_NE(created, nullptr);
    const NodeId token = created->authenticationToken;

    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.requestHeader.requestHandle = 41;
    read.nodesToRead.push_back({NodeId(ua::VariableId::Server_NamespaceArray), 13, "", {}});
    peer.request(tcp::MessageType::Message, read, 4);
    m = peer.response();
    auto* fault = m.get<ServiceFault>();
    ASSERT_NE(fault, nullptr);  // not activated yet
    EXPECT_EQ(fault->responseHeader.serviceResult, status::BadSessionNotActivated);
    EXPECT_EQ(fault->responseHeader.requestHandle, 41U);

    ActivateSessionRequest activate;  // null identity token: anonymous
    activate.requestHeader.authenticationToken = token;
    peer.request(tcp::MessageType::Message, activate, 5);
    m = peer.response();
    ASSERT_NE(m.get<ActivateSessionResponse>(), nullptr);

    peer.request(tcp::MessageType::Message, read, 6);
    m = peer.response();
    auto* values = m.get<ReadResponse>();
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->results.size(), 1U);
    EXPECT_EQ(values->results[0].getValue().getArrayLength(), 2U);

    // A request the server does not offer (a Call request's encoding id, body cut after its
    // header): a fault, and the channel goes on.
    std::vector<uint8_t> body;
    Encoder e(body);
    e.encode(NodeId(0, 712U));
    read.requestHeader.requestHandle = 42;
    e.encode(read.requestHeader);
    peer.sendBody(tcp::MessageType::Message, body, 7);
    m = peer.response();
    fault = m.get<ServiceFault>();
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->responseHeader.serviceResult, status::BadServiceUnsupported);
    EXPECT_EQ(fault->responseHeader.requestHandle, 42U);
    peer.request(tcp::MessageType::Message, read, 8);
    m = peer.response();
    EXPECT_NE(m.get<ReadResponse>(), nullptr);
}

// However the bytes of chunks arrive (several chunks in one write, a chunk byte by byte, one
// larger than the first read takes), each request is answered once, in order.
TEST(ServerProtocol, ChunksAreServedHoweverTheyArriveOnTheWire) {
    RunningServer running;
    Peer peer(running.port());
    ASSERT_NO_FATAL_FAILURE(peer.openChannel());
    const auto endpoints = [](std::size_t urlSize) {
        GetEndpointsRequest request;
        request.endpointUrl = "opc.tcp://" + std::string(urlSize, 'h') + ":4840";
        std::vector<uint8_t> body;
        encodeMessage(request, body);
        return body;
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> urlSizes;  // one request each
        std::size_t piece;                  // bytes a write; 0: all in one
    };
    const Case cases[] = {
        {"three requests in one write", {4, 40, 4}, 0}, {"a request byte by byte", {20}, 1},
        {"pieces cutting headers", {20, 20, 20}, 5},    {"a large chunk between small ones", {4, 20000, 4}, 0},
        {"a large chunk in pieces", {20000}, 4096},
    };
    uint32_t requestId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> wire;
        const uint32_t first = requestId;
        for (const std::size_t url : c.urlSizes) {
            const auto bytes = peer.chunked(tcp::MessageType::Message, endpoints(url), requestId++);
            wire.insert(wire.end(), bytes.begin(), bytes.end());
        }
        const std::size_t piece = c.piece == 0 ? wire.size() : c.piece;
        for (std::size_t at = 0; at < wire.size(); at += piece)
            peer.send(std::vector<uint8_t>(wire.begin() + at, wire.begin() + std::min(wire.size(), at + piece)));
        for (std::size_t i = 0; i < c.urlSizes.size(); ++i) {
            auto frame = peer.frame();
            ASSERT_TRUE(frame);
            tcp::Chunk chunk;
            ASSERT_EQ(tcp::parseChunk(frame->data(), frame->size(), chunk), status::Good);
            EXPECT_EQ(chunk.requestId, first + i);
            DecodedMessage m = decodeMessage(chunk.body, chunk.bodySize);
            auto* answer = m.get<GetEndpointsResponse>();
            ASSERT_NE(answer, nullptr);
            ASSERT_EQ(answer->endpoints.size(), 1U);
            EXPECT_EQ(answer->endpoints[0].endpointUrl.size(), c.urlSizes[i] + 15);
        }
    }
}

// Sessions and queued Publish requests are bounded: the next one past the limit is refused.
TEST(ServerProtocol, SessionAndPublishQueueLimits) {
    ServerConfig::Limits limits;
    limits.maxSessions = 1;
    limits.peerSharePercent = 100;  // the one address may hold the whole table
    limits.maxPublishRequestsPerSession = 2;
    RunningServer running(limits);
    Peer peer(running.port());
    ASSERT_NO_FATAL_FAILURE(peer.openChannel());
    CreateSessionRequest create;
    peer.request(tcp::MessageType::Message, create, 2);
    DecodedMessage m = peer.response();
    auto* created = m.get<CreateSessionResponse>();
    ASSERT_NE(created, nullptr);
    const NodeId token = created->authenticationToken;
    ActivateSessionRequest activate;
    activate.requestHeader.authenticationToken = token;
    peer.request(tcp::MessageType::Message, activate, 3);
    m = peer.response();
    ASSERT_NE(m.get<ActivateSessionResponse>(), nullptr);
    // The activated session is its client's: the next one finds no room.
    peer.request(tcp::MessageType::Message, create, 4);
    m = peer.response();
    ASSERT_NE(m.get<ServiceFault>(), nullptr);
    EXPECT_EQ(m.get<ServiceFault>()->responseHeader.serviceResult, status::BadTooManySessions);
    CreateSubscriptionRequest subscribe;
    subscribe.requestHeader.authenticationToken = token;
    subscribe.requestedPublishingInterval = 60'000;  // no answer to a Publish while the test runs
    subscribe.publishingEnabled = true;
    peer.request(tcp::MessageType::Message, subscribe, 5);
    m = peer.response();
    ASSERT_NE(m.get<CreateSubscriptionResponse>(), nullptr);
    for (uint32_t handle = 1; handle <= 3; ++handle) {
        PublishRequest publish;
        publish.requestHeader.authenticationToken = token;
        publish.requestHeader.requestHandle = handle;
        peer.request(tcp::MessageType::Message, publish, 10 + handle);
    }
    m = peer.response();
    auto* fault = m.get<ServiceFault>();
    ASSERT_NE(fault, nullptr) << (m.type ? m.type->name : "nothing");
    EXPECT_EQ(fault->responseHeader.serviceResult, status::BadTooManyPublishRequests);
    EXPECT_EQ(fault->responseHeader.requestHandle, 1U);  // the oldest makes room
}

struct HostileCase {
    const char* name;
    bool afterHello;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> header(const char* type, char chunk, uint32_t size) {
    return {uint8_t(type[0]), uint8_t(type[1]),   uint8_t(type[2]),    uint8_t(chunk),
            uint8_t(size),    uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
}

std::vector<uint8_t> withBody(std::vector<uint8_t> h, std::size_t extra, uint8_t fill = 0xAB) {
    h.insert(h.end(), extra, fill);
    return h;
}

TEST(ServerProtocol, HostileInputEndsTheConnectionNotTheServer) {
    RunningServer running;
    const HostileCase cases[] = {
        {"unknown message type", false, withBody(header("XYZ", 'F', 16), 8)},
        {"message before Hello", false, withBody(header("MSG", 'F', 32), 24)},
        {"Hello announcing a huge size", false, header("HEL", 'F', 0x7FFFFFFF)},
        {"size below the header", false, header("HEL", 'F', 4)},
        {"truncated Hello body", false, withBody(header("HEL", 'F', 20), 12, 0xFF)},
        {"second Hello", true, tcp::encodeHello({})},
        {"chunk over the negotiated size", true, header("MSG", 'F', 1U << 20)},
        {"message on no channel", true, withBody(header("MSG", 'F', 40), 32)},
        {"open with garbage body", true, withBody(header("OPN", 'F', 120), 112, 0xFF)},
    };
    for (const auto& c : cases) {
        Peer peer(running.port());
        if (c.afterHello) {
            ASSERT_NO_FATAL_FAILURE(peer.hello());
        }
        peer.send(c.bytes);
        bool sawError = false;
        EXPECT_TRUE(peer.closedByServer(&sawError)) << c.name;
        EXPECT_TRUE(sawError) << c.name;
    }
    // Random frames after a valid handshake, each on its own connection; a bounded byte budget.
    std::mt19937 random(12345);
    for (int i = 0; i < 60; ++i) {
        Peer peer(running.port());
        ASSERT_NO_FATAL_FAILURE(peer.openChannel());
        std::vector<uint8_t> junk(8 + random() % 600);
        for (auto& b : junk) b = static_cast<uint8_t>(random());
        const char* types[] = {"MSG", "OPN", "CLO"};
        const auto h = header(types[random() % 3], "FCA"[random() % 3], static_cast<uint32_t>(junk.size()));
        std::copy(h.begin(), h.end(), junk.begin());
        if (random() % 2) {  // plausible channel id and token, so parsing gets further
            for (int k = 0; k < 4; ++k) junk[8 + k] = static_cast<uint8_t>(peer.channelId >> (8 * k));
        }
        peer.send(junk);
        if (random() % 3 == 0) continue;  // hang up mid-conversation
        peer.send(tcp::encodeHello({}));  // never valid now: the server must end the connection
        EXPECT_TRUE(peer.closedByServer()) << "random frame " << i;
    }
    // Truncated chunk then silence and hang-up: the server forgets the connection.
    {
        Peer peer(running.port());
        ASSERT_NO_FATAL_FAILURE(peer.hello());
        peer.send(withBody(header("OPN", 'F', 200), 50));
    }
    Peer healthy(running.port());
    ASSERT_NO_FATAL_FAILURE(healthy.openChannel());
    EXPECT_NE(healthy.channelId, 0U);
}

TEST(ServerLifecycle, PortTakenThrowsAndRestartOnSamePortBinds) {
    uint16_t port = 0;
    {
        RunningServer first;
        ASSERT_TRUE(first.server().isRunning());
        port = first.port();
        ServerConfig config(port);
        config.setBindAddress("127.0.0.1");
        Server second(config);
        EXPECT_THROW(second.run(), BadStatus);
        EXPECT_FALSE(second.isRunning());
    }
    ServerConfig config(port);
    config.setBindAddress("127.0.0.1");
    Server again(config);
    std::thread t([&] { again.run(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!again.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(again.isRunning());
    again.stop();
    t.join();
    EXPECT_FALSE(again.isRunning());
}

// Local calls made while the server runs go to its thread, so data sources see one thread only.
TEST(ServerLifecycle, LocalCallsWhileRunningRunOnTheServerThread) {
    RunningServer running;
    Server& server = running.server();
    std::thread::id sourceThread;
    const NodeId id(1, "v");
    server.getObjectsNode().addVariable(id, "v", VariableAttributes().setDataType(NodeId(ua::DataTypeId::Int32)));
    ValueBackendDataSource source;
    source.read = [&](const NodeId&, DataValue& out, const NumericRange*, bool) {
        sourceThread = std::this_thread::get_id();
        out.setValue(Variant::fromScalar(int32_t{3}));
        return StatusCode(status::Good);
    };
    setVariableNodeValueBackend(server, id, source);
    EXPECT_EQ(services::readValue(server, id).getScalarCopy<int32_t>(), 3);
    EXPECT_NE(sourceThread, std::this_thread::get_id());
    EXPECT_NE(sourceThread, std::thread::id());
}

}  // namespace
}  // namespace opcua
