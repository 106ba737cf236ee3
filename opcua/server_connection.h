#pragma once
// One client's TCP connection: reads whole UA TCP chunks off the socket, hands them to the
// protocol handling and writes the answers in order.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "opcua/budget.h"
#include "opcua/clock.h"
#include "opcua/peer_share.h"
#include "opcua/server.h"

namespace opcua {

class ServerChannel;

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    /// The handshake steps; each must follow the one before within the step time-out.
    enum class Stage { Connected, Hello, SecureChannel, SessionCreated, SessionActivated };

    ServerConnection(Server::Impl& server, boost::asio::ip::tcp::socket socket);
    ~ServerConnection();

    void start();
    /// Closes the socket at once; queued output is dropped.
    void close();
    /// Writes what is queued, then closes (after an ERR message or a CLO).
    void closeAfterSend();
    /// Queues bytes to send; they count in the budget of unsent bytes (mayQueue tells whether
    /// they fit; what a connection must say, such as a fault or an ERR, is queued regardless).
    void send(std::vector<uint8_t> bytes);
    /// True when `bytes` more fit the unsent bytes of the connection, its address and the server:
    /// a bulk answer only where it leaves each of them an eighth free (kBulkLeaves), room for
    /// the small answers and the session services' that keep a client going. The server's total
    /// holds back only the addresses beyond their fair part of it.
    bool mayQueue(std::size_t bytes, bool bulk);
    static constexpr std::size_t kBulkLeaves = 8;
    /// A request is served in slices, in turns of the loop of their own: the connection reads
    /// no further request until it is done (letRequestsGo), so that it holds one such at most.
    void holdRequests() noexcept { ++held_; }
    void letRequestsGo();
    /// Housekeeping: closes the connection when a deadline of its own has passed (its handshake
    /// step, its security token, its unfinished message, the send deadline); true when it did.
    bool closeIfOverdue(Clock::time_point now);
    /// Sends a message in chunks without copying its body: `message` is room for one chunk's
    /// prefix, then the body; `prefixes` the prefixes of its chunks one after the other
    /// (tcp::kSymmetricPrefixSize bytes each), each chunk carrying the next `perChunk` bytes of
    /// the body (the last what is left).
    void sendChunks(std::vector<uint8_t> message, std::vector<uint8_t> prefixes, std::size_t perChunk);
    /// An empty buffer for the next message to send: the one the connection has sent and kept,
    /// so that answering a request takes no fresh memory (nor faults pages in).
    std::vector<uint8_t> takeSpareBuffer() noexcept;
    /// Gives back the buffers the connection keeps between messages (the spare one, and its
    /// channel's reassembly buffer when no message is under way in it); the bytes freed.
    std::size_t releaseKeptBuffers();
    /// Housekeeping: a connection that has received nothing for a while gives its kept buffers
    /// back; the bytes freed.
    std::size_t releaseBuffersIfQuiet(Clock::time_point now);
    /// Sends an Error message and closes; the connection leaves the server's table at once, so
    /// that its slot is free for a new one.
    void refuse(StatusCode error, const std::string& reason);
    /// A handshake step is done: the deadline moves on to the next (none after activation).
    void reached(Stage stage);
    Stage stage() const noexcept { return stage_; }
    Clock::time_point acceptedAt() const noexcept { return acceptedAt_; }
    /// The address the connection comes from (unspecified when the socket could not tell).
    const PeerAddress& peer() const noexcept { return peer_; }
    bool isOpen() const noexcept { return open_; }

    Server::Impl& server() noexcept { return server_; }
    ServerChannel* channel() noexcept { return channel_.get(); }
    /// What the Hello negotiated: the largest chunk the peer may send us, and the largest
    /// message we may send it, which (with room for a chunk's prefix) bounds the spare buffer.
    void setLimits(uint32_t receiveChunk, std::size_t sendMessage) noexcept {
        receiveLimit_ = receiveChunk;
        spareLimit_ = sendMessage;
    }

private:
    void armStepTimer();
    void waitStep();
    /// A connection whose handshake step is overdue is sent an Error and closed; true when it was.
    bool refuseIfStepOverdue(Clock::time_point now);
    /// A connection whose peer has not taken the oldest answer waiting for it within the send
    /// deadline is reset; true when it was.
    bool closeIfSendOverdue(Clock::time_point now);
    void readMore();
    /// Hands the whole chunks the inbox holds to the channel, then reads on.
    void deliver();
    void writeNext();
    /// The system took `n` more bytes of the queue: what it took leaves the queue and the budget.
    void wroteOut(std::size_t n);
    /// Forgets the answers the peer has taken: all before what the system still holds.
    void forgetTaken();
    void finish();
    /// Keeps a sent buffer as the spare one when it is larger than the spare one, within the
    /// negotiated message size and the server's budget for message buffers.
    void keepSpare(std::vector<uint8_t>& sent);
    void dropSpare() noexcept;

    /// A message queued for sending: whole in `bytes`, or in chunks with their prefixes apart.
    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> prefixes;  ///< empty for a message sent whole
        std::size_t perChunk = 0;
        std::size_t size() const noexcept;
    };
    void queue(Outgoing message);

    Server::Impl& server_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer stepTimer_;
    PeerAddress peer_;
    Stage stage_ = Stage::Connected;
    Clock::time_point acceptedAt_;
    Clock::time_point stepDue_ = Clock::time_point::max();  ///< the handshake step under way is due by this
    // Bytes read off the socket and not yet handed on: [inboxStart_, inboxEnd_). One read takes
    // whatever has come, so that a chunk usually costs one system call, header and body alike.
    std::vector<uint8_t> inbox_;
    std::size_t inboxStart_ = 0;
    std::size_t inboxEnd_ = 0;
    Clock::time_point lastReceived_ = acceptedAt_;
    std::deque<Outgoing> output_;
    std::size_t frontWritten_ = 0;                   ///< bytes of output_'s first already written
    std::vector<boost::asio::const_buffer> gather_;  ///< the running write's buffers
    std::vector<uint8_t> spare_;                     ///< a sent buffer kept for the next answer
    std::size_t spareCharged_ = 0;                   ///< its capacity, in the server's budget
    std::size_t spareLimit_;
    std::unique_ptr<ServerChannel> channel_;
    uint32_t receiveLimit_;
    // Before unsent_, which counts in it until it goes.
    std::shared_ptr<detail::QueueBudget> addressUnsent_;
    detail::QueueBudget unsent_;
    // The answers the peer has yet to take, oldest first, in the queue or in the system's: where
    // each ends in the bytes queued since the start, and when it was queued.
    struct Waiting {
        uint64_t end;
        Clock::time_point since;
    };
    std::deque<Waiting> waiting_;
    uint64_t queuedBytes_ = 0;   ///< bytes queued since the start
    uint64_t writtenBytes_ = 0;  ///< of them, those the system took
    bool readPaused_ = false;    ///< no read under way: the unsent bytes are at their budget
    int held_ = 0;               ///< requests served in slices (holdRequests): none is read meanwhile
    bool open_ = true;
    bool writing_ = false;
    bool closeWhenSent_ = false;
};

}  // namespace opcua
