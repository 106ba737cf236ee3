#include "opcua/server_channel.h"

#include <algorithm>
#include <new>
#include <utility>

#include "opcua/server_admission.h"
#include "opcua/server_connection.h"
#include "opcua/server_impl.h"
#include "opcua/services/service_context.h"

namespace opcua {

namespace {

constexpr uint32_t kMinTokenLifetimeMs = 1000;

tcp::ConnectionConfig ownConfig(const ServerConfig::Limits& limits) {
    tcp::ConnectionConfig c;
    c.receiveBufferSize = limits.receiveBufferSize;
    c.sendBufferSize = limits.sendBufferSize;
    c.maxMessageSize = limits.maxMessageSize;
    c.maxChunkCount = limits.maxChunkCount;
    return c;
}

// Decoded, a message may take at most this multiple of its size (plus a little), and never
// more than the cap: an array of one-byte elements that each decode to a hundred bytes would
// otherwise let a single request take gigabytes.
constexpr std::size_t kDecodedPerWireByte = 16;
constexpr std::size_t kDecodedSlack = 1U << 20;
constexpr std::size_t kDecodedCap = 128U << 20;
// No sane request header is longer than this: a message that shows none within it is refused.
constexpr std::size_t kMaxHeadSize = 64U << 10;

// What one connection's unfinished message may take of the budget for unfinished messages.
std::size_t connectionShare(const ServerConfig::Limits& limits) {
    return std::min(limits.maxUnfinishedMessageBytes, limits.maxUnfinishedMessageBytesPerConnection);
}

DecodeLimits decodeLimits(const ServerConfig::Limits& limits, std::size_t messageSize) {
    DecodeLimits d;
    d.maxStringLength = limits.maxMessageSize;
    d.maxDecodedBytes = std::min(kDecodedCap, messageSize * kDecodedPerWireByte + kDecodedSlack);
    return d;
}

// What every request begins with: its encoding id and request header, and the service they name.
struct RequestHead {
    RequestHeader header;
    std::size_t size = 0;                   ///< the bytes the encoding id and the header take
    const TypeDescriptor* type = nullptr;   ///< null for an encoding id of no known type
    const ServiceEntry* service = nullptr;  ///< null when the server offers no service for it
};

bool decodeHead(const uint8_t* body, std::size_t size, RequestHead& head) {
    try {
        Decoder decoder(body, size, decodeLimits({}, 0));
        NodeId encodingId;
        decoder.decode(encodingId);
        decoder.decode(head.header);
        head.size = size - decoder.remaining();
        head.type = findDataTypeByEncodingId(encodingId);
        head.service = head.type ? findService(head.type->binaryEncodingId) : nullptr;
        return true;
    } catch (const BadStatus&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

ServerChannel::ServerChannel(ServerConnection& connection)
    : connection_(connection), chunkTimer_(connection.server().io) {}

ServerChannel::~ServerChannel() {
    dropPartial();
    releaseKeptBuffer();
}

void ServerChannel::fail(StatusCode error, const std::string& reason) {
    dropPartial();
    releaseKeptBuffer();
    connection_.send(tcp::encodeError({error, reason}));
    connection_.closeAfterSend();
}

void ServerChannel::rejectChunkSize(uint32_t size) {
    fail(size < tcp::kHeaderSize ? status::BadTcpMessageTypeInvalid : status::BadTcpMessageTooLarge,
         "chunk size " + std::to_string(size) + " outside the negotiated limits");
}

void ServerChannel::onClosed() {
    dropPartial();
    releaseKeptBuffer();
    connection_.server().detachChannel(this);
}

bool ServerChannel::tokenExpired(Clock::time_point now) const noexcept {
    return channelId_ != 0 && now > tokenExpiry_;
}

void ServerChannel::onChunk(const uint8_t* frame, std::size_t size) {
    tcp::MessageHeader header;
    const uint32_t max = helloReceived_ ? limits_.receiveBufferSize : tcp::kMinBufferSize;
    if (const StatusCode sc = tcp::parseHeader(frame, size, max, header); sc.isBad())
        return fail(sc, "malformed message header");
    if (!helloReceived_) {
        if (header.type != tcp::MessageType::Hello) return fail(status::BadTcpMessageTypeInvalid, "expected Hello");
        return onHello(frame, size);
    }
    if (!tcp::isSecureChannelMessage(header.type))
        return fail(status::BadTcpMessageTypeInvalid, "unexpected message type");
    onSecureChunk(frame, size);
}

void ServerChannel::onHello(const uint8_t* frame, std::size_t size) {
    tcp::HelloMessage hello;
    if (const StatusCode sc = tcp::decodeHello(frame, size, hello); sc.isBad()) return fail(sc, "malformed Hello");
    tcp::AcknowledgeMessage ack;
    if (const StatusCode sc =
            tcp::negotiateAsServer(hello, ownConfig(connection_.server().config.limits()), ack, limits_);
        sc.isBad())
        return fail(sc, "buffer sizes refused");
    helloReceived_ = true;
    endpointUrl_ = hello.endpointUrl;
    const uint32_t ownMax = connection_.server().config.limits().maxMessageSize;
    connection_.setLimits(limits_.receiveBufferSize,
                          limits_.maxSendMessageSize != 0 ? std::min(limits_.maxSendMessageSize, ownMax) : ownMax);
    connection_.send(tcp::encodeAcknowledge(ack));
    connection_.reached(ServerConnection::Stage::Hello);
}

void ServerChannel::onSecureChunk(const uint8_t* frame, std::size_t size) {
    tcp::Chunk chunk;
    if (const StatusCode sc = tcp::parseChunk(frame, size, chunk); sc.isBad()) return fail(sc, "malformed chunk");
    const auto type = chunk.header.type;
    if (type == tcp::MessageType::OpenSecureChannel) {
        if (channelId_ != 0 && chunk.secureChannelId != channelId_)
            return fail(status::BadSecureChannelIdInvalid, "unknown secure channel");
    } else {
        if (channelId_ == 0 || chunk.secureChannelId != channelId_)
            return fail(status::BadSecureChannelIdInvalid, "unknown secure channel");
        if (chunk.tokenId == tokenId_) {
            sendTokenId_ = tokenId_;
            previousTokenId_ = 0;
        } else if (chunk.tokenId == 0 || chunk.tokenId != previousTokenId_) {
            return fail(status::BadSecureChannelTokenUnknown, "unknown security token");
        }
    }
    if (lastReceivedSequence_ && !tcp::isNextSequenceNumber(*lastReceivedSequence_, chunk.sequenceNumber))
        return fail(status::BadSequenceNumberInvalid, "sequence number out of order");
    lastReceivedSequence_ = chunk.sequenceNumber;

    if (type == tcp::MessageType::CloseSecureChannel) {
        connection_.close();
        return;
    }
    if (chunk.header.chunkType == tcp::ChunkType::Abort) return dropPartial();
    if (partialRequestId_ && (*partialRequestId_ != chunk.requestId || partialType_ != type))
        return fail(status::BadDecodingError, "chunks of two messages interleaved");
    const auto& limits = connection_.server().config.limits();
    if (partialSize_ + chunk.bodySize > limits.maxMessageSize || partialChunks_ + 1 > limits.maxChunkCount)
        return fail(status::BadRequestTooLarge, "message exceeds the negotiated limits");
    if (chunk.header.chunkType == tcp::ChunkType::Final && !partialRequestId_) {
        // A message in one chunk, the usual case, is decoded where it lies.
        if (type == tcp::MessageType::OpenSecureChannel)
            onOpen(chunk, chunk.body, chunk.bodySize);
        else
            onMessage(chunk.requestId, chunk.body, chunk.bodySize);
        return;
    }
    if (!partialRequestId_) {
        partialSince_ = connection_.server().now();
        messageDue_ = partialSince_ + std::chrono::milliseconds(limits.unfinishedMessageTimeoutMs);
    }
    partialRequestId_ = chunk.requestId;
    partialType_ = type;
    partialSize_ += chunk.bodySize;
    ++partialChunks_;
    // A channel without an activated session has nothing large to say (kept or refused, a
    // long message would only keep the server busy), and what all channels hold unfinished
    // shares one budget: peers that start messages and never end them cannot exhaust the server.
    if (partialSize_ > limits.maxMessageSizeBeforeSession && !hasActivatedSession())
        return fail(status::BadRequestTooLarge, "message too large before a session is activated");
    if (partialRefusal_.isGood() && partialSize_ > connectionShare(limits))
        return fail(status::BadTcpNotEnoughResources, "an unfinished message exceeds one connection's budget");
    if (partialRefusal_.isGood()) {
        if (!keep(chunk.body, chunk.bodySize)) {
            // No room, and none to be had from what nobody uses: the message is refused (its
            // client told so when it ends) and its channel goes on.
            if (type != tcp::MessageType::Message)
                return fail(status::BadTcpNotEnoughResources, "unfinished messages exceed the server's budget");
            refuseMessage(status::BadTcpNotEnoughResources, requestHandleOf(chunk.body, chunk.bodySize));
        } else if (type == tcp::MessageType::Message && !headChecked_ && !checkHead()) {
            return;
        }
    }
    if (chunk.header.chunkType == tcp::ChunkType::Intermediate) return expectNextChunk();
    const uint32_t requestId = chunk.requestId;
    if (partialRefusal_.isBad()) {
        const StatusCode refusal = partialRefusal_;
        const uint32_t requestHandle = partialHandle_;
        dropPartial();
        return sendServiceFault(requestId, requestHandle, refusal);
    }
    // Served from the reassembly buffer, which the channel then keeps for its next message in
    // chunks (with its share of the budget): out of the channel meanwhile, so that nothing the
    // message's service does can let it go while it is read.
    std::vector<uint8_t> body = std::move(partialBody_);
    const std::size_t charged = std::exchange(charged_, 0);
    dropPartial();
    if (type == tcp::MessageType::OpenSecureChannel)
        onOpen(chunk, body.data(), body.size());
    else
        onMessage(requestId, body.data(), body.size());
    if (connection_.isOpen() && partialBody_.capacity() == 0) {
        body.clear();
        partialBody_ = std::move(body);
        charged_ = charged;
    } else {
        connection_.server().unfinishedMessageBytes -= charged;
    }
}

bool ServerChannel::hasActivatedSession() const {
    for (const auto& [token, session] : connection_.server().sessions)
        if (session->activated && session->channel == this) return true;
    return false;
}

bool ServerChannel::keep(const uint8_t* data, std::size_t size) {
    const std::size_t needed = partialBody_.size() + size;
    if (needed > partialBody_.capacity()) {
        Server::Impl& server = connection_.server();
        const auto& limits = server.config.limits();
        const std::optional<std::size_t> room = makeUnfinishedRoom(needed);
        if (!room) return false;
        // Doubled, as a vector grows, while the connection's share and the room have it; then
        // just enough.
        const std::size_t grown =
            std::max(needed, std::min<std::size_t>(
                                 {2 * partialBody_.capacity(), limits.maxMessageSize, connectionShare(limits), *room}));
        partialBody_.reserve(grown);
        server.unfinishedMessageBytes += partialBody_.capacity() - charged_;
        charged_ = partialBody_.capacity();
    }
    partialBody_.insert(partialBody_.end(), data, data + size);
    return true;
}

std::optional<std::size_t> ServerChannel::makeUnfinishedRoom(std::size_t needed) {
    Server::Impl& server = connection_.server();
    const auto& limits = server.config.limits();
    const std::size_t budget = limits.maxUnfinishedMessageBytes;
    // The buffers connections keep between messages hold none: they go first, every one of
    // them (of this channel's own too) before any message is given up.
    for (const auto& connection : server.connections) {
        if (server.unfinishedMessageBytes - charged_ + needed <= budget) break;
        connection->releaseKeptBuffers();
    }
    // The messages under way hold the rest; who may take room from whom is admission's rule: a
    // channel carrying an activated session is its client's and keeps its message, however
    // large; only what nobody uses yet gives way (its own address's first, then the oldest
    // past the grace). An address holds at most its share, which takes at least one
    // connection's largest message.
    const auto established = server.establishedChannels();
    std::vector<detail::Claim> claims;
    std::vector<ServerChannel*> holders;
    std::size_t held = 0;
    for (const auto& connection : server.connections) {
        ServerChannel* channel = connection->channel();
        if (!channel || channel == this || channel->unfinishedHeld() == 0) continue;
        claims.push_back(
            {connection->peer(), established.count(channel) > 0, channel->partialSince_, channel->unfinishedHeld()});
        holders.push_back(channel);
        held += channel->unfinishedHeld();
    }
    // Kept buffers that stay (there was room for them) are nobody's to give.
    const std::size_t kept = server.unfinishedMessageBytes - charged_ - held;
    const detail::Table table{kept < budget ? budget - kept : 0,
                              std::max(limits.peerShare(budget), connectionShare(limits)), true};
    const PeerAddress& own = connection_.peer();
    const detail::Room room = detail::roomFor(own, claims, table, server.handshakeGrace(), server.now(), needed);
    if (!room.admitted) return std::nullopt;
    std::size_t ownHeld = 0;
    for (const auto& claim : claims) ownHeld += claim.peer == own ? claim.amount : 0;
    for (const std::size_t taken : room.takes) {
        held -= claims[taken].amount;
        ownHeld -= claims[taken].peer == own ? claims[taken].amount : 0;
        holders[taken]->fail(status::BadTcpNotEnoughResources, "unfinished message given up for a newer one");
    }
    return std::min(table.size - held, table.share - ownHeld);
}

void ServerChannel::expectNextChunk() {
    const auto& limits = connection_.server().config.limits();
    nextChunkDue_ = std::min(
        messageDue_, connection_.server().now() + std::chrono::milliseconds(limits.unfinishedMessageChunkTimeoutMs));
    if (!chunkTimerArmed_) waitNextChunk();
}

void ServerChannel::waitNextChunk() {
    chunkTimerArmed_ = true;
    chunkTimer_.expires_after(nextChunkDue_ - connection_.server().now());
    chunkTimer_.async_wait([weak = connection_.weak_from_this()](const boost::system::error_code& ec) {
        auto connection = weak.lock();
        if (ec || !connection || !connection->isOpen() || !connection->channel()) return;
        connection->channel()->onChunkTimer();
    });
}

void ServerChannel::onChunkTimer() {
    chunkTimerArmed_ = false;
    if (partialRequestId_ && !failIfMessageOverdue(connection_.server().now())) waitNextChunk();
}

bool ServerChannel::failIfMessageOverdue(Clock::time_point now) {
    if (!partialRequestId_ || now < nextChunkDue_) return false;
    // A message left unfinished holds its bytes of the budget and its channel for nothing; one
    // that trickles in holds them as long as it lasts, so the whole of it has a deadline too.
    fail(status::BadTimeout, nextChunkDue_ == messageDue_
                                 ? "an unfinished message did not end in time"
                                 : "the next chunk of an unfinished message did not come in time");
    return true;
}

bool ServerChannel::checkHead() {
    // Tried again only once twice as much has come, so that a header cut into many small chunks
    // costs about two decodes of the bytes held when it is found.
    if (partialBody_.size() < 2 * headTriedAt_) return true;
    headTriedAt_ = partialBody_.size();
    RequestHead head;
    if (!decodeHead(partialBody_.data(), partialBody_.size(), head)) {
        if (partialBody_.size() <= kMaxHeadSize) return true;
        fail(status::BadDecodingError, "no request header");
        return false;
    }
    headChecked_ = true;
    StatusCode refusal = status::Good;
    if (!head.service)
        refusal = status::BadServiceUnsupported;
    else if (head.service->needsSession)
        refusal = sessionRefusal(head.header.authenticationToken);
    if (refusal.isBad()) refuseMessage(refusal, head.header.requestHandle);
    return true;
}

void ServerChannel::refuseMessage(StatusCode refusal, uint32_t requestHandle) {
    // Nothing of it is kept, not even the room it took: what comes of it is only counted.
    dropPartial(false);
    releaseKeptBuffer();
    partialRefusal_ = refusal;
    partialHandle_ = requestHandle;
}

uint32_t ServerChannel::requestHandleOf(const uint8_t* chunkBody, std::size_t size) const {
    // The header is at the start of what is kept, or of this chunk when nothing is yet; a header
    // cut across chunks not yet kept whole leaves the fault to its request id alone.
    RequestHead head;
    const bool first = partialBody_.empty();
    if (!decodeHead(first ? chunkBody : partialBody_.data(), first ? size : partialBody_.size(), head)) return 0;
    return head.header.requestHandle;
}

void ServerChannel::dropPartial(bool forget) {
    partialBody_.clear();
    if (!forget) return;
    partialRequestId_.reset();
    partialSize_ = 0;
    partialChunks_ = 0;
    headChecked_ = false;
    headTriedAt_ = 0;
    partialRefusal_ = status::Good;
    partialHandle_ = 0;
}

std::size_t ServerChannel::releaseKeptBuffer() {
    if (!partialBody_.empty()) return 0;
    const std::size_t freed = partialBody_.capacity();
    std::vector<uint8_t>().swap(partialBody_);
    connection_.server().unfinishedMessageBytes -= charged_;
    charged_ = 0;
    return freed;
}

void ServerChannel::onOpen(const tcp::Chunk& chunk, const uint8_t* body, std::size_t size) {
    Server::Impl& server = connection_.server();
    DecodedMessage decoded = decodeMessage(body, size, decodeLimits(server.config.limits(), size));
    const auto* request = decoded.get<OpenSecureChannelRequest>();
    if (decoded.status.isBad() || !request) return fail(status::BadDecodingError, "malformed OpenSecureChannel");
    if (request->securityMode != MessageSecurityMode::None)
        return fail(status::BadSecurityModeRejected, "only security mode None is offered");
    if (request->requestType == SecurityTokenRequestType::Issue) {
        if (channelId_ != 0) return fail(status::BadInvalidState, "secure channel already open");
        channelId_ = server.nextChannelId++;
    } else if (request->requestType == SecurityTokenRequestType::Renew) {
        if (channelId_ == 0) return fail(status::BadSecureChannelIdInvalid, "renew without a channel");
        previousTokenId_ = tokenId_;
    } else {
        return fail(status::BadRequestTypeInvalid, "unknown request type");
    }
    tokenId_ = server.nextTokenId++;
    if (tokenId_ == 0) tokenId_ = server.nextTokenId++;
    if (sendTokenId_ == 0) sendTokenId_ = tokenId_;
    const uint32_t lifetime =
        std::clamp(request->requestedLifetime, kMinTokenLifetimeMs, server.config.limits().maxSecureChannelLifetimeMs);
    // The client renews at 75 % of the lifetime; a token is honoured for 25 % more (IEC 62541-4 5.5.2).
    tokenExpiry_ = server.now() + std::chrono::milliseconds(lifetime + lifetime / 4);

    OpenSecureChannelResponse response;
    response.responseHeader.timestamp = DateTime::now();
    response.responseHeader.requestHandle = request->requestHeader.requestHandle;
    response.serverProtocolVersion = 0;
    response.securityToken.channelId = channelId_;
    response.securityToken.tokenId = tokenId_;
    response.securityToken.createdAt = DateTime::now();
    response.securityToken.revisedLifetime = lifetime;
    std::vector<uint8_t> out;
    encodeMessage(response, out);
    sendChunks(tcp::MessageType::OpenSecureChannel, chunk.requestId, out.data(), out.size());
    connection_.reached(ServerConnection::Stage::SecureChannel);
}

Session* ServerChannel::activatedSession(const NodeId& authenticationToken, StatusCode& refusal) const {
    const auto& sessions = connection_.server().sessions;
    auto it = sessions.find(authenticationToken);
    refusal = it == sessions.end()          ? status::BadSessionIdInvalid
              : !it->second->activated      ? status::BadSessionNotActivated
              : it->second->channel != this ? status::BadSecureChannelIdInvalid
                                            : status::Good;
    return refusal.isGood() ? it->second.get() : nullptr;
}

StatusCode ServerChannel::sessionRefusal(const NodeId& authenticationToken) const {
    StatusCode refusal;
    activatedSession(authenticationToken, refusal);
    return refusal;
}

StatusCode ServerChannel::authorize(const ServiceEntry& service, const RequestHeader& header, ServiceContext& context) {
    if (!service.needsSession) return status::Good;
    StatusCode refusal;
    context.session = activatedSession(header.authenticationToken, refusal);
    if (context.session) context.session->touch();
    return refusal;
}

namespace {

// What a service that throws answers, whichever way it is served.
template <typename Serve>
StatusCode resultOf(Serve&& serve) noexcept {
    try {
        return serve();
    } catch (const BadStatus& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return status::BadOutOfMemory;
    } catch (...) {
        return status::BadInternalError;
    }
}

}  // namespace

void ServerChannel::onMessage(uint32_t requestId, const uint8_t* body, std::size_t size) {
    Server::Impl& server = connection_.server();
    // Every request passes authorize() on its header alone, before its body is decoded: the body of
    // a request that no session may make is never decoded. A header too large for that decode's
    // budget is admitted on the decoded request instead.
    RequestHead head;
    DecodedMessage decoded;
    const ServiceEntry* service = nullptr;
    const RequestHeader* header = nullptr;
    // Decodes the whole request (its string NodeIds borrowing their text from the message's
    // copy, a Write's or a Browse's many); false when it was answered with a fault instead.
    auto decodeAll = [&]() {
        decoded = decodeMessageBorrowing(body, size, decodeLimits(server.config.limits(), size));
        service = decoded.status.isGood() && decoded.type ? findService(decoded.type->binaryEncodingId) : nullptr;
        if (service) {
            // The decoded request's own header, not a copy: it lives as long as this call.
            header = static_cast<const RequestHeader*>(service->request->members[0].access(decoded.value.data()));
            return true;
        }
        // The request header, for a fault that the client can match to its request.
        RequestHeader found;
        if (decoded.bodyOffset == 0 || decoded.bodyOffset > size) {
            fail(status::BadDecodingError, "undecodable request");
            return false;
        }
        try {
            Decoder decoder(body + decoded.bodyOffset, size - decoded.bodyOffset);
            decoder.decode(found);
        } catch (const BadStatus&) {
            fail(status::BadDecodingError, "undecodable request");
            return false;
        }
        const StatusCode why = decoded.status.isBad() && decoded.status != status::BadServiceUnsupported
                                   ? decoded.status
                                   : status::BadServiceUnsupported;
        sendServiceFault(requestId, found.requestHandle, why);
        return false;
    };
    const bool headFirst = decodeHead(body, size, head) && head.service;
    if (headFirst) {
        service = head.service;
        header = &head.header;
    } else if (!decodeAll()) {
        return;
    }

    ServiceContext context{server, this};
    if (const StatusCode refusal = authorize(*service, *header, context); refusal.isBad())
        return sendServiceFault(requestId, header->requestHandle, refusal);
    if (headFirst) {
        if (service->serveEncoded)
            return serveEncoded(*service, context, requestId, *header, body + head.size, size - head.size);
        if (!decodeAll()) return;
    }

    context.endpointUrl = endpointUrl_;
    std::weak_ptr<ServerConnection> weak = connection_.shared_from_this();
    const uint32_t requestHandle = header->requestHandle;
    context.reply = [weak, requestId, requestHandle](const void* response, const TypeDescriptor& type) {
        auto connection = weak.lock();
        if (!connection || !connection->isOpen() || !connection->channel()) return;
        auto* responseHeader = static_cast<ResponseHeader*>(type.members[0].access(const_cast<void*>(response)));
        responseHeader->requestHandle = requestHandle;
        // A failed service answers with a ServiceFault (IEC 62541-4 clause 7.33), later as now.
        if (responseHeader->serviceResult.isBad())
            connection->channel()->sendServiceFault(requestId, requestHandle, responseHeader->serviceResult);
        else
            connection->channel()->sendResponse(requestId, response, type);
    };

    detail::Box response(service->response, false, service->response->ops->create());
    auto* responseHeader = static_cast<ResponseHeader*>(service->response->members[0].access(response.data()));
    const StatusCode thrown = resultOf([&] {
        service->handle(context, decoded.value.data(), response.data());
        return StatusCode(status::Good);
    });
    if (thrown.isBad()) return sendServiceFault(requestId, requestHandle, thrown);
    if (context.deferred) return;
    responseHeader->requestHandle = requestHandle;
    if (responseHeader->serviceResult.isBad())
        return sendServiceFault(requestId, requestHandle, responseHeader->serviceResult);
    sendResponse(requestId, response.data(), *service->response);
}

void ServerChannel::serveEncoded(const ServiceEntry& service, ServiceContext& context, uint32_t requestId,
                                 const RequestHeader& header, const uint8_t* body, std::size_t size) {
    Server::Impl& server = connection_.server();
    ResponseHeader responseHeader;
    responseHeader.requestHandle = header.requestHandle;
    responseHeader.timestamp = DateTime::now();
    std::vector<uint8_t> out = connection_.takeSpareBuffer();
    out.resize(tcp::kSymmetricPrefixSize);
    const StatusCode result = resultOf([&] {
        // The request's string ids borrow their text from the message, which outlasts this call.
        Decoder request(body, size, decodeLimits(server.config.limits(), size));
        request.borrowText();
        Encoder response(out);
        const Encoder::Open open(response);
        response.encode(NodeId(0, service.response->binaryEncodingId));
        response.encode(responseHeader);
        return service.serveEncoded(context, request, response);
    });
    if (result.isBad()) return sendServiceFault(requestId, header.requestHandle, result);
    sendEncoded(requestId, header.requestHandle, std::move(out));
}

void ServerChannel::sendServiceFault(uint32_t requestId, uint32_t requestHandle, StatusCode result) {
    ServiceFault fault;
    fault.responseHeader.requestHandle = requestHandle;
    fault.responseHeader.serviceResult = result;
    sendResponse(requestId, &fault, typeOf<ServiceFault>());
}

void ServerChannel::sendResponse(uint32_t requestId, const void* response, const TypeDescriptor& type) {
    auto* header = static_cast<ResponseHeader*>(type.members[0].access(const_cast<void*>(response)));
    header->timestamp = DateTime::now();
    // Encoded after room for the chunk's prefix, in a buffer the connection has sent before: a
    // response that fits one chunk leaves as it is, neither copied nor taken fresh.
    std::vector<uint8_t> out = connection_.takeSpareBuffer();
    out.resize(tcp::kSymmetricPrefixSize);
    try {
        encodeMessage(response, type, out);
    } catch (const BadStatus& e) {
        if (&type == &typeOf<ServiceFault>()) return fail(e.code(), "response not encodable");
        return sendServiceFault(requestId, header->requestHandle, e.code());
    }
    sendEncoded(requestId, header->requestHandle, std::move(out), answerOf(type));
}

ServerChannel::Answer ServerChannel::answerOf(const TypeDescriptor& type) noexcept {
    if (&type == &typeOf<ServiceFault>()) return Answer::Fault;
    // What a client needs to stay connected and to get its values.
    if (&type == &typeOf<CreateSessionResponse>() || &type == &typeOf<ActivateSessionResponse>() ||
        &type == &typeOf<CloseSessionResponse>() || &type == &typeOf<PublishResponse>())
        return Answer::SessionService;
    return Answer::Bulk;
}

void ServerChannel::sendEncoded(uint32_t requestId, uint32_t requestHandle, std::vector<uint8_t> out, Answer answer) {
    const std::size_t size = out.size() - tcp::kSymmetricPrefixSize;
    const std::size_t max = limits_.maxSendMessageSize;
    const bool fault = answer == Answer::Fault;
    if (max != 0 && size > max && !fault)
        return sendServiceFault(requestId, requestHandle, status::BadResponseTooLarge);
    // An answer that would take the connection, its address or the server past the budget of
    // unsent bytes is not queued: the client learns so and may ask again once it has read. Bulk
    // answers leave room that the session services' and small ones (one chunk) take alone: a
    // client whose reads fill its budget still gets its Publish answers.
    const bool bulk = answer == Answer::Bulk && size > limits_.sendBufferSize - tcp::kSymmetricPrefixSize;
    if (!fault && !connection_.mayQueue(out.size(), bulk)) {
        std::vector<uint8_t>().swap(out);
        return sendServiceFault(requestId, requestHandle, status::BadResourceUnavailable);
    }
    tcp::ChunkFields fields;
    fields.secureChannelId = channelId_;
    fields.tokenId = sendTokenId_;
    fields.requestId = requestId;
    if (tcp::frameSingleChunk(fields, limits_, sendSequence_, out)) return connection_.send(std::move(out));
    // In chunks: their prefixes are written apart, and each chunk's body goes out as its slice
    // of the buffer the response was encoded in, with no copy of it.
    const std::size_t perChunk =
        limits_.sendBufferSize > tcp::kSymmetricPrefixSize ? limits_.sendBufferSize - tcp::kSymmetricPrefixSize : 0;
    const std::size_t count = perChunk == 0 ? 0 : (size + perChunk - 1) / perChunk;
    if (count == 0 || (max != 0 && size > max) || (limits_.maxSendChunkCount != 0 && count > limits_.maxSendChunkCount))
        return sendChunks(tcp::MessageType::Message, requestId, out.data() + tcp::kSymmetricPrefixSize, size);
    std::vector<uint8_t> prefixes(count * tcp::kSymmetricPrefixSize);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = i + 1 < count ? perChunk : size - i * perChunk;
        tcp::writeSymmetricPrefix(prefixes.data() + i * tcp::kSymmetricPrefixSize, fields,
                                  i + 1 < count ? tcp::ChunkType::Intermediate : tcp::ChunkType::Final,
                                  static_cast<uint32_t>(tcp::kSymmetricPrefixSize + n), sendSequence_.next());
    }
    connection_.sendChunks(std::move(out), std::move(prefixes), perChunk);
}

void ServerChannel::sendChunks(tcp::MessageType type, uint32_t requestId, const uint8_t* body, std::size_t size) {
    tcp::ChunkFields fields;
    fields.type = type;
    fields.secureChannelId = channelId_;
    fields.tokenId = sendTokenId_;
    fields.requestId = requestId;
    std::vector<std::vector<uint8_t>> chunks;
    const StatusCode sc = tcp::chunkMessage(fields, body, size, limits_, sendSequence_, chunks);
    if (sc.isBad()) {
        if (type != tcp::MessageType::Message) return fail(sc, "response too large");
        ServiceFault fault;
        fault.responseHeader.serviceResult = sc;
        fault.responseHeader.timestamp = DateTime::now();
        std::vector<uint8_t> faultBody;
        encodeMessage(fault, faultBody);
        chunks.clear();
        if (tcp::chunkMessage(fields, faultBody.data(), faultBody.size(), limits_, sendSequence_, chunks).isBad())
            return fail(sc, "response too large");
    }
    for (auto& c : chunks) connection_.send(std::move(c));
}

}  // namespace opcua
