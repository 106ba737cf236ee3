#pragma once
// A raw OPC UA TCP peer for the benchmarks: one socket, frames read and chunks written by hand,
// every failure an empty answer or false rather than an exception, since a server may cut a
// hostile peer off at any point. The benchmark client and the attack benchmarks build on it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"

namespace bench {

class RawPeer {
public:
    /// Connects to `host`:`port`, from the address `from` when one is given (any of 127.0.0.0/8
    /// on loopback, as hosts of a network would), with a receive buffer of `receiveBuffer` bytes
    /// when one is given; connected() tells whether that worked.
    RawPeer(const std::string& host, uint16_t port, const std::string& from = {},
            int receiveBuffer = 0);
    bool connected() const noexcept { return connected_; }
    boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }

    /// Sends the Hello and reads the answer's frame (Acknowledge or Error); empty when none came.
    std::vector<uint8_t> hello(const opcua::tcp::HelloMessage& hello);
    /// One whole frame; empty when the socket failed or the header's size is below 8 bytes or
    /// above `maxSize`.
    std::vector<uint8_t> frame(uint32_t maxSize = 64U << 20);
    /// `body` as chunks of `type` on this peer's channel (0 until one is open).
    opcua::StatusCode chunk(opcua::tcp::MessageType type, const std::vector<uint8_t>& body,
                            uint32_t requestId, std::vector<std::vector<uint8_t>>& chunks,
                            opcua::StatusCode tooLarge = opcua::status::BadRequestTooLarge);
    bool write(const std::vector<uint8_t>& bytes);
    /// chunk() and write() of every chunk; false when either failed.
    bool send(opcua::tcp::MessageType type, const std::vector<uint8_t>& body, uint32_t requestId);
    /// OpenSecureChannel with security None, as request `requestId`: the server's answer, whose
    /// channel and token this peer then uses; none when it refused or closed.
    std::optional<opcua::OpenSecureChannelResponse> openChannel(uint32_t requestId = 1);

    /// The chunk sizes: what the Acknowledge negotiated, or 65,535 bytes a chunk before.
    opcua::tcp::ConnectionLimits limits;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    opcua::tcp::SequenceNumberCounter sequence_;
    bool connected_ = false;
};

/// A raw channel with `sessions` activated sessions on it, requests sent and answers read by
/// hand: an empty answer once the server has closed the connection.
class RawSession {
public:
    RawSession(uint16_t port, const std::string& from = {}, int receiveBuffer = 0)
        : peer_("127.0.0.1", port, from, receiveBuffer) {}
    /// Hello, OpenSecureChannel, then CreateSession and ActivateSession `sessions` times; false
    /// when any step failed.
    bool open(const std::string& applicationUri, double sessionTimeoutMs, std::size_t sessions = 1);
    /// `request` in session `session`, and its answer.
    template <typename Req>
    opcua::DecodedMessage call(Req request, std::size_t session = 0) {
        request.requestHeader.authenticationToken =
            session < tokens_.size() ? tokens_[session] : opcua::NodeId();
        std::vector<uint8_t> body;
        opcua::encodeMessage(request, body);
        return exchange(body);
    }
    /// `request` in session `session`, its answer left unread; false when the send failed.
    template <typename Req>
    bool post(Req request, std::size_t session = 0) {
        request.requestHeader.authenticationToken =
            session < tokens_.size() ? tokens_[session] : opcua::NodeId();
        std::vector<uint8_t> body;
        opcua::encodeMessage(request, body);
        return peer_.send(opcua::tcp::MessageType::Message, body, next_++);
    }
    /// Shuts the socket down, which also ends a call waiting in another thread.
    void close();
    RawPeer& peer() noexcept { return peer_; }
    std::size_t sessions() const noexcept { return tokens_.size(); }

private:
    opcua::DecodedMessage exchange(const std::vector<uint8_t>& body);

    RawPeer peer_;
    std::vector<opcua::NodeId> tokens_;
    uint32_t next_ = 2;
    std::vector<uint8_t> body_;
};

}  // namespace bench
