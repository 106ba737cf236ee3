#pragma once

// Secure conversation chunks (IEC 62541-6 clause 6.7): the OPN, MSG and CLO chunk layouts with
// security policy None, sequence numbers, and splitting an encoded message into chunks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/statuscode.h"
#include "opcua/tcp/protocol.h"
#include "opcua/types.h"

namespace opcua::tcp {

/// The security header of OPN chunks. With policy None both certificates are null.
struct AsymmetricSecurityHeader {
    std::string securityPolicyUri = kSecurityPolicyNone;
    ByteString senderCertificate;
    ByteString receiverCertificateThumbprint;
};

/// One parsed OPN, MSG or CLO chunk; `body` points into the parsed frame.
struct Chunk {
    MessageHeader header;
    uint32_t secureChannelId = 0;
    AsymmetricSecurityHeader asymmetric;  ///< OPN only
    uint32_t tokenId = 0;                 ///< MSG and CLO only
    uint32_t sequenceNumber = 0;
    uint32_t requestId = 0;
    const uint8_t* body = nullptr;
    std::size_t bodySize = 0;
};

/// Parses a whole chunk, header included. BadTcpMessageTypeInvalid for HEL, ACK, ERR and RHE;
/// BadDecodingError when the header's size differs from `size` or the security headers are
/// cut short; BadSecurityPolicyRejected for an OPN with another policy than None.
StatusCode parseChunk(const uint8_t* frame, std::size_t size, Chunk& out) noexcept;

/// Hands out the sequence numbers of the chunks one side sends; after 4294966271 they wrap
/// to 1 (IEC 62541-6 clause 6.7.2.4).
class SequenceNumberCounter {
public:
    static constexpr uint32_t kWrapAfter = 4294966271U;
    explicit SequenceNumberCounter(uint32_t first = 1) noexcept : next_(first) {}
    uint32_t next() noexcept;

private:
    uint32_t next_;
};

/// True when `next` may follow `previous`: one more, or a wrap to a number below 1024.
bool isNextSequenceNumber(uint32_t previous, uint32_t next) noexcept;

/// What every chunk of one message carries besides its part of the body.
struct ChunkFields {
    MessageType type = MessageType::Message;
    uint32_t secureChannelId = 0;
    AsymmetricSecurityHeader asymmetric;  ///< OPN only
    uint32_t tokenId = 0;                 ///< MSG and CLO only
    uint32_t requestId = 0;
};

/// Splits an encoded message body into chunks no larger than limits.sendBufferSize, each with its
/// own sequence number, the last one final. Gives `tooLarge` (BadRequestTooLarge for a client,
/// BadResponseTooLarge for a server) and no chunks when the body or the chunk count exceeds
/// the peer's limits.
StatusCode chunkMessage(const ChunkFields& fields, const uint8_t* body, std::size_t size,
                        const ConnectionLimits& limits, SequenceNumberCounter& sequence,
                        std::vector<std::vector<uint8_t>>& chunks, StatusCode tooLarge = status::BadResponseTooLarge);

/// Bytes of a MSG or CLO chunk before its body: header, channel id, token id, sequence header.
inline constexpr std::size_t kSymmetricPrefixSize = kHeaderSize + 4 + 4 + 8;

/// Writes the kSymmetricPrefixSize bytes that begin a MSG or CLO chunk of `chunkSize` bytes in
/// all (its body follows them, wherever it lies).
void writeSymmetricPrefix(uint8_t* at, const ChunkFields& fields, ChunkType chunkType, uint32_t chunkSize,
                          uint32_t sequenceNumber) noexcept;

/// Makes `buffer` one final MSG or CLO chunk in place: its first kSymmetricPrefixSize bytes
/// are room for the prefix, the rest is the encoded message body. False, the buffer left as it
/// is, when the body needs more than one chunk or exceeds the peer's limits: chunkMessage then
/// splits it or says why not. Spares a message that fits one chunk the copy into it.
bool frameSingleChunk(const ChunkFields& fields, const ConnectionLimits& limits, SequenceNumberCounter& sequence,
                      std::vector<uint8_t>& buffer);

/// An abort chunk ("A") ending a message that was partly sent: the error code and a reason.
std::vector<uint8_t> abortChunk(const ChunkFields& fields, SequenceNumberCounter& sequence, StatusCode error,
                                const std::string& reason);

}  // namespace opcua::tcp
