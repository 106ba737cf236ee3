#pragma once

// UA TCP connection protocol (IEC 62541-6 clause 7.1): message headers, the Hello, Acknowledge,
// Error and ReverseHello bodies, and the negotiation of buffer sizes. Pure code on bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "opcua/statuscode.h"

namespace opcua::tcp {

enum class MessageType : uint8_t {
    Hello,               ///< "HEL"
    Acknowledge,         ///< "ACK"
    Error,               ///< "ERR"
    ReverseHello,        ///< "RHE"
    OpenSecureChannel,   ///< "OPN"
    Message,             ///< "MSG"
    CloseSecureChannel,  ///< "CLO"
};

/// The fourth byte of a header: the final chunk, an intermediate one, or an abort.
enum class ChunkType : uint8_t { Final = 'F', Intermediate = 'C', Abort = 'A' };

/// The three letters of a message type ("MSG").
const char* messageTypeName(MessageType type) noexcept;
/// True for OPN, MSG and CLO, which travel in secure-channel chunks.
constexpr bool isSecureChannelMessage(MessageType t) noexcept {
    return t == MessageType::OpenSecureChannel || t == MessageType::Message || t == MessageType::CloseSecureChannel;
}

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr uint32_t kProtocolVersion = 0;
/// The smallest chunk size a peer may offer.
inline constexpr uint32_t kMinBufferSize = 8192;
/// Longest EndpointUrl in a Hello and longest Reason in an Error.
inline constexpr std::size_t kMaxUrlLength = 4096;
inline constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* kTransportProfileBinary =
    "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

/// The eight bytes that begin every chunk: type, chunk type and the chunk's whole size.
struct MessageHeader {
    MessageType type = MessageType::Hello;
    ChunkType chunkType = ChunkType::Final;
    uint32_t size = 0;
};

/// Parses a header; BadTcpMessageTypeInvalid for an unknown type or a chunk type that the
/// message type does not allow, BadTcpMessageTooLarge for sizes over `maxSize`,
/// BadDecodingError for sizes too small to hold the header.
StatusCode parseHeader(const uint8_t* data, std::size_t size, uint32_t maxSize, MessageHeader& out) noexcept;
void writeHeader(std::vector<uint8_t>& out, const MessageHeader& header);

struct HelloMessage {
    uint32_t protocolVersion = kProtocolVersion;
    uint32_t receiveBufferSize = 65535;
    uint32_t sendBufferSize = 65535;
    uint32_t maxMessageSize = 0;  ///< 0: no limit
    uint32_t maxChunkCount = 0;   ///< 0: no limit
    std::string endpointUrl;
};

struct AcknowledgeMessage {
    uint32_t protocolVersion = kProtocolVersion;
    uint32_t receiveBufferSize = 65535;
    uint32_t sendBufferSize = 65535;
    uint32_t maxMessageSize = 0;
    uint32_t maxChunkCount = 0;
};

struct ErrorMessage {
    StatusCode error;
    std::string reason;
};

struct ReverseHelloMessage {
    std::string serverUri;
    std::string endpointUrl;
};

/// Whole frames, header included.
std::vector<uint8_t> encodeHello(const HelloMessage& m);
std::vector<uint8_t> encodeAcknowledge(const AcknowledgeMessage& m);
std::vector<uint8_t> encodeError(const ErrorMessage& m);
std::vector<uint8_t> encodeReverseHello(const ReverseHelloMessage& m);

/// Decode whole frames, header included; BadDecodingError for malformed bodies,
/// BadTcpEndpointUrlInvalid for an over-long endpoint URL.
StatusCode decodeHello(const uint8_t* frame, std::size_t size, HelloMessage& out) noexcept;
StatusCode decodeAcknowledge(const uint8_t* frame, std::size_t size, AcknowledgeMessage& out) noexcept;
StatusCode decodeError(const uint8_t* frame, std::size_t size, ErrorMessage& out) noexcept;
StatusCode decodeReverseHello(const uint8_t* frame, std::size_t size, ReverseHelloMessage& out) noexcept;

/// What one side accepts: chunk sizes, whole message size and chunk count (0: no limit).
struct ConnectionConfig {
    uint32_t receiveBufferSize = 65535;
    uint32_t sendBufferSize = 65535;
    uint32_t maxMessageSize = 16U << 20;
    uint32_t maxChunkCount = 512;
};

/// The limits that hold on a connection once Hello and Acknowledge have been exchanged, as seen
/// from one side. Sizes of 0 mean no limit.
struct ConnectionLimits {
    uint32_t receiveBufferSize = kMinBufferSize;  ///< largest chunk we accept
    uint32_t sendBufferSize = kMinBufferSize;     ///< largest chunk we send
    uint32_t maxReceiveMessageSize = 0;
    uint32_t maxReceiveChunkCount = 0;
    uint32_t maxSendMessageSize = 0;
    uint32_t maxSendChunkCount = 0;
};

/// The server's answer to a Hello: chunk sizes no larger than either side allows, our own message
/// limits for what we receive, the client's for what we send. A client buffer under 8192 bytes
/// gives BadConnectionRejected. Version 0 is the only protocol version and is always answered.
StatusCode negotiateAsServer(const HelloMessage& hello, const ConnectionConfig& own, AcknowledgeMessage& ack,
                             ConnectionLimits& limits) noexcept;
/// The client's limits from its Hello and the server's Acknowledge; a bad status when the
/// Acknowledge offers more than the Hello allowed or less than the minimum.
StatusCode negotiateAsClient(const HelloMessage& hello, const AcknowledgeMessage& ack,
                             ConnectionLimits& limits) noexcept;

}  // namespace opcua::tcp
