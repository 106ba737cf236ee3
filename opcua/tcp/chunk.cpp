/*
 * Builds and parses the secure-conversation chunks OPN, MSG and CLO under security policy None.
 * parseChunk checks the header, then reads the channel id, the security header (asymmetric for
 * OPN, a token id otherwise) and the sequence header, and leaves the body pointing into the
 * caller's frame. chunkMessage and abortChunk assemble chunks through makeChunk, while
 * frameSingleChunk writes the fixed 24-byte MSG/CLO prefix in place. Each builder takes one number
 * per chunk from the caller's SequenceNumberCounter, so all chunks one side sends must share one
 * counter to stay consecutive.
 */
#include "opcua/tcp/chunk.h"

#include <algorithm>

#include "opcua/encoding.h"

namespace opcua::tcp {

namespace {

// Bytes before the body: header, channel id, the security header, the sequence header.
std::size_t prefixSize(const ChunkFields& f) {
    // The 8-byte header, the 4-byte channel id and the 8-byte sequence header (sequence number and
    // request id). chunkMessage sizes chunk bodies from this, so it must match what makeChunk
    // writes byte for byte. An OPN adds three length-prefixed fields; with the 47-character None
    // URI and empty certificates that is 20 + 51 + 4 + 4 = 79.
    std::size_t n = kHeaderSize + 4 + 8;
    if (f.type == MessageType::OpenSecureChannel) {
        n += 4 + f.asymmetric.securityPolicyUri.size() + 4 + f.asymmetric.senderCertificate.size() + 4 +
             f.asymmetric.receiverCertificateThumbprint.size();
    } else {
        n += 4;
    }
    return n;
}

std::vector<uint8_t> makeChunk(const ChunkFields& f, ChunkType chunkType, uint32_t sequenceNumber, const uint8_t* body,
                               std::size_t size) {
    std::vector<uint8_t> out;
    out.reserve(prefixSize(f) + size);
    writeHeader(out, {f.type, chunkType, 0});
    Encoder e(out);
    e.writeUInt32(f.secureChannelId);
    if (f.type == MessageType::OpenSecureChannel) {
        e.encode(f.asymmetric.securityPolicyUri);
        e.encode(f.asymmetric.senderCertificate);
        e.encode(f.asymmetric.receiverCertificateThumbprint);
    } else {
        e.writeUInt32(f.tokenId);
    }
    e.writeUInt32(sequenceNumber);
    e.writeUInt32(f.requestId);
    e.writeBytes(body, size);
    // Offset 4 follows the three letters and the chunk-type byte; the size counts the whole chunk,
    // header included.
    e.patchUInt32(4, static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace

StatusCode parseChunk(const uint8_t* frame, std::size_t size, Chunk& out) noexcept {
    StatusCode st = parseHeader(frame, size, 0, out.header);
    if (st.isBad()) return st;
    if (!isSecureChannelMessage(out.header.type)) return status::BadTcpMessageTypeInvalid;
    // The header's size must equal the frame length exactly; parseHeader was given maxSize 0, so
    // no size cap applies here.
    if (out.header.size != size) return status::BadDecodingError;
    try {
        // Certificates are no use with policy None; keep what they may take small.
        DecodeLimits limits;
        limits.maxStringLength = 1U << 16;
        Decoder d(frame + kHeaderSize, size - kHeaderSize, limits);
        out.secureChannelId = d.readUInt32();
        if (out.header.type == MessageType::OpenSecureChannel) {
            d.decode(out.asymmetric.securityPolicyUri);
            d.decode(out.asymmetric.senderCertificate);
            d.decode(out.asymmetric.receiverCertificateThumbprint);
            // Checked only after all three fields decode, so a cut-short header gives
            // BadDecodingError rather than a policy rejection.
            if (out.asymmetric.securityPolicyUri != kSecurityPolicyNone) return status::BadSecurityPolicyRejected;
        } else {
            out.tokenId = d.readUInt32();
        }
        out.sequenceNumber = d.readUInt32();
        out.requestId = d.readUInt32();
        out.bodySize = d.remaining();
        // The body is everything after the sequence header and is not copied: it is valid only
        // while the frame's bytes are.
        out.body = frame + (size - out.bodySize);
        return status::Good;
    } catch (const BadStatus&) {
        return status::BadDecodingError;
    } catch (const std::bad_alloc&) {
        return status::BadTcpNotEnoughResources;
    }
}

uint32_t SequenceNumberCounter::next() noexcept {
    const uint32_t n = next_;
    next_ = n >= kWrapAfter ? 1 : n + 1;
    return n;
}

bool isNextSequenceNumber(uint32_t previous, uint32_t next) noexcept {
    // After a number at or past kWrapAfter, any value below 1024 is accepted; otherwise previous +
    // 1 cannot overflow, because previous is below kWrapAfter.
    if (previous >= SequenceNumberCounter::kWrapAfter) return next < 1024;
    return next == previous + 1;
}

StatusCode chunkMessage(const ChunkFields& fields, const uint8_t* body, std::size_t size,
                        const ConnectionLimits& limits, SequenceNumberCounter& sequence,
                        std::vector<std::vector<uint8_t>>& chunks, StatusCode tooLarge) {
    chunks.clear();
    const std::size_t prefix = prefixSize(fields);
    // A send buffer no larger than the prefix leaves no room for any body byte.
    if (limits.sendBufferSize <= prefix) return status::BadTcpInternalError;
    const std::size_t perChunk = limits.sendBufferSize - prefix;
    // Rounds up, and yields at least one chunk, so an empty body still gets one final chunk. With
    // sendBufferSize 8192 a MSG leaves 8168 bytes per chunk, and a 20000-byte body gives chunks of
    // 8168, 8168 and 3664.
    const std::size_t count = std::max<std::size_t>(1, (size + perChunk - 1) / perChunk);
    // Limits are checked before any chunk is built, so a refusal uses no sequence numbers and
    // leaves chunks empty.
    if ((limits.maxSendMessageSize != 0 && size > limits.maxSendMessageSize) ||
        (limits.maxSendChunkCount != 0 && count > limits.maxSendChunkCount))
        return tooLarge;
    chunks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * perChunk;
        const std::size_t n = std::min(perChunk, size - offset);
        chunks.push_back(makeChunk(fields, i + 1 == count ? ChunkType::Final : ChunkType::Intermediate, sequence.next(),
                                   body + offset, n));
    }
    return status::Good;
}

void writeSymmetricPrefix(uint8_t* at, const ChunkFields& fields, ChunkType chunkType, uint32_t chunkSize,
                          uint32_t sequenceNumber) noexcept {
    const auto put = [&at](uint32_t v) {
        for (int i = 0; i < 4; ++i) *at++ = static_cast<uint8_t>(v >> (8 * i));
    };
    const char* code = messageTypeName(fields.type);
    at = std::copy(code, code + 3, at);
    *at++ = static_cast<uint8_t>(chunkType);
    put(chunkSize);
    put(fields.secureChannelId);
    put(fields.tokenId);
    put(sequenceNumber);
    put(fields.requestId);
}

bool frameSingleChunk(const ChunkFields& fields, const ConnectionLimits& limits, SequenceNumberCounter& sequence,
                      std::vector<uint8_t>& buffer) {
    // OPN is refused because its asymmetric header does not fit the fixed 24-byte prefix.
    if (fields.type == MessageType::OpenSecureChannel || buffer.size() < kSymmetricPrefixSize) return false;
    const std::size_t size = buffer.size() - kSymmetricPrefixSize;
    // Every false return comes before sequence.next(), so a refused buffer consumes no sequence
    // number.
    if (limits.sendBufferSize < buffer.size() || (limits.maxSendMessageSize != 0 && size > limits.maxSendMessageSize))
        return false;
    writeSymmetricPrefix(buffer.data(), fields, ChunkType::Final, static_cast<uint32_t>(buffer.size()),
                         sequence.next());
    return true;
}

std::vector<uint8_t> abortChunk(const ChunkFields& fields, SequenceNumberCounter& sequence, StatusCode error,
                                const std::string& reason) {
    std::vector<uint8_t> payload;
    Encoder e(payload);
    e.writeUInt32(error.get());
    // The payload is the status code followed by the reason, cut to kMaxUrlLength (4096) bytes.
    e.encode(reason.size() > kMaxUrlLength ? reason.substr(0, kMaxUrlLength) : reason);
    return makeChunk(fields, ChunkType::Abort, sequence.next(), payload.data(), payload.size());
}

}  // namespace opcua::tcp
