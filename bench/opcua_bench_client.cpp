#include "opcua_bench_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <random>
#include <stdexcept>

namespace bench {

namespace asio = boost::asio;
using namespace opcua;

Client::Client(const std::string& host, uint16_t port) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address(host), port));
    socket_.set_option(asio::ip::tcp::no_delay(true));
    tcp::HelloMessage hello;
    hello.receiveBufferSize = hello.sendBufferSize = 65535;
    hello.endpointUrl = "opc.tcp://" + host + ":" + std::to_string(port);
    asio::write(socket_, asio::buffer(tcp::encodeHello(hello)));
    const auto ackFrame = frame();
    tcp::AcknowledgeMessage ack;
    if (tcp::decodeAcknowledge(ackFrame.data(), ackFrame.size(), ack).isBad() ||
        tcp::negotiateAsClient(hello, ack, limits_).isBad())
        throw std::runtime_error("no Acknowledge");

    OpenSecureChannelRequest open;
    open.requestType = SecurityTokenRequestType::Issue;
    open.securityMode = MessageSecurityMode::None;
    open.requestedLifetime = 600000;
    std::vector<uint8_t> body;
    encodeMessage(open, body);
    sendBody(tcp::MessageType::OpenSecureChannel, body);
    DecodedMessage opened = receive();
    const auto* channel = opened.get<OpenSecureChannelResponse>();
    if (!channel)
        throw std::runtime_error("no channel");
    channelId_ = channel->securityToken.channelId;
    tokenId_ = channel->securityToken.tokenId;

    CreateSessionRequest create;
    create.requestedSessionTimeout = 600000;
    create.sessionName = "bench";
    create.endpointUrl = hello.endpointUrl;
    // A fresh nonce per session: a server may refuse one it has seen before.
    std::random_device random;
    std::string nonce(32, '\0');
    for (char& c : nonce)
        c = static_cast<char>(random());
    create.clientNonce = ByteString(nonce);
    create.clientDescription.applicationUri = "urn:bench";
    create.clientDescription.applicationType = ApplicationType::Client;
    auto created = call<CreateSessionResponse>(create);
    token_ = created.authenticationToken;
    ActivateSessionRequest activate;
    AnonymousIdentityToken anonymous;
    anonymous.policyId =
        created.serverEndpoints.empty() || created.serverEndpoints[0].userIdentityTokens.empty()
            ? "anonymous"
            : created.serverEndpoints[0].userIdentityTokens[0].policyId;
    for (const auto& e : created.serverEndpoints)
        for (const auto& p : e.userIdentityTokens)
            if (p.tokenType == UserTokenType::Anonymous &&
                e.securityMode == MessageSecurityMode::None)
                anonymous.policyId = p.policyId;
    activate.userIdentityToken = ExtensionObject::fromDecoded(anonymous);
    call<ActivateSessionResponse>(activate);
}

uint32_t Client::sendBody(tcp::MessageType type, const std::vector<uint8_t>& body) {
    tcp::ChunkFields fields;
    fields.type = type;
    fields.secureChannelId = channelId_;
    fields.tokenId = tokenId_;
    fields.requestId = ++requestId_;
    std::vector<std::vector<uint8_t>> chunks;
    tcp::chunkMessage(fields, body.data(), body.size(), limits_, sequence_, chunks,
                      status::BadRequestTooLarge)
        .throwIfBad();
    for (const auto& c : chunks)
        asio::write(socket_, asio::buffer(c));
    return fields.requestId;
}

void Client::closeSession() {
    CloseSessionRequest close;
    close.deleteSubscriptions = true;
    send(close);
    const uint32_t handle = handle_;
    for (;;) {
        DecodedMessage m = receive();
        if (const auto* r = m.get<CloseSessionResponse>();
            r && r->responseHeader.requestHandle == handle)
            return;
        if (const auto* f = m.get<ServiceFault>(); f && f->responseHeader.requestHandle == handle)
            return;
    }
}

std::vector<uint8_t> Client::frame() {
    std::vector<uint8_t> f(8);
    asio::read(socket_, asio::buffer(f));
    const uint32_t size = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
    if (size < 8 || size > (64U << 20))
        throw std::runtime_error("bad frame size");
    f.resize(size);
    asio::read(socket_, asio::buffer(f.data() + 8, size - 8));
    return f;
}

DecodedMessage Client::receive() {
    body_.clear();
    for (;;) {
        const auto f = frame();
        if (f[0] == 'E')
            throw std::runtime_error("server sent Error");
        tcp::Chunk chunk;
        tcp::parseChunk(f.data(), f.size(), chunk).throwIfBad();
        body_.insert(body_.end(), chunk.body, chunk.body + chunk.bodySize);
        if (chunk.header.chunkType == tcp::ChunkType::Final)
            break;
    }
    DecodeLimits limits;
    limits.maxArrayLength = 1U << 22;
    return decodeMessage(body_.data(), body_.size(), limits);
}

}  // namespace bench
