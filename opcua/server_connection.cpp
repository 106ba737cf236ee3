#include "opcua/server_connection.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "opcua/server_channel.h"
#include "opcua/server_impl.h"
#include "opcua/tcp/protocol.h"

namespace opcua {

namespace asio = boost::asio;

namespace {
// Before the Hello sets the buffer size, no chunk may be larger than this.
constexpr uint32_t kHelloLimit = 8192;
// A connection keeps its receive buffer between requests up to this size or the chunk size it
// negotiated, whichever is larger; and, before the Hello, a spare buffer up to this size.
constexpr std::size_t kKeptChunkBuffer = 65536;
// A connection that has received nothing for this long gives back the buffers it keeps: taken
// afresh for every request, a large message's buffers cost page faults, but a client that has
// gone quiet needs none.
constexpr auto kQuietAfter = std::chrono::seconds(2);
// Buffers one write hands the system at most (what one system call takes, IOV_MAX aside): the
// queue is written on from where the last write ended, and each write's buffers cost little to
// gather however long the queue.
constexpr std::size_t kGatherMax = 64;
// Answers waiting for the peer are forgotten as it takes them, at each housekeeping look, and
// in between when this many wait.
constexpr std::size_t kWaitingToLookAt = 1024;
}  // namespace

std::size_t ServerConnection::Outgoing::size() const noexcept {
    return prefixes.empty() ? bytes.size() : bytes.size() - tcp::kSymmetricPrefixSize + prefixes.size();
}

ServerConnection::ServerConnection(Server::Impl& server, asio::ip::tcp::socket socket)
    : server_(server),
      socket_(std::move(socket)),
      stepTimer_(server.io),
      acceptedAt_(server.now()),
      spareLimit_(kKeptChunkBuffer),
      receiveLimit_(kHelloLimit) {
    boost::system::error_code ec;
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    const auto remote = socket_.remote_endpoint(ec);
    if (!ec) peer_ = canonicalPeer(remote.address());
    const auto& limits = server.config.limits();
    server.unsentBytes.total().setLimit(limits.maxUnsentBytes);
    addressUnsent_ = server.unsentBytes.of(peer_, limits.peerShare(limits.maxUnsentBytes));
    unsent_.setLimit(limits.maxUnsentBytesPerConnection);
    unsent_.countIn(addressUnsent_.get());
    server.unsentBytes.shareFairly();
}

ServerConnection::~ServerConnection() {
    dropSpare();
}

void ServerConnection::start() {
    channel_ = std::make_unique<ServerChannel>(*this);
    armStepTimer();
    readMore();
}

void ServerConnection::reached(Stage stage) {
    if (stage <= stage_) return;
    stage_ = stage;
    if (stage_ == Stage::SessionActivated) {
        stepTimer_.cancel();
        return;
    }
    armStepTimer();
}

// A peer that stalls in its handshake (say no Hello, open no channel, create or activate no
// session) would hold its slot for nothing: each step has its time (IEC 62541-6 clause 7.1.3
// for the Hello).
void ServerConnection::armStepTimer() {
    stepDue_ = server_.now() + std::chrono::milliseconds(server_.config.limits().handshakeStepTimeoutMs);
    waitStep();
}

void ServerConnection::waitStep() {
    stepTimer_.expires_after(stepDue_ - server_.now());
    stepTimer_.async_wait([weak = weak_from_this(), stage = stage_](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->stage_ != stage || !self->open_) return;
        if (!self->refuseIfStepOverdue(self->server_.now())) self->waitStep();
    });
}

bool ServerConnection::refuseIfStepOverdue(Clock::time_point now) {
    if (stage_ >= Stage::SessionActivated || now < stepDue_) return false;
    refuse(status::BadTimeout, "handshake step not completed in time");
    return true;
}

void ServerConnection::refuse(StatusCode error, const std::string& reason) {
    if (!open_) return;
    send(tcp::encodeError({error, reason}));
    closeAfterSend();
    server_.connections.erase(shared_from_this());
}

void ServerConnection::readMore() {
    // A peer that sends requests but does not read the answers gets no more of them read until
    // it takes some: what it makes the server hold stays within the budget.
    if (held_ > 0) return;  // letRequestsGo() reads on
    if (unsent_.used() > 0 && unsent_.full()) {
        readPaused_ = true;
        return;
    }
    if (inboxEnd_ == inbox_.size()) inbox_.resize(std::max<std::size_t>(kHelloLimit, 2 * inbox_.size()));
    socket_.async_read_some(asio::buffer(inbox_.data() + inboxEnd_, inbox_.size() - inboxEnd_),
                            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                                if (ec || !self->open_) return self->finish();
                                self->inboxEnd_ += n;
                                self->lastReceived_ = self->server_.now();
                                self->deliver();
                            });
}

void ServerConnection::deliver() {
    while (open_ && !closeWhenSent_ && held_ == 0 && inboxEnd_ - inboxStart_ >= tcp::kHeaderSize) {
        const uint8_t* h = inbox_.data() + inboxStart_;
        const uint32_t size = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
        if (size < tcp::kHeaderSize || size > receiveLimit_) return channel_->rejectChunkSize(size);
        if (inboxEnd_ - inboxStart_ < size) {
            // The rest of the chunk has yet to come: room for all of it, at the inbox's start.
            if (inbox_.size() - inboxStart_ < size) {
                std::copy(inbox_.begin() + inboxStart_, inbox_.begin() + inboxEnd_, inbox_.begin());
                inboxEnd_ -= inboxStart_;
                inboxStart_ = 0;
                if (inbox_.size() < size) inbox_.resize(size);
            }
            break;
        }
        inboxStart_ += size;
        channel_->onChunk(h, size);
    }
    if (!open_ || closeWhenSent_) return;
    if (inboxStart_ == inboxEnd_) {
        inboxStart_ = inboxEnd_ = 0;
        // The inbox grows to the largest chunk the peer sends: that much is kept, no more.
        if (inbox_.size() > std::max<std::size_t>(kKeptChunkBuffer, receiveLimit_)) std::vector<uint8_t>().swap(inbox_);
    } else if (inbox_.size() - inboxEnd_ < tcp::kHeaderSize) {
        std::copy(inbox_.begin() + inboxStart_, inbox_.begin() + inboxEnd_, inbox_.begin());
        inboxEnd_ -= inboxStart_;
        inboxStart_ = 0;
    }
    readMore();
}

void ServerConnection::letRequestsGo() {
    if (held_ == 0 || --held_ > 0 || !open_ || closeWhenSent_) return;
    // The requests read meanwhile wait in the inbox; then the socket is read on.
    asio::post(server_.io, [self = shared_from_this()] {
        if (self->open_ && !self->closeWhenSent_ && self->held_ == 0) self->deliver();
    });
}

void ServerConnection::send(std::vector<uint8_t> bytes) {
    Outgoing message;
    message.bytes = std::move(bytes);
    queue(std::move(message));
}

void ServerConnection::sendChunks(std::vector<uint8_t> message, std::vector<uint8_t> prefixes, std::size_t perChunk) {
    Outgoing chunked;
    chunked.bytes = std::move(message);
    chunked.prefixes = std::move(prefixes);
    chunked.perChunk = perChunk;
    queue(std::move(chunked));
}

bool ServerConnection::mayQueue(std::size_t bytes, bool bulk) {
    const std::size_t keep = bulk ? kBulkLeaves : 0;
    if (unsent_.fits(bytes, keep)) return true;
    // Addresses gone since the fair part was set leave their part to the others.
    server_.unsentBytes.shareFairly();
    return unsent_.fits(bytes, keep);
}

void ServerConnection::queue(Outgoing message) {
    if (!open_ || closeWhenSent_) return;
    const std::size_t size = message.size();
    unsent_.take(size);
    queuedBytes_ += size;
    waiting_.push_back({queuedBytes_, server_.now()});
    if (waiting_.size() >= kWaitingToLookAt) forgetTaken();
    output_.push_back(std::move(message));
    if (!writing_) writeNext();
}

void ServerConnection::writeNext() {
    if (output_.empty()) {
        writing_ = false;
        if (closeWhenSent_) close();
        return;
    }
    writing_ = true;
    // What is queued goes in gathered writes, from where the last one ended: the chunks of a
    // message (and any answers queued behind it) leave in one system call rather than one each.
    // A message in chunks goes as each chunk's prefix followed by its slice of the buffer the
    // body was encoded in.
    gather_.clear();
    std::size_t skip = frontWritten_;
    const auto add = [&](const uint8_t* data, std::size_t n) {
        if (skip >= n) {
            skip -= n;
            return;
        }
        gather_.push_back(asio::buffer(data + skip, n - skip));
        skip = 0;
    };
    for (auto m = output_.begin(); m != output_.end() && gather_.size() < kGatherMax; ++m) {
        if (m->prefixes.empty()) {
            add(m->bytes.data(), m->bytes.size());
            continue;
        }
        const uint8_t* body = m->bytes.data() + tcp::kSymmetricPrefixSize;
        std::size_t left = m->bytes.size() - tcp::kSymmetricPrefixSize;
        for (std::size_t at = 0; at < m->prefixes.size() && gather_.size() < kGatherMax;
             at += tcp::kSymmetricPrefixSize) {
            const std::size_t n = std::min(left, m->perChunk);
            add(m->prefixes.data() + at, tcp::kSymmetricPrefixSize);
            add(body, n);
            body += n;
            left -= n;
        }
    }
    socket_.async_write_some(gather_, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (ec || !self->open_) return self->finish();
        self->wroteOut(n);
        self->writeNext();
        if (self->readPaused_ && self->open_ && !self->closeWhenSent_) {
            self->readPaused_ = false;
            self->readMore();
        }
    });
}

void ServerConnection::wroteOut(std::size_t n) {
    // The bytes the system took are the peer's to take now: they leave the budget at once, and
    // each message wholly written leaves the queue.
    unsent_.give(n);
    writtenBytes_ += n;
    while (!output_.empty()) {
        Outgoing& front = output_.front();
        const std::size_t left = front.size() - frontWritten_;
        if (n < left) {
            frontWritten_ += n;
            return;
        }
        n -= left;
        frontWritten_ = 0;
        keepSpare(front.bytes);
        output_.pop_front();
    }
}

void ServerConnection::keepSpare(std::vector<uint8_t>& sent) {
    // The larger of the two is kept: the buffer of the largest answer the client asks for.
    if (sent.capacity() <= spare_.capacity() || sent.capacity() > spareLimit_ + tcp::kSymmetricPrefixSize) return;
    // Kept buffers share the budget of unfinished messages, and give way first when a message
    // needs room in it: this one is kept only where the budget has room for it now.
    const std::size_t others = server_.unfinishedMessageBytes - spareCharged_;
    if (others + sent.capacity() > server_.config.limits().maxUnfinishedMessageBytes) return;
    dropSpare();
    spare_ = std::move(sent);
    spareCharged_ = spare_.capacity();
    server_.unfinishedMessageBytes += spareCharged_;
}

void ServerConnection::dropSpare() noexcept {
    std::vector<uint8_t>().swap(spare_);
    server_.unfinishedMessageBytes -= spareCharged_;
    spareCharged_ = 0;
}

std::vector<uint8_t> ServerConnection::takeSpareBuffer() noexcept {
    std::vector<uint8_t> out = std::move(spare_);
    spare_ = std::vector<uint8_t>();
    server_.unfinishedMessageBytes -= spareCharged_;
    spareCharged_ = 0;
    out.clear();
    return out;
}

std::size_t ServerConnection::releaseKeptBuffers() {
    std::size_t freed = spare_.capacity();
    dropSpare();
    // (The inbox stays: a read into it is always under way.)
    if (channel_) freed += channel_->releaseKeptBuffer();
    return freed;
}

std::size_t ServerConnection::releaseBuffersIfQuiet(Clock::time_point now) {
    if (!open_ || writing_ || now - lastReceived_ < kQuietAfter) return 0;
    return releaseKeptBuffers();
}

void ServerConnection::closeAfterSend() {
    if (!open_) return;
    if (!writing_ && output_.empty()) return close();
    closeWhenSent_ = true;
}

void ServerConnection::close() {
    if (!open_) return;
    open_ = false;
    boost::system::error_code ignored;
    stepTimer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    const std::size_t unsent = unsent_.used();
    output_.clear();
    waiting_.clear();
    unsent_.give(unsent);
    dropSpare();
    if (channel_) channel_->onClosed();
    server_.connections.erase(shared_from_this());
    // The pages of answers its peer never took go back to the system with it, as all do with
    // the last connection.
    if (server_.connections.empty() || unsent >= Server::Impl::kReleaseAfterBytes) server_.releaseMemorySoon();
}

bool ServerConnection::closeIfOverdue(Clock::time_point now) {
    if (!open_) return false;
    if (refuseIfStepOverdue(now)) return true;
    if (channel_ && channel_->tokenExpired(now)) {
        close();
        return true;
    }
    if (channel_ && channel_->failIfMessageOverdue(now)) return true;
    return closeIfSendOverdue(now);
}

void ServerConnection::forgetTaken() {
    // What the system still holds of the bytes written, the peer has yet to take.
    int systemQueued = 0;
    if (::ioctl(socket_.native_handle(), SIOCOUTQ, &systemQueued) != 0 || systemQueued < 0) systemQueued = 0;
    const uint64_t taken = writtenBytes_ - std::min<uint64_t>(writtenBytes_, uint64_t(systemQueued));
    while (!waiting_.empty() && waiting_.front().end <= taken) waiting_.pop_front();
}

bool ServerConnection::closeIfSendOverdue(Clock::time_point now) {
    // A peer keeps what waits for it only by taking it at a client's pace: each answer within
    // the send deadline of its queueing, taken whole. One that takes a little now and then
    // holds it all the same, and keeps others' answers out of the budget.
    forgetTaken();
    if (waiting_.empty() ||
        now - waiting_.front().since < std::chrono::milliseconds(server_.config.limits().sendDeadlineMs))
        return false;
    // What waits is of no use to a peer that takes so little: the connection is reset rather
    // than left to the system to send.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    close();
    return true;
}

void ServerConnection::finish() {
    close();
}

}  // namespace opcua
