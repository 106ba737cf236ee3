// Session service set (IEC 62541-4 clause 5.6): anonymous sessions only.
#include <algorithm>

#include "opcua/server_channel.h"
#include "opcua/server_connection.h"
#include "opcua/services/service_context.h"

namespace opcua::services {

// Creates a session that is not yet activated and stores it under its authentication token. It
// refuses with BadTooManySessions when the channel already has its limit of sessions or when the
// server cannot make room for the peer's address.
void createSession(ServiceContext& context, const CreateSessionRequest& request, CreateSessionResponse& response) {
    Server::Impl& server = context.server;
    const auto& limits = server.config.limits();
    // A channel normally carries one session: a few are room enough, and one connection cannot
    // fill the table.
    const PeerAddress peer = context.channel ? context.channel->connection().peer() : PeerAddress();
    // Because of the short-circuit, makeSessionRoom runs only when the per-channel check has
    // passed.
    if ((context.channel && server.sessionsOn(context.channel) >= limits.maxSessionsPerChannel) ||
        !server.makeSessionRoom(peer)) {
        response.responseHeader.serviceResult = status::BadTooManySessions;
        return;
    }
    double timeout = request.requestedSessionTimeout;
    // Zero, negative and NaN values all fail the test and become 60 s.
    if (!(timeout > 0)) timeout = 60'000;  // also NaN
    // Example: a request of 500 becomes 1000, and 90000 with a maximum of 30000 becomes 30000. The
    // max keeps the upper bound at no less than 1000, so clamp's bounds stay in order even when
    // the configured maximum is small.
    timeout = std::clamp(timeout, 1'000.0, std::max(1'000.0, limits.maxSessionTimeoutMs));
    // Id and token are drawn apart from the kernel's generator: the id, which other clients may
    // see, tells nothing of the token.
    NodeId id = server.randomNodeId(1);
    NodeId authenticationToken = server.randomNodeId(0);
    auto session = std::make_unique<Session>(server.config.clock(), std::move(id), std::move(authenticationToken),
                                             request.sessionName, request.clientDescription.applicationUri, timeout,
                                             limits.maxPublishRequestsPerSession);
    // Stays null for requests that do not come over a channel; activateSession rebinds it later.
    session->channel = context.channel;
    session->peer = peer;
    session->queued().setLimit(limits.maxQueuedValuesPerSession);
    session->countQueuesIn(server.queueBudgetOf(peer));
    response.sessionId = session->id();
    response.authenticationToken = session->authenticationToken();
    response.revisedSessionTimeout = timeout;
    response.serverNonce = server.randomBytes(32);
    // An empty URL in the request falls back to the one the client gave in its Hello.
    const std::string& url = request.endpointUrl.empty() ? context.endpointUrl : request.endpointUrl;
    response.serverEndpoints = endpointsFor(server, url);
    response.maxRequestMessageSize = limits.maxMessageSize;
    // The token is copied first, because moving the session into the table leaves the unique_ptr
    // empty.
    const NodeId token = session->authenticationToken();
    server.sessions.emplace(token, std::move(session));
    if (context.channel) context.channel->connection().reached(ServerConnection::Stage::SessionCreated);
}

void activateSession(ServiceContext& context, const ActivateSessionRequest& request,
                     ActivateSessionResponse& response) {
    Server::Impl& server = context.server;
    // The session is found by the token from the request header, not by its session id.
    auto it = server.sessions.find(request.requestHeader.authenticationToken);
    if (it == server.sessions.end()) {
        response.responseHeader.serviceResult = status::BadSessionIdInvalid;
        return;
    }
    Session& session = *it->second;
    // Anonymous only: a null token or an AnonymousIdentityToken (IEC 62541-4 clause 7.36.3).
    const ExtensionObject& token = request.userIdentityToken;
    // A null token or a decoded AnonymousIdentityToken passes; any other decoded token type is
    // rejected.
    const bool anonymous = token.isEmpty() || token.getDecodedData<AnonymousIdentityToken>() != nullptr;
    if (!anonymous) {
        response.responseHeader.serviceResult =
            token.isDecoded() ? status::BadIdentityTokenRejected : status::BadIdentityTokenInvalid;
        return;
    }
    // Moving a session to another channel counts against that channel's limit; reactivating it on
    // its own channel does not.
    if (context.channel && session.channel != context.channel &&
        server.sessionsOn(context.channel) >= server.config.limits().maxSessionsPerChannel) {
        response.responseHeader.serviceResult = status::BadTooManySessions;
        return;
    }
    // Publish requests that are still queued from the previous channel are dropped before the
    // session is rebound.
    if (session.channel && session.channel != context.channel) session.dropPublishRequests(session.channel);
    session.channel = context.channel;
    session.activated = true;
    if (session.channel) session.resumeSampling();
    session.touch();
    if (context.channel) {
        ServerConnection& connection = context.channel->connection();
        // Its handshake done, the connection did a client's work: it no longer counts in how
        // often its address comes.
        if (connection.stage() < ServerConnection::Stage::SessionActivated)
            server.arrivals.finished(connection.peer(), connection.acceptedAt(), server.now());
        connection.reached(ServerConnection::Stage::SessionActivated);
    }
    response.serverNonce = server.randomBytes(32);
    // One Good result is returned for each client software certificate, in order.
    response.results.assign(request.clientSoftwareCertificates.size(), status::Good);
}

void closeSession(ServiceContext& context, const CloseSessionRequest& request, CloseSessionResponse& response) {
    Server::Impl& server = context.server;
    auto it = server.sessions.find(request.requestHeader.authenticationToken);
    // A session can be closed only from the channel it is bound to; from any other channel it
    // answers as if the session were unknown.
    if (it == server.sessions.end() || it->second->channel != context.channel) {
        response.responseHeader.serviceResult = status::BadSessionIdInvalid;
        return;
    }
    server.removeSession(request.requestHeader.authenticationToken, status::BadSessionClosed);
}

}  // namespace opcua::services
