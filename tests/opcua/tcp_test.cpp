/*
 * Tests the byte layer of OPC UA over TCP. It covers encoding and decoding the handshake messages,
 * header checks, negotiation of buffer sizes, splitting message bodies into chunks and joining
 * them again, and cutting a byte stream into frames. Message bodies are chunked with chunkMessage
 * or frameSingleChunk, parsed back with parseChunk, and fed to a MessageAssembler. FrameReader
 * sits in front of the parser and rebuilds whole frames from reads of any size. The chunking tests
 * share a SequenceNumberCounter, so the assembler sees numbers in the order chunks were made. Its
 * gap check fails any chunk fed out of that order.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "opcua/tcp/assembler.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/framereader.h"
#include "opcua/tcp/protocol.h"

namespace opcua::tcp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::initializer_list<int> values) {
    Bytes b;
    for (const int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

TEST(UaTcp, HelloHasTheStandardLayoutAndRoundTrips) {
    HelloMessage hello;
    hello.receiveBufferSize = 65536;
    hello.sendBufferSize = 8192;
    hello.maxMessageSize = 0;
    hello.maxChunkCount = 4;
    hello.endpointUrl = "opc.tcp://h:1";
    const Bytes expected =
        bytesOf({'H', 'E', 'L', 'F', 45, 0,   0,   0,  // header, 45 bytes in all
                 0,   0,   0,   0,   0,  0,   1,   0,   0,   0x20, 0,   0,   0,   0,   0,   0,   4,   0,  0,
                 0,   13,  0,   0,   0,  'o', 'p', 'c', '.', 't',  'c', 'p', ':', '/', '/', 'h', ':', '1'});
    const Bytes frame = encodeHello(hello);
    EXPECT_EQ(frame, expected);
    HelloMessage back;
    // The decoded fields must match what was encoded.
    ASSERT_EQ(decodeHello(frame.data(), frame.size(), back), status::Good);
    EXPECT_EQ(back.receiveBufferSize, 65536U);
    EXPECT_EQ(back.maxChunkCount, 4U);
    EXPECT_EQ(back.endpointUrl, "opc.tcp://h:1");

    // Every prefix shorter than the frame, down to zero bytes, must fail to decode instead of
    // reading past the end.
    for (std::size_t n = 0; n < frame.size(); ++n) EXPECT_TRUE(decodeHello(frame.data(), n, back).isBad()) << n;

    // The encoder still writes an over-long URL. Only decoding refuses it, with its own status.
    hello.endpointUrl.assign(kMaxUrlLength + 1, 'x');
    const Bytes longUrl = encodeHello(hello);
    EXPECT_EQ(decodeHello(longUrl.data(), longUrl.size(), back), status::BadTcpEndpointUrlInvalid);
}

TEST(UaTcp, AcknowledgeErrorAndReverseHelloRoundTrip) {
    AcknowledgeMessage ack;
    ack.receiveBufferSize = 9000;
    ack.maxMessageSize = 1 << 20;
    Bytes f = encodeAcknowledge(ack);
    EXPECT_EQ(f.size(), 28U);
    AcknowledgeMessage ackBack;
    ASSERT_EQ(decodeAcknowledge(f.data(), f.size(), ackBack), status::Good);
    EXPECT_EQ(ackBack.receiveBufferSize, 9000U);
    EXPECT_EQ(ackBack.maxMessageSize, 1U << 20);
    // An acknowledge frame handed to decodeHello is refused as the wrong message type.
    EXPECT_EQ(decodeHello(f.data(), f.size(), *std::make_unique<HelloMessage>()), status::BadDecodingError);

    f = encodeError({status::BadTcpMessageTooLarge, "too big"});
    ErrorMessage err;
    ASSERT_EQ(decodeError(f.data(), f.size(), err), status::Good);
    EXPECT_EQ(err.error, status::BadTcpMessageTooLarge);
    EXPECT_EQ(err.reason, "too big");

    f = encodeReverseHello({"urn:s", "opc.tcp://s:4840"});
    ReverseHelloMessage rhe;
    ASSERT_EQ(decodeReverseHello(f.data(), f.size(), rhe), status::Good);
    EXPECT_EQ(rhe.serverUri, "urn:s");
    EXPECT_EQ(rhe.endpointUrl, "opc.tcp://s:4840");
}

TEST(UaTcp, HeadersAreChecked) {
    struct Case {
        const char* what;
        Bytes bytes;
        StatusCode expected;
    };
    // Each header is parsed against a limit of 8192 bytes.
    const Case cases[] = {
        {"message chunk", bytesOf({'M', 'S', 'G', 'C', 100, 0, 0, 0}), status::Good},
        {"abort chunk", bytesOf({'O', 'P', 'N', 'A', 100, 0, 0, 0}), status::Good},
        {"unknown type", bytesOf({'X', 'Y', 'Z', 'F', 100, 0, 0, 0}), status::BadTcpMessageTypeInvalid},
        {"hello in chunks", bytesOf({'H', 'E', 'L', 'C', 100, 0, 0, 0}), status::BadTcpMessageTypeInvalid},
        {"unknown chunk type", bytesOf({'M', 'S', 'G', 'X', 100, 0, 0, 0}), status::BadTcpMessageTypeInvalid},
        {"size below the header", bytesOf({'M', 'S', 'G', 'F', 7, 0, 0, 0}), status::BadDecodingError},
        {"size over the limit", bytesOf({'M', 'S', 'G', 'F', 1, 0x20, 0, 0}), status::BadTcpMessageTooLarge},
        {"header cut short", bytesOf({'M', 'S', 'G', 'F', 100, 0, 0}), status::BadDecodingError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageHeader h;
        // Final, intermediate and abort chunk types are accepted for secure-channel messages. A
        // hello may only be final. A size of 7 is below the eight bytes that a full header here
        // carries.
        EXPECT_EQ(parseHeader(c.bytes.data(), c.bytes.size(), 8192, h), c.expected);
    }
}

TEST(UaTcp, BufferSizesAreNegotiatedDownToWhatBothSidesAllow) {
    HelloMessage hello;
    hello.receiveBufferSize = 16384;
    hello.sendBufferSize = 1 << 20;
    hello.maxMessageSize = 100000;
    hello.maxChunkCount = 7;
    ConnectionConfig own;
    own.receiveBufferSize = 65535;
    own.sendBufferSize = 65535;
    AcknowledgeMessage ack;
    ConnectionLimits server;
    // Worked through: ack.receiveBufferSize is 65535, the smaller of the server's own 65535 and
    // the hello's send size of 1<<20. ack.sendBufferSize is 16384, the smaller of the server's
    // 65535 and the hello's receive size. The message-size and chunk-count limits are copied from
    // the hello.
    ASSERT_EQ(negotiateAsServer(hello, own, ack, server), status::Good);
    EXPECT_EQ(ack.receiveBufferSize, 65535U);
    EXPECT_EQ(ack.sendBufferSize, 16384U);
    EXPECT_EQ(server.sendBufferSize, 16384U);
    EXPECT_EQ(server.maxSendMessageSize, 100000U);
    EXPECT_EQ(server.maxSendChunkCount, 7U);
    EXPECT_EQ(server.maxReceiveMessageSize, own.maxMessageSize);

    ConnectionLimits client;
    // The client mirrors the acknowledge: it may send 65535-byte chunks and receives 16384-byte
    // ones.
    ASSERT_EQ(negotiateAsClient(hello, ack, client), status::Good);
    EXPECT_EQ(client.sendBufferSize, 65535U);
    EXPECT_EQ(client.receiveBufferSize, 16384U);
    EXPECT_EQ(client.maxSendMessageSize, own.maxMessageSize);

    AcknowledgeMessage greedy = ack;
    greedy.sendBufferSize = 20000;  // more than the client can take
    // 20000 is more than the hello's receive buffer of 16384, so the client refuses the
    // acknowledge.
    EXPECT_EQ(negotiateAsClient(hello, greedy, client), status::BadConnectionRejected);
    hello.receiveBufferSize = 4096;
    // A hello offering a receive buffer of only 4096 is refused by the server.
    EXPECT_EQ(negotiateAsServer(hello, own, ack, server), status::BadConnectionRejected);
}

// Sets send and receive alike. A zero message size or chunk count puts no cap on the message:
// bodies of 20000 and 30000 bytes chunk without error under limits(8192).
ConnectionLimits limits(uint32_t buffer, uint32_t maxMessage = 0, uint32_t maxChunks = 0) {
    ConnectionLimits l;
    l.receiveBufferSize = l.sendBufferSize = buffer;
    l.maxReceiveMessageSize = l.maxSendMessageSize = maxMessage;
    l.maxReceiveChunkCount = l.maxSendChunkCount = maxChunks;
    return l;
}

Bytes pattern(std::size_t n) {
    Bytes b(n);
    // The values run 0, 1, 2 and so on, wrapping past 255, so a chunk out of place changes the
    // body.
    std::iota(b.begin(), b.end(), uint8_t{0});
    return b;
}

// Parses the chunks and feeds them to an assembler; the status of the first failure, if any.
StatusCode reassemble(const std::vector<Bytes>& chunks, MessageAssembler& assembler,
                      std::vector<AssembledMessage>& messages) {
    // Stops at the first bad chunk. Messages completed before it stay in `messages`.
    for (const Bytes& c : chunks) {
        Chunk chunk;
        StatusCode st = parseChunk(c.data(), c.size(), chunk);
        if (st.isBad()) return st;
        std::optional<AssembledMessage> done;
        st = assembler.add(chunk, done);
        if (st.isBad()) return st;
        if (done) messages.push_back(std::move(*done));
    }
    return status::Good;
}

TEST(SecureChannelChunks, MessagesSplitWithinTheBufferSizeAndReassemble) {
    for (const MessageType type :
         {MessageType::Message, MessageType::OpenSecureChannel, MessageType::CloseSecureChannel}) {
        // Covers an empty body, a small one, and bodies that need more than one chunk.
        for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{8172}, std::size_t{20000}}) {
            SCOPED_TRACE(std::string(messageTypeName(type)) + " of " + std::to_string(size));
            ChunkFields fields;
            fields.type = type;
            fields.secureChannelId = 5;
            fields.tokenId = 9;
            fields.requestId = 77;
            const Bytes body = pattern(size);
            SequenceNumberCounter seq(51);
            std::vector<Bytes> chunks;
            ASSERT_EQ(chunkMessage(fields, body.data(), body.size(), limits(8192), seq, chunks), status::Good);
            ASSERT_FALSE(chunks.empty());
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_LE(chunks[i].size(), 8192U);
                // The fourth header byte marks the chunk type: every chunk but the last is an
                // intermediate one, and the last is final.
                EXPECT_EQ(chunks[i][3], i + 1 == chunks.size() ? 'F' : 'C');
            }
            MessageAssembler assembler(limits(8192));
            std::vector<AssembledMessage> messages;
            ASSERT_EQ(reassemble(chunks, assembler, messages), status::Good);
            ASSERT_EQ(messages.size(), 1U);
            EXPECT_EQ(messages[0].type, type);
            EXPECT_EQ(messages[0].secureChannelId, 5U);
            EXPECT_EQ(messages[0].requestId, 77U);
            EXPECT_EQ(messages[0].body, body);
            // Open-channel chunks carry an asymmetric header, and with no policy set it is None.
            // The other types carry the token id instead.
            if (type == MessageType::OpenSecureChannel)
                EXPECT_EQ(messages[0].asymmetric.securityPolicyUri, kSecurityPolicyNone);
            else
                EXPECT_EQ(messages[0].tokenId, 9U);
            // A completed message leaves nothing open in the assembler.
            EXPECT_EQ(assembler.openMessages(), 0U);
        }
    }
}

TEST(SecureChannelChunks, AMessageThatFitsOneChunkIsFramedInPlaceAsChunkMessageWouldFrameIt) {
    struct Case {
        const char* name;
        MessageType type;
        std::size_t body;
        ConnectionLimits limits;
        bool framed;
    };
    // The largest body that still fits one 8192-byte chunk after the symmetric prefix.
    const std::size_t most = 8192 - kSymmetricPrefixSize;
    const Case cases[] = {
        {"empty", MessageType::Message, 0, limits(8192), true},
        {"small close", MessageType::CloseSecureChannel, 12, limits(8192), true},
        {"fills the chunk", MessageType::Message, most, limits(8192), true},
        {"one byte over the chunk", MessageType::Message, most + 1, limits(8192), false},
        {"over the peer's message size", MessageType::Message, 200, limits(8192, 100), false},
        {"at the peer's message size", MessageType::Message, 100, limits(8192, 100), true},
        {"open secure channel", MessageType::OpenSecureChannel, 10, limits(8192), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkFields fields;
        fields.type = c.type;
        fields.secureChannelId = 5;
        fields.tokenId = 9;
        fields.requestId = 77;
        const Bytes body = pattern(c.body);
        // The prefix space is filled with 0xEE, so an unframed buffer can be checked byte for byte
        // as untouched.
        Bytes buffer(kSymmetricPrefixSize, 0xEE);
        buffer.insert(buffer.end(), body.begin(), body.end());
        const Bytes untouched = buffer;
        SequenceNumberCounter inPlace(51), split(51);
        // Returns false when the body would need a second chunk, is over the peer's message size,
        // or is an open-channel message.
        ASSERT_EQ(frameSingleChunk(fields, c.limits, inPlace, buffer), c.framed);
        if (!c.framed) {
            EXPECT_EQ(buffer, untouched);
            continue;
        }
        std::vector<Bytes> chunks;
        ASSERT_EQ(chunkMessage(fields, body.data(), body.size(), c.limits, split, chunks), status::Good);
        ASSERT_EQ(chunks.size(), 1U);
        // When framed in place, the buffer must equal what chunkMessage makes from the same fields
        // and counter start.
        EXPECT_EQ(buffer, chunks[0]);
        EXPECT_EQ(inPlace.next(), split.next());  // one sequence number taken by each
    }
}

TEST(SecureChannelChunks, LimitsAndSequenceErrorsAreReported) {
    ChunkFields fields;
    const Bytes body = pattern(30000);
    SequenceNumberCounter seq;
    std::vector<Bytes> chunks;
    // A message over the 20000-byte limit reports the status the caller passes in, and no chunk is
    // produced.
    EXPECT_EQ(
        chunkMessage(fields, body.data(), body.size(), limits(8192, 20000), seq, chunks, status::BadRequestTooLarge),
        status::BadRequestTooLarge);
    EXPECT_TRUE(chunks.empty());
    // At 8192 bytes per chunk, 30000 bytes need at least four chunks. A cap of three is exceeded,
    // and the default BadResponseTooLarge is reported.
    EXPECT_EQ(chunkMessage(fields, body.data(), body.size(), limits(8192, 0, 3), seq, chunks),
              status::BadResponseTooLarge);

    ASSERT_EQ(chunkMessage(fields, body.data(), body.size(), limits(8192), seq, chunks), status::Good);
    std::vector<AssembledMessage> messages;
    {
        MessageAssembler tooSmall(limits(8192, 20000));
        // Receiving over the message limit fails, and the partial message is dropped rather than
        // kept open.
        EXPECT_EQ(reassemble(chunks, tooSmall, messages), status::BadTcpMessageTooLarge);
        EXPECT_EQ(tooSmall.openMessages(), 0U);
    }
    {
        MessageAssembler fewChunks(limits(8192, 0, 3));
        EXPECT_EQ(reassemble(chunks, fewChunks, messages), status::BadTcpMessageTooLarge);
    }
    {
        MessageAssembler gap(limits(8192));
        // Skipping chunk 1 breaks the run of sequence numbers.
        std::vector<Bytes> skipped = {chunks[0], chunks[2]};
        EXPECT_EQ(reassemble(skipped, gap, messages), status::BadSequenceNumberInvalid);
    }
    EXPECT_TRUE(messages.empty());

    SequenceNumberCounter wrapping(SequenceNumberCounter::kWrapAfter);
    // The counter hands out kWrapAfter and then starts again at 1, and isNextSequenceNumber
    // accepts that step.
    EXPECT_EQ(wrapping.next(), SequenceNumberCounter::kWrapAfter);
    EXPECT_EQ(wrapping.next(), 1U);
    EXPECT_TRUE(isNextSequenceNumber(SequenceNumberCounter::kWrapAfter, 1));
    EXPECT_FALSE(isNextSequenceNumber(10, 12));
}

TEST(SecureChannelChunks, AbortsAndInterleavedRequests) {
    SequenceNumberCounter seq;
    ChunkFields a;
    a.requestId = 1;
    ChunkFields b = a;
    b.requestId = 2;
    const Bytes bodyA = pattern(10000), bodyB = pattern(9000);
    std::vector<Bytes> chunksA, chunksB;
    // Both bodies are over 8192 bytes, so each takes two chunks. With the counter starting at 1, A
    // gets numbers 1 and 2 and B gets 3 and 4.
    ASSERT_EQ(chunkMessage(a, bodyA.data(), bodyA.size(), limits(8192), seq, chunksA), status::Good);
    ASSERT_EQ(chunkMessage(b, bodyB.data(), bodyB.size(), limits(8192), seq, chunksB), status::Good);
    // The sequence numbers follow the order sent, so send in the order they were made.
    MessageAssembler assembler(limits(8192));
    std::vector<AssembledMessage> messages;
    // A's second chunk can arrive after B has started, and A still completes on its own.
    ASSERT_EQ(reassemble({chunksA[0]}, assembler, messages), status::Good);
    ASSERT_EQ(reassemble({chunksA[1], chunksB[0]}, assembler, messages), status::Good);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0].body, bodyA);
    EXPECT_EQ(assembler.openMessages(), 1U);
    SequenceNumberCounter instead(4);  // the abort takes the place of B's final chunk
    // The abort closes B without producing a message and records its status.
    ASSERT_EQ(reassemble({abortChunk(b, instead, status::BadTimeout, "gave up")}, assembler, messages), status::Good);
    EXPECT_EQ(assembler.openMessages(), 0U);
    EXPECT_EQ(assembler.lastAbort(), status::BadTimeout);
    EXPECT_EQ(messages.size(), 1U);

    // Only so many messages may be open at once.
    MessageAssembler crowded(limits(8192));
    StatusCode last;
    for (uint32_t id = 1; id <= MessageAssembler::kMaxOpenMessages + 1; ++id) {
        ChunkFields f;
        f.requestId = id;
        // Only first chunks are fed, numbered 1, 2, 3 and so on, so the sequence check passes and
        // each one opens a new message.
        SequenceNumberCounter consecutive(id);  // the first chunk of each gets number id
        std::vector<Bytes> c;
        ASSERT_EQ(chunkMessage(f, bodyA.data(), bodyA.size(), limits(8192), consecutive, c), status::Good);
        last = reassemble({c[0]}, crowded, messages);
        if (id <= MessageAssembler::kMaxOpenMessages) {
            ASSERT_EQ(last, status::Good);
        }
    }
    // The chunk after kMaxOpenMessages open messages is refused for lack of room.
    EXPECT_EQ(last, status::BadTcpNotEnoughResources);
}

TEST(FrameReader, CutsAStreamIntoFramesWhateverTheReadSizes) {
    Bytes stream = encodeHello({});
    ChunkFields fields;
    SequenceNumberCounter seq;
    std::vector<Bytes> chunks;
    const Bytes body = pattern(20000);
    ASSERT_EQ(chunkMessage(fields, body.data(), body.size(), limits(8192), seq, chunks), status::Good);
    for (const auto& c : chunks) stream.insert(stream.end(), c.begin(), c.end());

    // Steps of one byte, a few bytes, a larger block and the whole stream all produce the same
    // frames.
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE(step);
        FrameReader reader(8192);
        std::vector<Bytes> frames;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            const std::size_t n = std::min(step, stream.size() - i);
            // The reader always asks for at least one more byte while the stream is unfinished.
            EXPECT_GE(reader.bytesNeeded(), 1U);
            reader.feed(stream.data() + i, n);
            Bytes frame;
            while (reader.next(frame)) frames.push_back(frame);
        }
        EXPECT_EQ(reader.error(), status::Good);
        ASSERT_EQ(frames.size(), 1 + chunks.size());
        EXPECT_EQ(frames[0], encodeHello({}));
        EXPECT_EQ(frames.back(), chunks.back());
        EXPECT_EQ(reader.buffered(), 0U);
    }

    FrameReader strict(8192);
    const Bytes oversized = bytesOf({'M', 'S', 'G', 'F', 0, 0, 1, 0});
    strict.feed(oversized.data(), oversized.size());
    Bytes frame;
    // The declared size is over the reader's 8192 limit. The reader fails at once and drops what
    // it buffered instead of waiting for the rest.
    EXPECT_FALSE(strict.next(frame));
    EXPECT_EQ(strict.error(), status::BadTcpMessageTooLarge);
    EXPECT_EQ(strict.buffered(), 0U);
}

TEST(SecureChannelChunks, MalformedChunksFailCleanly) {
    ChunkFields fields;
    fields.type = MessageType::OpenSecureChannel;
    SequenceNumberCounter seq;
    std::vector<Bytes> chunks;
    const Bytes body = pattern(50);
    ASSERT_EQ(chunkMessage(fields, body.data(), body.size(), limits(8192), seq, chunks), status::Good);
    const Bytes& opn = chunks[0];
    Chunk chunk;
    // Every prefix under 28 bytes of an open-channel chunk must fail to parse.
    for (std::size_t n = 0; n < 28; ++n) EXPECT_TRUE(parseChunk(opn.data(), n, chunk).isBad()) << n;

    fields.asymmetric.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    ASSERT_EQ(chunkMessage(fields, body.data(), body.size(), limits(8192), seq, chunks), status::Good);
    // A chunk asking for a policy other than None is rejected when parsed.
    EXPECT_EQ(parseChunk(chunks[0].data(), chunks[0].size(), chunk), status::BadSecurityPolicyRejected);
    const Bytes hello = encodeHello({});
    EXPECT_EQ(parseChunk(hello.data(), hello.size(), chunk), status::BadTcpMessageTypeInvalid);

    // The fixed seed makes the random cases the same on every run.
    std::mt19937 rng(62541);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = chunks[0];
        // The new length runs from zero up to seven bytes past the chunk, so both cut and
        // zero-padded frames are tried.
        bytes.resize(rng() % (bytes.size() + 8));
        for (int i = 0; i < 3 && !bytes.empty(); ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        FrameReader reader(8192);
        reader.feed(bytes.data(), bytes.size());
        Bytes frame;
        MessageAssembler assembler(limits(8192, 1000, 2));
        while (reader.next(frame)) {
            // Results are ignored. The check is that malformed input only fails, with no crash or
            // read past the end.
            if (parseChunk(frame.data(), frame.size(), chunk).isGood()) {
                std::optional<AssembledMessage> out;
                (void)assembler.add(chunk, out);
            }
        }
    }
}

}  // namespace
}  // namespace opcua::tcp
