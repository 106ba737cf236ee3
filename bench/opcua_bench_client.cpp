/*
 * Opens a connection without security: Hello and Acknowledge with negotiated limits, a secure
 * channel, then CreateSession and ActivateSession with an anonymous identity, any failure
 * throwing. Each request leaves through sendBody, which splits the encoded body into chunks under
 * a new request id. receive collects chunks until the final one and decodes the joined body.
 * closeSession discards answers until the one carrying its own request handle.
 */
#include "opcua_bench_client.h"

#include <random>
#include <stdexcept>

namespace bench {

using namespace opcua;

Client::Client(const std::string& host, uint16_t port) : peer_(host, port) {
    if (!peer_.connected())
        throw std::runtime_error("no connection");
    tcp::HelloMessage hello;
    // Proposes 65535 for both buffers; negotiateAsClient settles them against the Acknowledge into
    // peer_.limits, which chunking then obeys.
    hello.receiveBufferSize = hello.sendBufferSize = 65535;
    hello.endpointUrl = "opc.tcp://" + host + ":" + std::to_string(port);
    const auto ackFrame = peer_.hello(hello);
    tcp::AcknowledgeMessage ack;
    if (tcp::decodeAcknowledge(ackFrame.data(), ackFrame.size(), ack).isBad() ||
        tcp::negotiateAsClient(hello, ack, peer_.limits).isBad())
        throw std::runtime_error("no Acknowledge");
    // The channel uses request id 1, so service requests start at 2.
    if (!peer_.openChannel(requestId_))
        throw std::runtime_error("no channel");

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
    // Defaults to the first token of the first endpoint, or "anonymous" if none is listed; the
    // loop below prefers an Anonymous token on an endpoint without security, the last match
    // winning.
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

uint32_t Client::sendBody(const std::vector<uint8_t>& body) {
    std::vector<std::vector<uint8_t>> chunks;
    // The id is raised before chunking, so every message gets a new one.
    peer_.chunk(tcp::MessageType::Message, body, ++requestId_, chunks).throwIfBad();
    for (const auto& c : chunks)
        if (!peer_.write(c))
            throw std::runtime_error("connection lost");
    return requestId_;
}

void Client::closeSession() {
    CloseSessionRequest close;
    close.deleteSubscriptions = true;
    send(close);
    // send set handle_ to this request's handle; answers to earlier requests still in flight are
    // read and dropped.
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

DecodedMessage Client::receive() {
    body_.clear();
    for (;;) {
        const auto f = peer_.frame();
        if (f.empty())
            throw std::runtime_error("connection lost or a bad frame size");
        // An Error message's type starts with 'E'.
        if (f[0] == 'E')
            throw std::runtime_error("server sent Error");
        tcp::Chunk chunk;
        tcp::parseChunk(f.data(), f.size(), chunk).throwIfBad();
        body_.insert(body_.end(), chunk.body, chunk.body + chunk.bodySize);
        // Intermediate chunks only add to body_, which is cleared at the start of each call.
        if (chunk.header.chunkType == tcp::ChunkType::Final)
            break;
    }
    DecodeLimits limits;
    // Arrays of up to 4,194,304 elements are accepted when decoding.
    limits.maxArrayLength = 1U << 22;
    return decodeMessage(body_.data(), body_.size(), limits);
}

}  // namespace bench
