#pragma once
// The UA TCP connection protocol and secure channel of one server connection
// (IEC 62541-6 clauses 6.7 and 7.1): Hello/Acknowledge, OpenSecureChannel (issue and renew)
// with security policy None, MSG chunks reassembled into requests and dispatched to the
// services, CloseSecureChannel. Protocol faults end in an Error message and a closed socket.

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "opcua/clock.h"
#include "opcua/encoding.h"
#include "opcua/structures.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"

namespace opcua {

class ServerConnection;
class Session;
struct ServiceContext;
struct ServiceEntry;

class ServerChannel {
public:
    explicit ServerChannel(ServerConnection& connection);
    ~ServerChannel();

    ServerConnection& connection() noexcept { return connection_; }
    uint32_t channelId() const noexcept { return channelId_; }
    /// One whole chunk as read off the socket, header included.
    void onChunk(const uint8_t* frame, std::size_t size);
    /// A chunk header announced a size outside the negotiated limits.
    void rejectChunkSize(uint32_t size);
    void onClosed();
    /// True when the security token ran out without a renew (IEC 62541-4 clause 5.5.2).
    bool tokenExpired(Clock::time_point now) const noexcept;
    /// Gives up a message whose next chunk, or whose whole, is overdue (the connection closes
    /// after an Error message); true when it did.
    bool failIfMessageOverdue(Clock::time_point now);
    /// Gives back the reassembly buffer kept between messages, unless a message is under way in
    /// it; the bytes freed.
    std::size_t releaseKeptBuffer();
    /// What the message under way holds of the server's budget for unfinished messages (none
    /// between messages, whatever buffer is kept for the next).
    std::size_t unfinishedHeld() const noexcept { return partialBody_.empty() ? 0 : charged_; }
    /// The body bytes of the message under way received so far, kept or not; 0 between messages.
    std::size_t unfinishedReceived() const noexcept { return partialRequestId_ ? partialSize_ : 0; }

    /// Encodes and sends a response to the request with this id.
    void sendResponse(uint32_t requestId, const void* response, const TypeDescriptor& type);
    void sendServiceFault(uint32_t requestId, uint32_t requestHandle, StatusCode result);

private:
    void fail(StatusCode error, const std::string& reason);
    void onHello(const uint8_t* frame, std::size_t size);
    void onSecureChunk(const uint8_t* frame, std::size_t size);
    void onOpen(const tcp::Chunk& chunk, const uint8_t* body, std::size_t size);
    void onMessage(uint32_t requestId, const uint8_t* body, std::size_t size);
    /// The channel's activated session that the token names; null, and `refusal` says why a
    /// request with this token may not use a session service, when there is none.
    Session* activatedSession(const NodeId& authenticationToken, StatusCode& refusal) const;
    /// Why a request with this token may not use a session service; Good when it may.
    StatusCode sessionRefusal(const NodeId& authenticationToken) const;
    /// The checks every request passes on its header before its service runs: a session
    /// service needs the channel's activated session, which `context` then names (and which
    /// counts as used). Good when the request may go on.
    StatusCode authorize(const ServiceEntry& service, const RequestHeader& header, ServiceContext& context);
    bool hasActivatedSession() const;
    /// Adds a chunk's body to the unfinished message; false when the budget for unfinished
    /// messages has no room for it (see makeUnfinishedRoom).
    bool keep(const uint8_t* data, std::size_t size);
    /// Makes room in the server's budget for this channel's message to hold `needed` bytes:
    /// the buffers connections keep between messages go first, then the unfinished messages of
    /// channels without an activated session that admission's rule names (server_admission.h),
    /// their connections closed. The bytes the message may hold now (at least `needed`); none,
    /// and nothing given up, when it does not fit the budget or its address's share even so.
    std::optional<std::size_t> makeUnfinishedRoom(std::size_t needed);
    /// Keeps no more of the unfinished message (nor the room it took); its last chunk is
    /// answered with a fault of `refusal`.
    void refuseMessage(StatusCode refusal, uint32_t requestHandle);
    /// The request handle of the unfinished message, from its header if that has come (with
    /// this chunk's body, when nothing is kept yet); 0 when it has not.
    uint32_t requestHandleOf(const uint8_t* chunkBody, std::size_t size) const;
    /// The unfinished message's next chunk is due within the chunk time-out from now, and its
    /// last within the message time-out from its first.
    void expectNextChunk();
    void waitNextChunk();
    void onChunkTimer();
    /// Checks the request header of the unfinished message once it has come: a request refused
    /// on it is no longer kept, only answered with a fault when its last chunk comes. False
    /// when there is no header to be found: the channel has failed.
    bool checkHead();
    /// Empties the reassembly buffer (which stays for the next message); with `forget` also
    /// forgets the unfinished message.
    void dropPartial(bool forget = true);
    /// A request whose entry serves it from its encoding (the body after its request header)
    /// into the response's.
    void serveEncoded(const ServiceEntry& service, ServiceContext& context, uint32_t requestId,
                      const RequestHeader& header, const uint8_t* body, std::size_t size);
    /// How an answer takes room in the budget of unsent bytes: a fault always; the session
    /// services' (and any of one chunk) in all of it; the rest, bulk, leaving some free.
    enum class Answer { Bulk, SessionService, Fault };
    static Answer answerOf(const TypeDescriptor& type) noexcept;
    /// Sends a response encoded after room for the chunk's prefix; one over the client's limit
    /// is answered with BadResponseTooLarge, unless it is a fault itself.
    void sendEncoded(uint32_t requestId, uint32_t requestHandle, std::vector<uint8_t> out,
                     Answer answer = Answer::Bulk);
    void sendChunks(tcp::MessageType type, uint32_t requestId, const uint8_t* body, std::size_t size);

    ServerConnection& connection_;
    bool helloReceived_ = false;
    tcp::ConnectionLimits limits_;
    std::string endpointUrl_;

    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;          // newest token
    uint32_t previousTokenId_ = 0;  // still accepted until the client uses the newest
    uint32_t sendTokenId_ = 0;      // the token our chunks carry
    Clock::time_point tokenExpiry_{};
    tcp::SequenceNumberCounter sendSequence_;
    std::optional<uint32_t> lastReceivedSequence_;

    // The message being reassembled from intermediate chunks.
    std::optional<uint32_t> partialRequestId_;
    tcp::MessageType partialType_ = tcp::MessageType::Message;
    std::vector<uint8_t> partialBody_;  // kept between messages, its capacity charged
    std::size_t partialSize_ = 0;       // body bytes received, kept or not
    Clock::time_point partialSince_{};  // its first chunk came then
    uint32_t partialChunks_ = 0;
    std::size_t charged_ = 0;  // partialBody_'s capacity, as counted in the server's budget
    bool headChecked_ = false;
    std::size_t headTriedAt_ = 0;  // bytes kept at the last attempt to decode the request header
    StatusCode partialRefusal_;    // Good while the message is kept
    uint32_t partialHandle_ = 0;   // its request handle, for the fault
    // The unfinished message's next chunk is due by this; the timer, armed at most once, wakes
    // at the deadline it was set for and waits on while chunks have moved it.
    Clock::time_point nextChunkDue_{};
    Clock::time_point messageDue_{};  // and its last by this
    boost::asio::steady_timer chunkTimer_;
    bool chunkTimerArmed_ = false;
};

}  // namespace opcua
