// The buffers a connection keeps between messages: a large answer goes out in chunks of the size
// the client takes, request after request, however large the one before was; and what quiet
// connections keep gives way to a message that needs the room, with no connection closed for it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"
#include "opcua/ua/nodeids.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::kCurrentTime;
using testing::RawPeer;
using testing::RunningServer;
using testing::SessionPeer;
using testing::writeOf;

const NodeId kNamespaces(ua::VariableId::Server_NamespaceArray);

// A raw peer taking chunks of at most `chunkSize` bytes, with an activated session.
struct ChunkPeer {
    ChunkPeer(uint16_t port, uint32_t chunkSize) : raw(port), chunkSize(chunkSize) {
        tcp::HelloMessage hello;
        hello.endpointUrl = "opc.tcp://127.0.0.1";
        hello.receiveBufferSize = chunkSize;
        raw.send(tcp::encodeHello(hello));
        auto ack = raw.frame();
        EXPECT_TRUE(ack && (*ack)[0] == 'A');
        OpenSecureChannelRequest open;
        open.securityMode = MessageSecurityMode::None;
        open.requestedLifetime = 60'000;
        raw.request(tcp::MessageType::OpenSecureChannel, open, 1);
        auto opened = raw.frame();
        tcp::Chunk chunk;
        EXPECT_TRUE(opened && tcp::parseChunk(opened->data(), opened->size(), chunk).isGood());
        if (opened) {
            DecodedMessage m = decodeMessage(chunk.body, chunk.bodySize);
            if (auto* r = m.get<OpenSecureChannelResponse>()) {
                raw.channelId = r->securityToken.channelId;
                raw.tokenId = r->securityToken.tokenId;
            }
            lastSequence = chunk.sequenceNumber;
        }
        CreateSessionRequest create;
        create.requestedSessionTimeout = 60'000;
        raw.request(tcp::MessageType::Message, create, 2);
        DecodedMessage created = message(2);
        if (auto* r = created.get<CreateSessionResponse>()) token = r->authenticationToken;
        ActivateSessionRequest activate;
        activate.requestHeader.authenticationToken = token;
        raw.request(tcp::MessageType::Message, activate, 3);
        EXPECT_NE(message(3).get<ActivateSessionResponse>(), nullptr);
    }

    // The next message, checked chunk by chunk: the request id it answers, every chunk within
    // the size this peer takes and its size as its header says, every one intermediate but the
    // last, the sequence numbers one after another across messages.
    DecodedMessage message(uint32_t requestId) {
        body.clear();
        for (;;) {
            auto frame = raw.frame();
            if (!frame) {
                ADD_FAILURE() << "no chunk for request " << requestId;
                return {};
            }
            tcp::Chunk chunk;
            if (tcp::parseChunk(frame->data(), frame->size(), chunk).isBad()) {
                ADD_FAILURE() << "malformed chunk";
                return {};
            }
            EXPECT_LE(frame->size(), chunkSize);
            EXPECT_EQ(chunk.header.type, tcp::MessageType::Message);
            EXPECT_EQ(chunk.requestId, requestId);
            EXPECT_EQ(chunk.sequenceNumber, lastSequence + 1);
            lastSequence = chunk.sequenceNumber;
            ++chunks;
            body.insert(body.end(), chunk.body, chunk.body + chunk.bodySize);
            if (chunk.header.chunkType == tcp::ChunkType::Final) return decodeMessage(body.data(), body.size());
            EXPECT_EQ(chunk.header.chunkType, tcp::ChunkType::Intermediate);
            EXPECT_EQ(frame->size(), chunkSize);  // an intermediate chunk is a full one
        }
    }

    RawPeer raw;
    uint32_t chunkSize;
    uint32_t lastSequence = 0;
    std::size_t chunks = 0;
    NodeId token;
    std::vector<uint8_t> body;
};

ReadRequest namespacesRead(const NodeId& token, std::size_t count, uint32_t handle) {
    ReadRequest read;
    read.requestHeader.authenticationToken = token;
    read.requestHeader.requestHandle = handle;
    read.timestampsToReturn = TimestampsToReturn::Neither;
    read.nodesToRead.assign(count, {kNamespaces, 13, "", {}});
    return read;
}

TEST(ServerMessageBuffers, LargeAnswersGoOutInTheClientsChunksRequestAfterRequest) {
    struct Case {
        const char* name;
        uint32_t chunkSize;              // what the client takes
        std::vector<std::size_t> reads;  // values a Read, sent one after the other
        bool together;                   // all sent at once, before any answer is read
    };
    // 20,000 namespace arrays are some 1.3 MB to answer and 360 kB to ask for (both in chunks);
    // 100 fit one chunk either way.
    const Case cases[] = {
        {"large, small, large, in chunks of 64 kB", 65535, {20'000, 100, 3'000, 20'000}, false},
        {"large, small, large, in chunks of 8 kB", 8192, {20'000, 100, 3'000, 20'000}, false},
        {"sent together, in chunks of 8 kB", 8192, {20'000, 20'000, 100, 20'000}, true},
        {"sent together, in chunks of 64 kB", 65535, {3'000, 20'000, 20'000}, true},
    };
    RunningServer running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkPeer peer(running.port(), c.chunkSize);
        ASSERT_FALSE(peer.token.isNull());
        uint32_t requestId = 10;
        auto check = [&](std::size_t values, uint32_t id) {
            DecodedMessage m = peer.message(id);
            auto* read = m.get<ReadResponse>();
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->responseHeader.requestHandle, id);
            ASSERT_EQ(read->results.size(), values);
            for (const DataValue& v : read->results) ASSERT_EQ(v.getValue().getArrayLength(), 2U);
        };
        if (c.together) {
            std::vector<uint8_t> wire;
            for (std::size_t i = 0; i < c.reads.size(); ++i) {
                std::vector<uint8_t> body;
                encodeMessage(namespacesRead(peer.token, c.reads[i], requestId + uint32_t(i)), body);
                const auto chunks = peer.raw.chunked(tcp::MessageType::Message, body, requestId + uint32_t(i));
                wire.insert(wire.end(), chunks.begin(), chunks.end());
            }
            peer.raw.send(wire);
            for (std::size_t i = 0; i < c.reads.size(); ++i) check(c.reads[i], requestId + uint32_t(i));
        } else {
            for (std::size_t i = 0; i < c.reads.size(); ++i) {
                peer.raw.request(tcp::MessageType::Message,
                                 namespacesRead(peer.token, c.reads[i], requestId + uint32_t(i)),
                                 requestId + uint32_t(i));
                check(c.reads[i], requestId + uint32_t(i));
            }
        }
        EXPECT_GT(peer.chunks, c.reads.size() + 2);  // the large answers did take several chunks
    }
}

TEST(ServerMessageBuffers, AMessageInChunksThatComesAFewBytesAtATimeIsServedAsItWasSent) {
    // Writes of some 30 kB in chunks of 8 kB, each with a Read of what it wrote right behind its
    // last chunk, go out in slices that cut the chunks' prefixes and bodies anywhere (a byte,
    // less than a prefix, a prefix and a byte, about a chunk), a moment apart so that the server
    // reads them one at a time: every byte is read back where it was written, whichever way it
    // came in.
    RunningServer running;
    const NodeId blob(1, "Blob");
    const AccessLevel readWrite = AccessLevel::CurrentRead | AccessLevel::CurrentWrite;
    running.server().getObjectsNode().addVariable(blob, "Blob",
                                                  VariableAttributes()
                                                      .setDataType(NodeId(ua::DataTypeId::ByteString))
                                                      .setValueRank(-1)
                                                      .setAccessLevel(readWrite)
                                                      .setUserAccessLevel(readWrite)
                                                      .setValue(Variant::fromScalar(ByteString())));
    struct Case {
        const char* name;
        std::vector<std::size_t> slices;  // taken in turn, over and over
    };
    const Case cases[] = {
        {"whole chunks and more", {8192, 9000, 16000}},
        {"prefixes cut short and just made whole", {1, 7, 16, 24, 25, 23, 3000}},
        {"a byte at the end of each chunk", {8191, 1, 8190, 2}},
        {"everything at once", {1U << 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionPeer peer(running.port());
        std::vector<uint8_t> wire;
        std::vector<std::vector<uint8_t>> written;
        for (uint32_t k = 0; k < 3; ++k) {
            std::vector<uint8_t> bytes(30'000 + 977 * k);
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + k);
            WriteRequest write;
            write.requestHeader.authenticationToken = peer.token();
            write.nodesToWrite.push_back({blob, 13, "", DataValue(Variant::fromScalar(ByteString(bytes)))});
            std::vector<uint8_t> body;
            encodeMessage(write, body);
            const auto chunks = peer.raw().chunked(tcp::MessageType::Message, body, 10 + 2 * k, 8192);
            wire.insert(wire.end(), chunks.begin(), chunks.end());
            ReadRequest read;
            read.requestHeader.authenticationToken = peer.token();
            read.nodesToRead.push_back({blob, 13, "", {}});
            body.clear();
            encodeMessage(read, body);
            const auto single = peer.raw().chunked(tcp::MessageType::Message, body, 11 + 2 * k, 8192);
            wire.insert(wire.end(), single.begin(), single.end());
            written.push_back(std::move(bytes));
        }
        for (std::size_t at = 0, turn = 0; at < wire.size(); ++turn) {
            const std::size_t n = std::min(c.slices[turn % c.slices.size()], wire.size() - at);
            peer.raw().send(std::vector<uint8_t>(wire.begin() + at, wire.begin() + at + n));
            at += n;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        for (const auto& bytes : written) {
            DecodedMessage m = peer.response();
            auto* wrote = m.get<WriteResponse>();
            ASSERT_NE(wrote, nullptr);
            ASSERT_EQ(wrote->results.size(), 1U);
            EXPECT_EQ(wrote->results[0], status::Good);
            m = peer.response();
            auto* read = m.get<ReadResponse>();
            ASSERT_NE(read, nullptr);
            ASSERT_EQ(read->results.size(), 1U);
            ASSERT_TRUE(read->results[0].getValue().isType<ByteString>());
            EXPECT_TRUE(read->results[0].getValue().getScalar<ByteString>().bytes() == bytes);
        }
    }
}

TEST(ServerMessageBuffers, WhatQuietConnectionsKeepGivesWayToAMessageThatNeedsTheRoom) {
    // Three clients each send a message in chunks, a large answer asked for between, and go
    // quiet: what they keep for their next messages would hold most of the budget. A fourth
    // client's message that needs most of it is served, and none of the quiet ones is closed.
    struct Case {
        const char* name;
        const char* quietFrom;  // the quiet clients' address
    };
    const Case cases[] = {{"quiet clients on the newcomer's address", "127.0.0.1"},
                          {"quiet clients on another address", "127.0.0.2"}};
    constexpr std::size_t kPiece = 60'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig::Limits limits;
        limits.maxUnfinishedMessageBytes = 1U << 20;
        limits.maxUnfinishedMessageBytesPerConnection = 640U << 10;
        limits.unfinishedMessageChunkTimeoutMs = 600'000;
        RunningServer running(limits);
        std::vector<std::unique_ptr<SessionPeer>> quiet;
        for (int i = 0; i < 3; ++i) {
            quiet.push_back(std::make_unique<SessionPeer>(running.port(), 0, testing::kPeerClientUri, c.quietFrom));
            SessionPeer& peer = *quiet.back();
            peer.raw().sendPieces(tcp::MessageType::Message, writeOf(7 * kPiece, peer.token()), 50, kPiece);
            EXPECT_NE(peer.response().get<WriteResponse>(), nullptr);
            DecodedMessage read = peer.call(namespacesRead(peer.token(), 5'000, 51));
            ASSERT_NE(read.get<ReadResponse>(), nullptr);
        }
        SessionPeer newcomer(running.port());
        newcomer.raw().sendPieces(tcp::MessageType::Message, writeOf(10 * kPiece, newcomer.token()), 60, kPiece);
        DecodedMessage answer;
        EXPECT_EQ(newcomer.raw().errorOrResponse(answer), status::Good);
        EXPECT_NE(answer.get<WriteResponse>(), nullptr);
        for (auto& peer : quiet) {
            // Still open, and what it sends in chunks is served again.
            peer->raw().sendPieces(tcp::MessageType::Message, writeOf(3 * kPiece, peer->token()), 70, kPiece);
            EXPECT_EQ(peer->raw().errorOrResponse(answer), status::Good);
            EXPECT_NE(answer.get<WriteResponse>(), nullptr);
        }
    }
}

}  // namespace
}  // namespace opcua
