/*
 * Runs the client side of UA TCP on the shared io_context: resolve and connect, Hello and
 * Acknowledge, OpenSecureChannel with security None, then chunked messages whose responses are
 * matched to callers by request id. State moves through Connecting, Hello, Opening and Open, and
 * fail() or close() drop it to Closed, after which every asio handler, each holding a shared_ptr
 * to the channel, returns without acting. A 100 ms ticker enforces the open deadline, times out
 * pending requests and renews the security token. The open result is reported once through
 * openDone_. Failure of an already open channel is reported through onLost_, and every pending
 * request completion is called once.
 */
#include "opcua/client_channel.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "opcua/client.h"

namespace opcua {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Timeouts are checked only on this tick, so a request or open may fail up to about 100 ms after
// its deadline.
constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

ClientChannel::ClientChannel(asio::io_context& io, const ClientConfig& config)
    : io_(io), config_(config), resolver_(io), socket_(io), timer_(io) {}

// Callers still waiting on a request or on open() are completed instead of being left hanging.
ClientChannel::~ClientChannel() {
    failPending(status::BadConnectionClosed);
    finishOpen(status::BadConnectionClosed);
}

void ClientChannel::open(const std::string& host, const std::string& port, const std::string& endpointUrl,
                         RealTime::time_point deadline, std::function<void(StatusCode)> done) {
    endpointUrl_ = endpointUrl;
    openDeadline_ = deadline;
    openDone_ = std::move(done);
    state_ = State::Connecting;
    // The ticker starts first, so the open deadline also covers name resolution and the TCP
    // connect.
    startTimer();
    auto self = shared_from_this();
    resolver_.async_resolve(
        host, port, [self](const error_code& ec, const asio::ip::tcp::resolver::results_type& results) {
            // A timeout or close may have closed the channel while the resolve was in flight.
            if (self->state_ != State::Connecting) return;
            if (ec) return self->fail(status::BadConnectionRejected);
            asio::async_connect(self->socket_, results, [self](const error_code& ec2, const asio::ip::tcp::endpoint&) {
                if (self->state_ != State::Connecting) return;
                if (ec2) return self->fail(status::BadConnectionRejected);
                error_code ignored;
                self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
                self->state_ = State::Hello;
                const auto& c = self->config_.connection;
                self->hello_.receiveBufferSize = c.receiveBufferSize;
                self->hello_.sendBufferSize = c.sendBufferSize;
                self->hello_.maxMessageSize = c.maxMessageSize;
                self->hello_.maxChunkCount = c.maxChunkCount;
                self->hello_.endpointUrl = self->endpointUrl_;
                // Reading starts before the Hello goes out, so the Acknowledge is read by the
                // regular frame path.
                self->startRead();
                self->write(tcp::encodeHello(self->hello_));
            });
        });
}

void ClientChannel::startTimer() {
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
        if (ec || self->state_ == State::Closed) return;
        self->onTimer();
        // Re-arms only while open; the cancellation in fail() and close() ends the chain through
        // ec.
        if (self->state_ != State::Closed) self->startTimer();
    });
}

void ClientChannel::onTimer() {
    const auto now = RealTime::now();
    // The open deadline applies only before Open, so a token renewal on an open channel is not
    // bound by it.
    if (state_ != State::Open && now >= openDeadline_) return fail(status::BadTimeout);
    // Expired completions run after the scan, so a completion that sends a new request does not
    // modify pending_ during iteration.
    std::vector<Completion> expired;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline <= now) {
            expired.push_back(std::move(it->second.done));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& done : expired) done(status::BadTimeout, nullptr);
    // Renew the token at three quarters of its lifetime (IEC 62541-4 clause 5.5.2).
    if (state_ == State::Open && !renewing_ && now >= renewAt_) sendOpen(SecurityTokenRequestType::Renew);
}

void ClientChannel::startRead() {
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                if (self->state_ == State::Closed) return;
                                if (ec) return self->fail(status::BadConnectionClosed);
                                self->onData(n);
                                // The next read is issued only after this chunk is consumed, so
                                // readBuffer_ is never filled while in use.
                                if (self->state_ != State::Closed) self->startRead();
                            });
}

void ClientChannel::onData(std::size_t size) {
    reader_.feed(readBuffer_.data(), size);
    std::vector<uint8_t> frame;
    while (state_ != State::Closed && reader_.next(frame)) onFrame(frame);
    if (state_ != State::Closed && reader_.error().isBad()) fail(reader_.error());
}

void ClientChannel::onFrame(const std::vector<uint8_t>& frame) {
    tcp::MessageHeader header;
    if (const StatusCode sc = tcp::parseHeader(frame.data(), frame.size(), reader_.maxFrameSize(), header); sc.isBad())
        return fail(sc);
    if (header.type == tcp::MessageType::Error) {
        tcp::ErrorMessage error;
        const StatusCode sc = tcp::decodeError(frame.data(), frame.size(), error);
        // The server's code is used only when the Error message decodes and carries a bad code;
        // otherwise the result is BadConnectionClosed.
        return fail(sc.isGood() && error.error.isBad() ? error.error : status::BadConnectionClosed);
    }
    if (state_ == State::Hello) {
        if (header.type != tcp::MessageType::Acknowledge) return fail(status::BadTcpMessageTypeInvalid);
        return onAcknowledge(frame);
    }
    if (!tcp::isSecureChannelMessage(header.type)) return fail(status::BadTcpMessageTypeInvalid);
    tcp::Chunk chunk;
    if (const StatusCode sc = tcp::parseChunk(frame.data(), frame.size(), chunk); sc.isBad()) return fail(sc);
    // channelId_ is 0 until the first open response, so that response is accepted under any id.
    if (channelId_ != 0 && chunk.secureChannelId != channelId_) return fail(status::BadSecureChannelIdInvalid);
    std::optional<tcp::AssembledMessage> message;
    if (const StatusCode sc = assembler_.add(chunk, message); sc.isBad()) return fail(sc);
    if (message) onMessage(*message);
}

void ClientChannel::onAcknowledge(const std::vector<uint8_t>& frame) {
    tcp::AcknowledgeMessage ack;
    if (const StatusCode sc = tcp::decodeAcknowledge(frame.data(), frame.size(), ack); sc.isBad()) return fail(sc);
    if (const StatusCode sc = tcp::negotiateAsClient(hello_, ack, limits_); sc.isBad()) return fail(sc);
    // The negotiated limits replace the defaults before the first secure-channel message is read.
    reader_.setMaxFrameSize(limits_.receiveBufferSize);
    assembler_.setLimits(limits_);
    state_ = State::Opening;
    sendOpen(SecurityTokenRequestType::Issue);
}

void ClientChannel::sendOpen(SecurityTokenRequestType type) {
    OpenSecureChannelRequest request;
    // OpenSecureChannel requests are not entered in pending_, so the per-request timeout never
    // applies to them.
    openRequestId_ = nextRequestId_++;
    request.requestHeader.timestamp = DateTime::now();
    request.requestHeader.requestHandle = openRequestId_;
    request.requestHeader.timeoutHint = static_cast<uint32_t>(config_.timeout.count());
    request.clientProtocolVersion = tcp::kProtocolVersion;
    request.requestType = type;
    request.securityMode = MessageSecurityMode::None;
    request.requestedLifetime = static_cast<uint32_t>(config_.secureChannelLifetime.count());
    std::vector<uint8_t> body;
    encodeMessage(request, body);
    renewing_ = type == SecurityTokenRequestType::Renew;
    sendChunks(tcp::MessageType::OpenSecureChannel, openRequestId_, body);
}

void ClientChannel::onMessage(tcp::AssembledMessage& message) {
    // decoded is local, so the pointer passed to a completion is valid only during that call.
    DecodedMessage decoded = decodeMessage(message.body.data(), message.body.size());
    if (message.type == tcp::MessageType::OpenSecureChannel) {
        if (const auto* response = decoded.get<OpenSecureChannelResponse>()) return onOpenResponse(*response);
        const auto* fault = decoded.get<ServiceFault>();
        return fail(fault && fault->responseHeader.serviceResult.isBad() ? fault->responseHeader.serviceResult
                                                                         : status::BadDecodingError);
    }
    if (message.type == tcp::MessageType::CloseSecureChannel) return fail(status::BadConnectionClosed);
    auto it = pending_.find(message.requestId);
    // Also drops an answer whose request already failed for another reason.
    if (it == pending_.end()) return;  // an answer that came after its request timed out
    Completion done = std::move(it->second.done);
    pending_.erase(it);
    // A response of a type the decoder does not know is reported as BadUnknownResponse.
    if (decoded.status.isBad() || !decoded.type)
        return done(decoded.status == status::BadServiceUnsupported ? status::BadUnknownResponse : decoded.status,
                    nullptr);
    done(status::Good, &decoded);
}

void ClientChannel::onOpenResponse(const OpenSecureChannelResponse& response) {
    if (response.responseHeader.serviceResult.isBad()) return fail(response.responseHeader.serviceResult);
    channelId_ = response.securityToken.channelId;
    tokenId_ = response.securityToken.tokenId;
    uint32_t lifetime = response.securityToken.revisedLifetime;
    // A revised lifetime of 0 falls back to the configured lifetime.
    if (lifetime == 0) lifetime = static_cast<uint32_t>(config_.secureChannelLifetime.count());
    renewAt_ = RealTime::now() + std::chrono::milliseconds(lifetime) * 3 / 4;
    renewing_ = false;
    // On a renewal the state is already Open, so only the token and renewal time change.
    if (state_ == State::Opening) {
        state_ = State::Open;
        finishOpen(status::Good);
    }
}

void ClientChannel::send(const void* request, const TypeDescriptor& type, std::chrono::milliseconds timeout,
                         Completion done) {
    // Failures before the request is queued call done synchronously, inside the caller's own call.
    if (state_ != State::Open) return done(status::BadNotConnected, nullptr);
    const uint32_t id = nextRequestId_++;
    auto* header = static_cast<RequestHeader*>(type.members[0].access(const_cast<void*>(request)));
    // The request handle doubles as the request id, which keys pending_.
    header->requestHandle = id;
    header->timestamp = DateTime::now();
    std::vector<uint8_t> body;
    try {
        encodeMessage(request, type, body);
    } catch (const BadStatus& e) {
        return done(e.code(), nullptr);
    }
    // A maxSendMessageSize of 0 means no limit here.
    if (limits_.maxSendMessageSize != 0 && body.size() > limits_.maxSendMessageSize)
        return done(status::BadRequestTooLarge, nullptr);
    pending_.emplace(id, Pending{RealTime::now() + timeout, std::move(done)});
    sendChunks(tcp::MessageType::Message, id, body);
}

void ClientChannel::sendChunks(tcp::MessageType type, uint32_t requestId, const std::vector<uint8_t>& body) {
    tcp::ChunkFields fields;
    fields.type = type;
    fields.secureChannelId = channelId_;
    fields.tokenId = tokenId_;
    fields.requestId = requestId;
    std::vector<std::vector<uint8_t>> chunks;
    const StatusCode sc =
        tcp::chunkMessage(fields, body.data(), body.size(), limits_, sendSequence_, chunks, status::BadRequestTooLarge);
    // When chunking fails for a queued request, only that request fails. When no entry exists, as
    // for an OpenSecureChannel request, the whole channel fails.
    if (sc.isBad()) {
        auto it = pending_.find(requestId);
        if (it == pending_.end()) return fail(sc);
        Completion done = std::move(it->second.done);
        pending_.erase(it);
        return done(sc, nullptr);
    }
    for (auto& c : chunks) write(std::move(c));
}

void ClientChannel::write(std::vector<uint8_t> bytes) {
    // Stamped when bytes are queued; the session keep-alive reads this through lastSend().
    lastSend_ = RealTime::now();
    writeQueue_.push_back(std::move(bytes));
    if (!writing_) startWrite();
}

void ClientChannel::startWrite() {
    writing_ = true;
    // The buffer stays at the front of the queue until its write completes, which keeps it alive
    // for async_write, and only one write is in flight.
    asio::async_write(socket_, asio::buffer(writeQueue_.front()),
                      [self = shared_from_this()](const error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (self->state_ == State::Closed) return;
                          if (ec) return self->fail(status::BadConnectionClosed);
                          self->writeQueue_.pop_front();
                          if (!self->writeQueue_.empty()) self->startWrite();
                      });
}

void ClientChannel::fail(StatusCode why) {
    if (state_ == State::Closed) return;
    // Before Open, the failure is reported through openDone_; after Open, through onLost_, moved
    // out so it fires at most once.
    const bool wasOpen = state_ == State::Open;
    state_ = State::Closed;
    error_code ignored;
    socket_.close(ignored);
    resolver_.cancel();
    timer_.cancel();
    failPending(why);
    if (!wasOpen) return finishOpen(why);
    if (auto lost = std::move(onLost_)) lost(why);
}

void ClientChannel::close(StatusCode why) {
    if (state_ == State::Closed) return;
    // The close message is sent only when no async write is in flight, so its bytes cannot
    // interleave with a queued chunk. The non-blocking write keeps close() from waiting on the
    // peer.
    if (state_ == State::Open && !writing_) {
        // Said in passing: a peer that does not read it finds the socket closed all the same.
        CloseSecureChannelRequest request;
        request.requestHeader.timestamp = DateTime::now();
        request.requestHeader.requestHandle = nextRequestId_;
        std::vector<uint8_t> body;
        encodeMessage(request, body);
        tcp::ChunkFields fields;
        fields.type = tcp::MessageType::CloseSecureChannel;
        fields.secureChannelId = channelId_;
        fields.tokenId = tokenId_;
        fields.requestId = nextRequestId_++;
        std::vector<std::vector<uint8_t>> chunks;
        if (tcp::chunkMessage(fields, body.data(), body.size(), limits_, sendSequence_, chunks).isGood()) {
            error_code ignored;
            socket_.non_blocking(true, ignored);
            for (const auto& c : chunks) asio::write(socket_, asio::buffer(c), ignored);
        }
    }
    // Unlike fail(), close() never calls onLost_, so a deliberate close is not reported as a lost
    // connection.
    state_ = State::Closed;
    error_code ignored;
    socket_.close(ignored);
    resolver_.cancel();
    timer_.cancel();
    failPending(why);
    finishOpen(why);
}

void ClientChannel::failPending(StatusCode why) {
    // A completion may send a new request; those fail at once on a closed channel.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, p] : pending) p.done(why, nullptr);
}

void ClientChannel::finishOpen(StatusCode result) {
    // openDone_ is nulled explicitly because a moved-from std::function is left in an unspecified
    // state; this keeps the open result to a single report.
    if (auto done = std::move(openDone_)) {
        openDone_ = nullptr;
        done(result);
    }
}

}  // namespace opcua
