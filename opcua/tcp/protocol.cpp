/*
 * Encodes and decodes the four connection-protocol messages and the eight-byte header, and turns a
 * Hello and an Acknowledge into ConnectionLimits. Each encoder goes through frame, which writes a
 * header with a placeholder size and patches it afterwards. Each decoder goes through body, which
 * checks the header's type and exact size, runs the field reader and requires it to consume every
 * byte. The two negotiate functions swap send and receive, since one side's send size is the
 * other's receive size.
 */
#include "opcua/tcp/protocol.h"

#include <algorithm>
#include <cstring>

#include "opcua/encoding.h"

namespace opcua::tcp {

namespace {

struct TypeCode {
    MessageType type;
    // Four chars hold the three letters and the terminating null; only three are compared or
    // written.
    char code[4];
};
// Shared by messageTypeName and parseHeader, with one entry per MessageType.
constexpr TypeCode kTypeCodes[] = {
    {MessageType::Hello, "HEL"},
    {MessageType::Acknowledge, "ACK"},
    {MessageType::Error, "ERR"},
    {MessageType::ReverseHello, "RHE"},
    {MessageType::OpenSecureChannel, "OPN"},
    {MessageType::Message, "MSG"},
    {MessageType::CloseSecureChannel, "CLO"},
};

// Writes the header with a placeholder size, the body with `writeBody`, then the size.
template <typename F>
std::vector<uint8_t> frame(MessageType type, F&& writeBody) {
    std::vector<uint8_t> out;
    writeHeader(out, {type, ChunkType::Final, 0});
    Encoder e(out);
    writeBody(e);
    e.patchUInt32(4, static_cast<uint32_t>(out.size()));
    return out;
}

void writeString(Encoder& e, const std::string& s) {
    e.encode(s);
}

// Decodes the body of a whole frame of the given type, mapping failures to status codes.
template <typename F>
StatusCode body(const uint8_t* data, std::size_t size, MessageType type, F&& readBody) noexcept {
    MessageHeader h;
    // maxSize 0 skips the size cap; the exact-size check below bounds the frame instead.
    StatusCode st = parseHeader(data, size, 0, h);
    if (st.isBad()) return st;
    if (h.type != type || h.size != size) return status::BadDecodingError;
    try {
        Decoder d(data + kHeaderSize, size - kHeaderSize);
        st = readBody(d);
        if (st.isGood() && !d.atEnd()) st = status::BadDecodingError;
        return st;
    } catch (const BadStatus& e) {
        // Decoder limit overruns are reported as malformed frames; other decoding codes pass
        // through unchanged.
        return e.code() == status::BadEncodingLimitsExceeded ? status::BadDecodingError : e.code();
    } catch (const std::bad_alloc&) {
        return status::BadTcpNotEnoughResources;
    }
}

// Hello and Acknowledge begin with the same five fields.
template <typename M>
void writeSizes(Encoder& e, const M& m) {
    // readSizes reads these fields in the same order, so both must change together.
    e.writeUInt32(m.protocolVersion);
    e.writeUInt32(m.receiveBufferSize);
    e.writeUInt32(m.sendBufferSize);
    e.writeUInt32(m.maxMessageSize);
    e.writeUInt32(m.maxChunkCount);
}

template <typename M>
void readSizes(Decoder& d, M& m) {
    m.protocolVersion = d.readUInt32();
    m.receiveBufferSize = d.readUInt32();
    m.sendBufferSize = d.readUInt32();
    m.maxMessageSize = d.readUInt32();
    m.maxChunkCount = d.readUInt32();
}

bool readUrl(Decoder& d, std::string& out) {
    // The string is stored before its length is tested, so on false `out` still holds the
    // over-long value; each caller picks its own error code.
    d.decode(out);
    return out.size() <= kMaxUrlLength;
}

}  // namespace

const char* messageTypeName(MessageType type) noexcept {
    for (const auto& t : kTypeCodes)
        if (t.type == type) return t.code;
    return "???";
}

StatusCode parseHeader(const uint8_t* data, std::size_t size, uint32_t maxSize, MessageHeader& out) noexcept {
    if (size < kHeaderSize) return status::BadDecodingError;
    const TypeCode* found = nullptr;
    for (const auto& t : kTypeCodes)
        if (std::memcmp(t.code, data, 3) == 0) found = &t;
    if (found == nullptr) return status::BadTcpMessageTypeInvalid;
    const auto chunk = static_cast<ChunkType>(data[3]);
    const bool secure = isSecureChannelMessage(found->type);
    // HEL, ACK, ERR and RHE allow only 'F'; OPN, MSG and CLO also allow 'C' and 'A'. So "MSGC"
    // passes and "HELC" gives BadTcpMessageTypeInvalid.
    if (chunk != ChunkType::Final && !(secure && (chunk == ChunkType::Intermediate || chunk == ChunkType::Abort)))
        return status::BadTcpMessageTypeInvalid;
    // Little-endian: the bytes 10 00 00 00 give 16.
    const uint32_t length =
        uint32_t{data[4]} | uint32_t{data[5]} << 8 | uint32_t{data[6]} << 16 | uint32_t{data[7]} << 24;
    if (length < kHeaderSize) return status::BadDecodingError;
    if (maxSize != 0 && length > maxSize) return status::BadTcpMessageTooLarge;
    out = {found->type, chunk, length};
    return status::Good;
}

void writeHeader(std::vector<uint8_t>& out, const MessageHeader& header) {
    const char* code = messageTypeName(header.type);
    out.insert(out.end(), code, code + 3);
    out.push_back(static_cast<uint8_t>(header.chunkType));
    Encoder(out).writeUInt32(header.size);
}

std::vector<uint8_t> encodeHello(const HelloMessage& m) {
    return frame(MessageType::Hello, [&](Encoder& e) {
        writeSizes(e, m);
        writeString(e, m.endpointUrl);
    });
}

std::vector<uint8_t> encodeAcknowledge(const AcknowledgeMessage& m) {
    return frame(MessageType::Acknowledge, [&](Encoder& e) { writeSizes(e, m); });
}

std::vector<uint8_t> encodeError(const ErrorMessage& m) {
    return frame(MessageType::Error, [&](Encoder& e) {
        e.writeUInt32(m.error.get());
        // The reason is cut to kMaxUrlLength bytes so it passes the length check that decodeError
        // applies.
        writeString(e, m.reason.size() > kMaxUrlLength ? m.reason.substr(0, kMaxUrlLength) : m.reason);
    });
}

std::vector<uint8_t> encodeReverseHello(const ReverseHelloMessage& m) {
    return frame(MessageType::ReverseHello, [&](Encoder& e) {
        writeString(e, m.serverUri);
        writeString(e, m.endpointUrl);
    });
}

StatusCode decodeHello(const uint8_t* data, std::size_t size, HelloMessage& out) noexcept {
    return body(data, size, MessageType::Hello, [&](Decoder& d) -> StatusCode {
        readSizes(d, out);
        return readUrl(d, out.endpointUrl) ? status::Good : status::BadTcpEndpointUrlInvalid;
    });
}

StatusCode decodeAcknowledge(const uint8_t* data, std::size_t size, AcknowledgeMessage& out) noexcept {
    return body(data, size, MessageType::Acknowledge, [&](Decoder& d) -> StatusCode {
        readSizes(d, out);
        return status::Good;
    });
}

StatusCode decodeError(const uint8_t* data, std::size_t size, ErrorMessage& out) noexcept {
    return body(data, size, MessageType::Error, [&](Decoder& d) -> StatusCode {
        out.error = d.readUInt32();
        // An over-long reason counts as a malformed frame here, while an over-long endpoint URL
        // gets BadTcpEndpointUrlInvalid.
        return readUrl(d, out.reason) ? status::Good : status::BadDecodingError;
    });
}

StatusCode decodeReverseHello(const uint8_t* data, std::size_t size, ReverseHelloMessage& out) noexcept {
    return body(data, size, MessageType::ReverseHello, [&](Decoder& d) -> StatusCode {
        if (!readUrl(d, out.serverUri)) return status::BadDecodingError;
        return readUrl(d, out.endpointUrl) ? status::Good : status::BadTcpEndpointUrlInvalid;
    });
}

StatusCode negotiateAsServer(const HelloMessage& hello, const ConnectionConfig& own, AcknowledgeMessage& ack,
                             ConnectionLimits& limits) noexcept {
    // Only the client's buffer sizes are checked; its protocol version is not looked at.
    if (hello.receiveBufferSize < kMinBufferSize || hello.sendBufferSize < kMinBufferSize)
        return status::BadConnectionRejected;
    ack.protocolVersion = kProtocolVersion;
    // Our receive chunk is the smaller of our receive size and the client's send size, never under
    // 8192. An own size of 65535 against a client size of 16384 gives 16384; an own size of 4096
    // gives 8192.
    ack.receiveBufferSize = std::max(kMinBufferSize, std::min(own.receiveBufferSize, hello.sendBufferSize));
    ack.sendBufferSize = std::max(kMinBufferSize, std::min(own.sendBufferSize, hello.receiveBufferSize));
    // The Acknowledge states our own message limits, which also bound what we receive; the
    // client's Hello limits bound what we send.
    ack.maxMessageSize = own.maxMessageSize;
    ack.maxChunkCount = own.maxChunkCount;
    limits.receiveBufferSize = ack.receiveBufferSize;
    limits.sendBufferSize = ack.sendBufferSize;
    limits.maxReceiveMessageSize = own.maxMessageSize;
    limits.maxReceiveChunkCount = own.maxChunkCount;
    limits.maxSendMessageSize = hello.maxMessageSize;
    limits.maxSendChunkCount = hello.maxChunkCount;
    return status::Good;
}

StatusCode negotiateAsClient(const HelloMessage& hello, const AcknowledgeMessage& ack,
                             ConnectionLimits& limits) noexcept {
    // The server may lower the sizes the Hello offered but may not raise them or go under 8192.
    // Its receive size is checked against our send size, and its send size against our receive
    // size.
    if (ack.receiveBufferSize < kMinBufferSize || ack.sendBufferSize < kMinBufferSize ||
        ack.receiveBufferSize > hello.sendBufferSize || ack.sendBufferSize > hello.receiveBufferSize)
        return status::BadConnectionRejected;
    // Swapped: the server's send chunk is the largest we receive, and its receive chunk is the
    // largest we send.
    limits.receiveBufferSize = ack.sendBufferSize;
    limits.sendBufferSize = ack.receiveBufferSize;
    limits.maxReceiveMessageSize = hello.maxMessageSize;
    limits.maxReceiveChunkCount = hello.maxChunkCount;
    limits.maxSendMessageSize = ack.maxMessageSize;
    limits.maxSendChunkCount = ack.maxChunkCount;
    return status::Good;
}

}  // namespace opcua::tcp
