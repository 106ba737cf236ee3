// Session bookkeeping of the server: timeouts, channel loss, publishing timers.
#include <malloc.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <vector>

#include "opcua/server_admission.h"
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

double Server::Impl::nowMs() const {
    return std::chrono::duration<double, std::milli>(now().time_since_epoch()).count();
}

ByteString Server::Impl::randomBytes(std::size_t count) {
    std::vector<uint8_t> bytes(count);
    kernelRandom.fill(bytes.data(), bytes.size());
    return ByteString(std::move(bytes));
}

NodeId Server::Impl::randomNodeId(uint16_t ns) {
    uint8_t bytes[16];
    kernelRandom.fill(bytes, sizeof bytes);
    Guid g;
    std::memcpy(&g.data1, bytes, 4);
    std::memcpy(&g.data2, bytes + 4, 2);
    std::memcpy(&g.data3, bytes + 6, 2);
    std::memcpy(g.data4.data(), bytes + 8, 8);
    return NodeId(ns, g);
}

uint32_t Server::Impl::newSubscriptionId() {
    for (;;) {
        const uint32_t id = kernelRandom.nonZeroId();
        bool taken = false;
        for (const auto& [token, session] : sessions) taken = taken || session->subscription(id);
        if (!taken) return id;
    }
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
        session->detachedAt = now();
        // Nobody reads what it would sample until its client takes it up again.
        session->pauseSampling();
        if (!session->activated) unactivated.push_back(token);
    }
    for (const auto& token : unactivated) removeSession(token, status::BadSessionClosed);
}

bool Server::Impl::makeSessionRoom(const PeerAddress& newcomer) {
    // A session on a live channel, activated, is its client's: it ends by that client or by its
    // timeout, never for room. One without a channel (its client has gone, or left it behind)
    // or not yet activated is what nobody uses.
    const auto& limits = config.limits();
    std::vector<detail::Claim> claims;
    std::vector<NodeId> tokens;
    for (const auto& [token, session] : sessions) {
        const bool inUse = session->activated && session->channel;
        claims.push_back({session->peer, inUse, session->channel ? session->lastActivity() : session->detachedAt});
        tokens.push_back(token);
    }
    const detail::Room room = detail::roomFor(
        newcomer, claims, {limits.maxSessions, limits.peerShare(limits.maxSessions)}, handshakeGrace(), now());
    for (const std::size_t taken : room.takes) removeSession(tokens[taken], status::BadSessionClosed);
    return room.admitted;
}

std::size_t Server::Impl::sessionsOn(const ServerChannel* channel) const {
    std::size_t n = 0;
    for (const auto& [token, session] : sessions) n += session->channel == channel ? 1 : 0;
    return n;
}

std::size_t Server::Impl::monitoredItemCount() const {
    std::size_t n = 0;
    for (const auto& [token, session] : sessions) n += session->itemCount();
    return n;
}

std::size_t Server::Impl::monitoredItemCount(const PeerAddress& peer) const {
    std::size_t n = 0;
    for (const auto& [token, session] : sessions) n += session->peer == peer ? session->itemCount() : 0;
    return n;
}

std::size_t Server::Impl::freeItemsOfDetachedSessions(std::size_t needed, const std::optional<PeerAddress>& peer) {
    const auto& limits = config.limits();
    const std::size_t max = peer ? limits.peerShare(limits.maxMonitoredItems) : limits.maxMonitoredItems;
    std::size_t used = peer ? monitoredItemCount(*peer) : monitoredItemCount();
    bool freed = false;
    while (used + needed > max) {
        // Nobody reads what a session without a channel samples; its client, should it come
        // back, finds the session gone and makes a new one.
        auto idlest = sessions.end();
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (!it->second->channel && it->second->itemCount() > 0 && (!peer || it->second->peer == *peer) &&
                (idlest == sessions.end() || it->second->lastActivity() < idlest->second->lastActivity()))
                idlest = it;
        if (idlest == sessions.end()) break;
        used -= idlest->second->itemCount();
        removeSession(NodeId(idlest->first), status::BadSessionClosed);
        freed = true;
    }
    if (freed) releaseMemorySoon();
    return used >= max ? 0 : max - used;
}

std::shared_ptr<detail::QueueBudget> Server::Impl::queueBudgetOf(const PeerAddress& peer) {
    const auto& limits = config.limits();
    queuedValues.total().setLimit(limits.maxQueuedValues);
    auto budget = queuedValues.of(peer, limits.peerShare(limits.maxQueuedValues));
    recountFairPart();
    return budget;
}

std::size_t Server::Impl::recountFairPart() {
    // The total binds only the addresses beyond their fair part of it: one within its part
    // keeps every value it takes while the others give room back (reclaimQueuedValues).
    return queuedValues.shareFairly();
}

void Server::Impl::reclaimQueuedValuesSoon() {
    if (reclaimPending) return;
    reclaimPending = true;
    boost::asio::post(io, [this] {
        reclaimQueuedValues();
        reclaimPending = false;
    });
}

void Server::Impl::reclaimQueuedValues() {
    // Items held because the budget was spent take values again where there is room now, but
    // not those of the addresses held to their fair part: their own values were what gave way,
    // and they go as their Publish requests take what they hold.
    letGoSpentItems(trimQueuedValues());
}

void Server::Impl::letGoSpentItems(const std::vector<PeerAddress>& except) {
    for (auto& [token, session] : sessions)
        if (std::find(except.begin(), except.end(), session->peer) == except.end())
            for (auto& [id, subscription] : session->subscriptions()) subscription->letGoSpent();
}

std::vector<PeerAddress> Server::Impl::trimQueuedValues() {
    detail::QueueBudget& total = queuedValues.total();
    // Room for a while, not for the next value only: a tenth of the total.
    const auto enough = [&] { return total.used() + total.limit() / 10 <= total.limit(); };
    std::vector<detail::Subscription*> late;
    for (auto& [token, session] : sessions)
        for (auto& [id, subscription] : session->subscriptions())
            if (subscription->holding() && !subscription->trimmed()) late.push_back(subscription.get());
    std::sort(late.begin(), late.end(), [](const auto* a, const auto* b) { return a->heldSince() < b->heldSince(); });
    for (auto* subscription : late) {
        if (enough()) return {};
        subscription->keepNewest();
    }
    if (enough()) return {};
    // Then the addresses beyond their fair part of the total: held to it while the total is
    // short, their subscriptions' items keep their newest values.
    const std::size_t fair = recountFairPart();
    std::vector<PeerAddress> beyond;
    queuedValues.forEach([&](const PeerAddress& peer, detail::QueueBudget& budget) {
        budget.setLimit(std::min(budget.limit(), fair));
        if (budget.used() > fair) beyond.push_back(peer);
    });
    queuedValuesShort = true;
    for (auto& [token, session] : sessions)
        if (std::find(beyond.begin(), beyond.end(), session->peer) != beyond.end())
            for (auto& [id, subscription] : session->subscriptions()) subscription->keepNewest();
    return beyond;
}

void Server::Impl::restoreQueueShares() {
    detail::QueueBudget& total = queuedValues.total();
    if (!queuedValuesShort || total.used() > total.limit() / 2) return;
    queuedValuesShort = false;
    const auto& limits = config.limits();
    queuedValues.forEach([&](const PeerAddress&, detail::QueueBudget& budget) {
        budget.setLimit(limits.peerShare(limits.maxQueuedValues));
    });
    // Their addresses' shares back, the items held at the fair part take values again:
    // held, they would leave the room to the others, which outgrow the fair part at once.
    letGoSpentItems({});
}

Server::Impl::RefusedTransfers& Server::Impl::refusedTransfersOf(const PeerAddress& peer) {
    // Each address may have a few reconnects' worth of ids refused at once, and that many more
    // each second.
    const auto perSecond = static_cast<double>(config.limits().maxSubscriptionsPerSession);
    const auto now = this->now();
    for (auto& r : refusedTransfers)
        r.ids = std::max(0.0, r.ids - perSecond * std::chrono::duration<double>(now - r.at).count());
    for (auto& r : refusedTransfers) r.at = now;
    refusedTransfers.erase(std::remove_if(refusedTransfers.begin(), refusedTransfers.end(),
                                          [&](const RefusedTransfers& r) { return r.ids == 0 && r.peer != peer; }),
                           refusedTransfers.end());
    for (auto& r : refusedTransfers)
        if (r.peer == peer) return r;
    return refusedTransfers.emplace_back(RefusedTransfers{peer, 0, now});
}

void Server::Impl::startHousekeeping() {
    housekeeping.arm(now() + std::chrono::milliseconds(config.limits().housekeepingPeriodMs), [this] {
        if (!running) return;
        keepHouse();
        startHousekeeping();
    });
}

void Server::Impl::keepHouse() {
    const auto now = this->now();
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
    std::vector<std::shared_ptr<ServerConnection>> all(connections.begin(), connections.end());
    for (const auto& connection : all) connection->closeIfOverdue(now);
    releaseQuietBuffers(now);
    recountFairPart();  // the addresses gone since leave their part to the others
    restoreQueueShares();
    if (connectionPeak >= 4 && connections.size() <= connectionPeak / 2) {
        connectionPeak = connections.size();
        releaseMemorySoon();
    }
}

void Server::Impl::startSubscription(Session& session, detail::Subscription& subscription) {
    const uint32_t id = subscription.id();
    Session* owner = &session;
    subscription.startTimer(
        timers,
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
