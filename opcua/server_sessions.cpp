// Session bookkeeping of the server: timeouts, channel loss, publishing timers.
#include <malloc.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <vector>

#include "opcua/server_channel.h"
#include "opcua/server_connection.h"
#include "opcua/server_impl.h"

namespace opcua {

void Server::Impl::releaseMemorySoon() {
    if (releasePending) return;
    releasePending = true;
    boost::asio::post(io, [this] {
        releasePending = false;
        connectionPeak = connections.size();
        // The allocator's own thresholds are the program's to set: this gives back the free
        // pages its heaps hold now, and nothing else.
        ::malloc_trim(0);
    });
}

double Server::Impl::nowMs() noexcept {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

ByteString Server::Impl::randomBytes(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return ByteString(std::move(bytes));
}

NodeId Server::Impl::randomNodeId(uint16_t ns) {
    Guid g;
    const uint64_t a = random();
    const uint64_t b = random();
    g.data1 = static_cast<uint32_t>(a);
    g.data2 = static_cast<uint16_t>(a >> 32);
    g.data3 = static_cast<uint16_t>(a >> 48);
    for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(b >> (8 * i));
    return NodeId(ns, g);
}

void Server::Impl::removeSession(const NodeId& token, StatusCode publishStatus) {
    auto it = sessions.find(token);
    if (it == sessions.end()) return;
    std::unique_ptr<Session> session = std::move(it->second);
    sessions.erase(it);
    session->failPublishRequests(publishStatus);
}

void Server::Impl::detachChannel(const ServerChannel* channel) {
    // A session never activated is half a handshake: nobody can take it up again, and kept
    // for its requested timeout (up to an hour) it would hold a slot of the table for nothing.
    std::vector<NodeId> unactivated;
    for (auto& [token, session] : sessions) {
        if (session->channel != channel) continue;
        session->dropPublishRequests(channel);
        session->channel = nullptr;
        if (!session->activated) unactivated.push_back(token);
    }
    for (const auto& token : unactivated) removeSession(token, status::BadSessionClosed);
}

bool Server::Impl::makeSessionRoom() {
    // A session without a channel waits for its client to come back on a new one; when a
    // newcomer would be refused, the one that has waited longest gives way.
    auto idlest = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (!it->second->channel &&
            (idlest == sessions.end() || it->second->lastActivity() < idlest->second->lastActivity()))
            idlest = it;
    if (idlest == sessions.end()) return false;
    removeSession(NodeId(idlest->first), status::BadSessionClosed);
    return true;
}

void Server::Impl::startHousekeeping() {
    if (!housekeeping) housekeeping = std::make_unique<boost::asio::steady_timer>(io);
    housekeeping->expires_after(std::chrono::milliseconds(200));
    housekeeping->async_wait([this](const boost::system::error_code& ec) {
        if (ec || !running) return;
        const auto now = Session::Clock::now();
        // A session not activated within a handshake step ends like a stalled handshake.
        const auto activationDeadline = std::chrono::milliseconds(config.limits().handshakeStepTimeoutMs);
        std::vector<NodeId> expired;
        for (auto& [token, session] : sessions) {
            if (session->expired(now) || (!session->activated && now - session->lastActivity() > activationDeadline))
                expired.push_back(token);
            else
                session->expirePublishRequests(now);
        }
        for (const auto& token : expired) removeSession(token, status::BadSessionClosed);
        std::vector<std::shared_ptr<ServerConnection>> stale;
        for (const auto& connection : connections)
            if (connection->channel() && connection->channel()->tokenExpired(now)) stale.push_back(connection);
        for (const auto& connection : stale) connection->close();
        if (connectionPeak >= 4 && connections.size() <= connectionPeak / 2) {
            connectionPeak = connections.size();
            releaseMemorySoon();
        }
        startHousekeeping();
    });
}

void Server::Impl::startSubscription(Session& session, detail::Subscription& subscription) {
    const uint32_t id = subscription.id();
    Session* owner = &session;
    subscription.startTimer(
        io,
        [this, owner, id] {
            detail::Subscription* sub = owner->subscription(id);
            if (!sub) return;
            if (!sub->tick(space, nowMs(), *owner)) owner->subscriptions().erase(id);  // lifetime ran out
        },
        [this, owner, id] {
            if (detail::Subscription* sub = owner->subscription(id)) sub->sample(space, nowMs());
        });
}

}  // namespace opcua
