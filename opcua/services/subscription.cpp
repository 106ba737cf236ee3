// Subscription service set (IEC 62541-4 clause 5.13).
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "opcua/services/service_context.h"

namespace opcua::services {

namespace {

// Requests' worth of refused ids an address may have at once; they leak away at one request's
// worth (maxSubscriptionsPerSession ids) a second.
constexpr std::size_t kRefusedTransferRequests = 10;

// A session lives by its client's requests (IEC 62541-4 clause 5.6.2), and a subscriber's come
// as its Publish requests are answered: a keep-alive at least every keep-alive period. That
// period is kept to half the session's timeout, the publishing interval with it where it is
// longer, so that a live client answering each keep-alive with a new Publish keeps its session.
double longestKeepAliveMs(double sessionTimeoutMs) {
    return sessionTimeoutMs / 2;
}

detail::Subscription::Settings revise(const ServerConfig::Limits& limits, double sessionTimeoutMs, double interval,
                                      uint32_t lifetime, uint32_t keepAlive, uint32_t maxNotifications, bool enabled,
                                      uint8_t priority) {
    detail::Subscription::Settings s;
    const double longestInterval =
        std::clamp(longestKeepAliveMs(sessionTimeoutMs), limits.minPublishingIntervalMs, 3'600'000.0);
    s.publishingInterval = std::isfinite(interval)
                               ? std::clamp(interval, limits.minPublishingIntervalMs, longestInterval)
                               : limits.minPublishingIntervalMs;
    // A subscription whose client sends no Publish lives out its lifetime: bounded in time, not
    // only in cycles. It is at least three keep-alive periods (IEC 62541-4 clause 5.13.2.2).
    const auto longest = static_cast<uint32_t>(
        std::clamp(std::floor(limits.maxSubscriptionLifetimeMs / s.publishingInterval), 3.0, 100'000.0));
    const auto cycles = static_cast<uint32_t>(
        std::clamp(std::floor(longestKeepAliveMs(sessionTimeoutMs) / s.publishingInterval), 1.0, 10'000.0));
    s.maxKeepAliveCount = std::clamp<uint32_t>(keepAlive == 0 ? 10 : keepAlive, 1, std::min(cycles, longest / 3));
    s.lifetimeCount = std::clamp<uint32_t>(lifetime, 3 * s.maxKeepAliveCount, longest);
    s.maxNotificationsPerPublish = maxNotifications;
    s.publishingEnabled = enabled;
    s.priority = priority;
    return s;
}

}  // namespace

void createSubscription(ServiceContext& context, const CreateSubscriptionRequest& request,
                        CreateSubscriptionResponse& response) {
    Server::Impl& server = context.server;
    const auto& limits = server.config.limits();
    Session& session = *context.session;
    if (session.subscriptions().size() >= limits.maxSubscriptionsPerSession) {
        response.responseHeader.serviceResult = status::BadTooManySubscriptions;
        return;
    }
    const auto settings = revise(limits, session.timeoutMs(), request.requestedPublishingInterval,
                                 request.requestedLifetimeCount, request.requestedMaxKeepAliveCount,
                                 request.maxNotificationsPerPublish, request.publishingEnabled, request.priority);
    const uint32_t id = server.newSubscriptionId();
    auto subscription =
        std::make_unique<detail::Subscription>(id, settings, limits.maxNotificationsQueuedPerSubscription);
    detail::Subscription& sub = *subscription;
    sub.queued().countIn(&session.queued());
    session.subscriptions().emplace(id, std::move(subscription));
    server.startSubscription(session, sub);
    response.subscriptionId = id;
    response.revisedPublishingInterval = settings.publishingInterval;
    response.revisedLifetimeCount = settings.lifetimeCount;
    response.revisedMaxKeepAliveCount = settings.maxKeepAliveCount;
}

void modifySubscription(ServiceContext& context, const ModifySubscriptionRequest& request,
                        ModifySubscriptionResponse& response) {
    detail::Subscription* sub = context.session->subscription(request.subscriptionId);
    if (!sub) {
        response.responseHeader.serviceResult = status::BadSubscriptionIdInvalid;
        return;
    }
    const auto settings =
        revise(context.server.config.limits(), context.session->timeoutMs(), request.requestedPublishingInterval,
               request.requestedLifetimeCount, request.requestedMaxKeepAliveCount, request.maxNotificationsPerPublish,
               sub->settings().publishingEnabled, request.priority);
    sub->setSettings(settings);
    response.revisedPublishingInterval = settings.publishingInterval;
    response.revisedLifetimeCount = settings.lifetimeCount;
    response.revisedMaxKeepAliveCount = settings.maxKeepAliveCount;
}

void deleteSubscriptions(ServiceContext& context, const DeleteSubscriptionsRequest& request,
                         DeleteSubscriptionsResponse& response) {
    if (request.subscriptionIds.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    auto& subs = context.session->subscriptions();
    std::size_t items = 0;
    for (uint32_t id : request.subscriptionIds) {
        auto it = subs.find(id);
        if (it == subs.end()) {
            response.results.push_back(status::BadSubscriptionIdInvalid);
            continue;
        }
        items += it->second->itemCount();
        subs.erase(it);
        response.results.push_back(status::Good);
    }
    if (subs.empty()) context.session->failPublishRequests(status::BadNoSubscription);
    // What many items took goes back; a trim for every small delete would cost the loop more.
    if (items >= Server::Impl::kReleaseAfterItems) context.server.releaseMemorySoon();
}

void setPublishingMode(ServiceContext& context, const SetPublishingModeRequest& request,
                       SetPublishingModeResponse& response) {
    if (request.subscriptionIds.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    for (uint32_t id : request.subscriptionIds) {
        detail::Subscription* sub = context.session->subscription(id);
        if (sub) sub->setPublishingEnabled(request.publishingEnabled);
        response.results.push_back(sub ? status::Good : status::BadSubscriptionIdInvalid);
    }
}

void publish(ServiceContext& context, const PublishRequest& request, PublishResponse& /*response*/) {
    Session& session = *context.session;
    std::vector<StatusCode> results;
    results.reserve(request.subscriptionAcknowledgements.size());
    for (const auto& ack : request.subscriptionAcknowledgements) {
        detail::Subscription* sub = session.subscription(ack.subscriptionId);
        results.push_back(sub ? sub->acknowledge(ack.sequenceNumber) : status::BadSubscriptionIdInvalid);
    }
    auto deadline = Clock::time_point{};
    if (request.requestHeader.timeoutHint != 0)
        deadline = context.server.now() + std::chrono::milliseconds(request.requestHeader.timeoutHint);
    context.deferred = true;
    session.queuePublish(
        request, std::move(results),
        [reply = context.reply](PublishResponse&& r) { reply(&r, typeOf<PublishResponse>()); }, deadline);
}

void republish(ServiceContext& context, const RepublishRequest& request, RepublishResponse& response) {
    detail::Subscription* sub = context.session->subscription(request.subscriptionId);
    if (!sub) {
        response.responseHeader.serviceResult = status::BadSubscriptionIdInvalid;
        return;
    }
    const NotificationMessage* message = sub->find(request.retransmitSequenceNumber);
    if (!message) {
        response.responseHeader.serviceResult = status::BadMessageNotAvailable;
        return;
    }
    response.notificationMessage = *message;
}

// A client that lost its connection takes its subscriptions over to a new session (IEC 62541-4
// clause 5.13.7). Every channel here is unsigned (security mode None) and every session
// anonymous: the ApplicationUri a client gives is easily guessed, the address it connects from
// is not chosen freely. So a subscription moves only on its own client's reconnect: its session
// has lost its channel, and the new session gives the same ApplicationUri from the same address.
// Every other id answers BadSubscriptionIdInvalid, as one that does not exist, so that ids cannot
// be told apart by trying them; and a session, or an address, that keeps naming ids that are
// not its client's has its later transfers refused alike, unchecked.
void transferSubscriptions(ServiceContext& context, const TransferSubscriptionsRequest& request,
                           TransferSubscriptionsResponse& response) {
    Server::Impl& server = context.server;
    const auto& limits = server.config.limits();
    if (request.subscriptionIds.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    // A client takes back at most what one session may hold.
    if (request.subscriptionIds.size() > limits.maxSubscriptionsPerSession) {
        response.responseHeader.serviceResult = status::BadTooManyOperations;
        return;
    }
    Session& target = *context.session;
    auto& refused = server.refusedTransfersOf(target.peer);
    const double allowed = static_cast<double>(kRefusedTransferRequests * limits.maxSubscriptionsPerSession);
    const bool barred = target.refusedTransferIds >= limits.maxSubscriptionsPerSession || refused.ids >= allowed;
    std::unordered_map<uint32_t, Session*> owners;
    if (!barred)
        for (auto& [token, session] : server.sessions)
            for (const auto& [id, sub] : session->subscriptions()) owners.emplace(id, session.get());
    response.results.reserve(request.subscriptionIds.size());
    for (const uint32_t id : request.subscriptionIds) {
        TransferResult& result = response.results.emplace_back();
        auto owner = owners.find(id);
        Session* from = owner == owners.end() ? nullptr : owner->second;
        if (from == &target) {
            result.statusCode = status::BadNothingToDo;  // it is this session's already
            continue;
        }
        if (!from || from->channel || from->clientUri().empty() || from->clientUri() != target.clientUri() ||
            from->peer != target.peer) {
            // And it stays where it is. Asked while barred, it counts all the same: who keeps
            // trying stays barred, and once it stops its address is not for long.
            result.statusCode = status::BadSubscriptionIdInvalid;
            ++target.refusedTransferIds;
            refused.ids = std::min(refused.ids + 1, 2 * allowed);
            continue;
        }
        if (target.subscriptions().size() >= limits.maxSubscriptionsPerSession) {
            result.statusCode = status::BadTooManySubscriptions;
            continue;
        }
        target.subscriptions().insert(from->subscriptions().extract(id));
        owner->second = &target;
        detail::Subscription& sub = *target.subscription(id);
        sub.queued().countIn(&target.queued());
        sub.resume();
        // Its keep-alive comes within this session's timeout too (the client is not told: what
        // it sees comes sooner than it asked, never later).
        const auto& s = sub.settings();
        sub.setSettings(revise(limits, target.timeoutMs(), s.publishingInterval, s.lifetimeCount, s.maxKeepAliveCount,
                               s.maxNotificationsPerPublish, s.publishingEnabled, s.priority));
        // Its publishing cycle now answers this session's Publish requests.
        server.startSubscription(target, sub);
        target.subscriptionReceived(id);
        from->subscriptionTransferred(id, sub.nextSequenceNumber());
        if (request.sendInitialValues)
            for (auto& [itemId, item] : sub.items()) item->repeatLastValue();
        result.statusCode = status::Good;
        result.availableSequenceNumbers = sub.availableSequenceNumbers();
    }
}

}  // namespace opcua::services
