#pragma once
// The client's end of one UA TCP connection and its secure channel (IEC 62541-6 clauses 6.7 and
// 7.1): TCP connect, Hello/Acknowledge, OpenSecureChannel (issue and renew) with security policy
// None, requests sent as MSG chunks and matched to their answers by request id, per-request
// timeouts, CloseSecureChannel. Runs on the client's event loop only.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "opcua/clock.h"
#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/tcp/assembler.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/framereader.h"
#include "opcua/tcp/protocol.h"

namespace opcua {

struct ClientConfig;

class ClientChannel : public std::enable_shared_from_this<ClientChannel> {
public:
    /// Completes a request: Good with the decoded answer, or the bad status of a request that
    /// got none (answer null).
    using Completion = std::function<void(StatusCode, DecodedMessage*)>;

    ClientChannel(boost::asio::io_context& io, const ClientConfig& config);
    ~ClientChannel();

    /// Connects, says Hello and opens the secure channel; `done` gets Good, or the failure once
    /// the deadline has passed (BadTimeout) or the peer refused.
    void open(const std::string& host, const std::string& port, const std::string& endpointUrl,
              RealTime::time_point deadline, std::function<void(StatusCode)> done);
    bool isOpen() const noexcept { return state_ == State::Open; }

    /// Sends a request whose header the caller has filled in, except for the request handle,
    /// which becomes the request id. The completion runs exactly once.
    void send(const void* request, const TypeDescriptor& type, std::chrono::milliseconds timeout, Completion done);

    /// Runs once when an open channel is lost (not when close() ends it).
    void onLost(std::function<void(StatusCode)> callback) { onLost_ = std::move(callback); }

    /// Sends CloseSecureChannel when open, closes the socket and fails every request that is
    /// still waiting with `why`.
    void close(StatusCode why);
    /// Fails every request that is still waiting with `why`, keeping the connection.
    void failPending(StatusCode why);
    RealTime::time_point lastSend() const noexcept { return lastSend_; }

private:
    enum class State { Idle, Connecting, Hello, Opening, Open, Closed };
    struct Pending {
        RealTime::time_point deadline;
        Completion done;
    };

    void startTimer();
    void onTimer();
    void startRead();
    void onData(std::size_t size);
    void onFrame(const std::vector<uint8_t>& frame);
    void onAcknowledge(const std::vector<uint8_t>& frame);
    void onMessage(tcp::AssembledMessage& message);
    void onOpenResponse(const OpenSecureChannelResponse& response);
    void sendOpen(SecurityTokenRequestType type);
    void sendChunks(tcp::MessageType type, uint32_t requestId, const std::vector<uint8_t>& body);
    void write(std::vector<uint8_t> bytes);
    void startWrite();
    /// The connection failed: before it was open the open completes with `why`, after it the
    /// loss is reported.
    void fail(StatusCode why);
    void finishOpen(StatusCode result);

    boost::asio::io_context& io_;
    const ClientConfig& config_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    State state_ = State::Idle;
    std::string endpointUrl_;
    RealTime::time_point openDeadline_{};
    std::function<void(StatusCode)> openDone_;
    std::function<void(StatusCode)> onLost_;

    tcp::HelloMessage hello_;
    tcp::ConnectionLimits limits_;
    tcp::FrameReader reader_;
    tcp::MessageAssembler assembler_;
    std::array<uint8_t, 65536> readBuffer_{};
    std::deque<std::vector<uint8_t>> writeQueue_;
    bool writing_ = false;

    uint32_t channelId_ = 0;
    uint32_t tokenId_ = 0;
    RealTime::time_point renewAt_{};
    bool renewing_ = false;
    tcp::SequenceNumberCounter sendSequence_;
    uint32_t nextRequestId_ = 1;
    uint32_t openRequestId_ = 0;
    std::map<uint32_t, Pending> pending_;
    RealTime::time_point lastSend_{};
};

}  // namespace opcua
