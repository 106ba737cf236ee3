#include "opcua_bench_raw_peer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "opcua/encoding.h"

namespace bench {

namespace asio = boost::asio;
using namespace opcua;

RawPeer::RawPeer(const std::string& host, uint16_t port, const std::string& from, int receiveBuffer)
    : socket_(io_) {
    limits.sendBufferSize = 65535;
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint server(asio::ip::make_address(host), port);
    if (!from.empty() || receiveBuffer > 0) {
        socket_.open(server.protocol(), ec);
        // Set before connecting, so that the window offered is as small from the start.
        if (!ec && receiveBuffer > 0)
            socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
        if (!ec && !from.empty())
            socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (ec)
            return;
    }
    socket_.connect(server, ec);
    connected_ = !ec;
    if (connected_)
        socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

std::vector<uint8_t> RawPeer::hello(const tcp::HelloMessage& hello) {
    return write(tcp::encodeHello(hello)) ? frame() : std::vector<uint8_t>();
}

std::vector<uint8_t> RawPeer::frame(uint32_t maxSize) {
    std::vector<uint8_t> f(8);
    boost::system::error_code ec;
    asio::read(socket_, asio::buffer(f), ec);
    if (ec)
        return {};
    const uint32_t size = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
    if (size < 8 || size > maxSize)
        return {};
    f.resize(size);
    asio::read(socket_, asio::buffer(f.data() + 8, size - 8), ec);
    return ec ? std::vector<uint8_t>() : f;
}

StatusCode RawPeer::chunk(tcp::MessageType type, const std::vector<uint8_t>& body,
                          uint32_t requestId, std::vector<std::vector<uint8_t>>& chunks,
                          StatusCode tooLarge) {
    tcp::ChunkFields fields;
    fields.type = type;
    fields.secureChannelId = channelId;
    fields.tokenId = tokenId;
    fields.requestId = requestId;
    chunks.clear();
    return tcp::chunkMessage(fields, body.data(), body.size(), limits, sequence_, chunks, tooLarge);
}

bool RawPeer::write(const std::vector<uint8_t>& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
}

bool RawPeer::send(tcp::MessageType type, const std::vector<uint8_t>& body, uint32_t requestId) {
    std::vector<std::vector<uint8_t>> chunks;
    if (chunk(type, body, requestId, chunks).isBad())
        return false;
    for (const auto& c : chunks)
        if (!write(c))
            return false;
    return true;
}

std::optional<OpenSecureChannelResponse> RawPeer::openChannel(uint32_t requestId) {
    OpenSecureChannelRequest open;
    open.requestType = SecurityTokenRequestType::Issue;
    open.securityMode = MessageSecurityMode::None;
    open.requestedLifetime = 600000;
    std::vector<uint8_t> body;
    encodeMessage(open, body);
    if (!send(tcp::MessageType::OpenSecureChannel, body, requestId))
        return std::nullopt;
    const auto opened = frame();
    tcp::Chunk chunk;
    if (tcp::parseChunk(opened.data(), opened.size(), chunk).isBad())
        return std::nullopt;
    DecodedMessage m = decodeMessage(chunk.body, chunk.bodySize);
    auto* response = m.get<OpenSecureChannelResponse>();
    if (!response)
        return std::nullopt;
    channelId = response->securityToken.channelId;
    tokenId = response->securityToken.tokenId;
    return std::move(*response);
}

bool RawSession::open(const std::string& applicationUri, double sessionTimeoutMs,
                      std::size_t sessions) {
    tcp::HelloMessage hello;
    if (!peer_.connected() || peer_.hello(hello).empty() || !peer_.openChannel())
        return false;
    for (std::size_t i = 0; i < sessions; ++i) {
        CreateSessionRequest create;
        create.clientDescription.applicationUri = applicationUri;
        create.requestedSessionTimeout = sessionTimeoutMs;
        DecodedMessage created = call(create, tokens_.size());
        const auto* session = created.get<CreateSessionResponse>();
        if (!session)
            return false;
        tokens_.push_back(session->authenticationToken);
        if (!call(ActivateSessionRequest(), tokens_.size() - 1).get<ActivateSessionResponse>())
            return false;
    }
    return true;
}

void RawSession::close() {
    boost::system::error_code ec;
    peer_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

DecodedMessage RawSession::exchange(const std::vector<uint8_t>& body) {
    if (!peer_.send(tcp::MessageType::Message, body, next_++))
        return {};
    body_.clear();
    for (;;) {
        const auto f = peer_.frame();
        tcp::Chunk chunk;
        if (f.empty() || tcp::parseChunk(f.data(), f.size(), chunk).isBad())
            return {};
        body_.insert(body_.end(), chunk.body, chunk.body + chunk.bodySize);
        if (chunk.header.chunkType == tcp::ChunkType::Final)
            return decodeMessage(body_.data(), body_.size());
    }
}

}  // namespace bench
