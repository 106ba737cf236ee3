/*
 * Holds a session's queued Publish requests and answers them. queuePublish stores each request
 * with its reply callback, and subscriptions answer the oldest one through publish, the
 * PublishSink side. The expire, fail and drop methods clear requests by deadline, by status or by
 * channel. A pending transfer notice goes before normal publishing, and each notice uses up one
 * request.
 */
#include "opcua/server_session.h"

#include <algorithm>

namespace opcua {

Session::Session(const Clock& clock, NodeId id, NodeId authenticationToken, std::string name, std::string clientUri,
                 double timeoutMs, std::size_t maxPublishRequests)
    : clock_(clock),
      id_(std::move(id)),
      token_(std::move(authenticationToken)),
      name_(std::move(name)),
      clientUri_(std::move(clientUri)),
      timeoutMs_(timeoutMs),
      maxPublishRequests_(maxPublishRequests),
      lastActivity_(clock.now()) {}

Session::~Session() = default;

// addressQueued_ is declared before queued_, so the address's budget outlives the session's own
// budget that counts in it.
void Session::countQueuesIn(std::shared_ptr<detail::QueueBudget> address) {
    queued_.countIn(address.get());
    addressQueued_ = std::move(address);
}

void Session::resumeSampling() {
    for (auto& [id, sub] : subscriptions_) sub->resume();
}

void Session::pauseSampling() {
    for (auto& [id, sub] : subscriptions_) {
        sub->pause();
        sub->dropQueued();
    }
}

bool Session::expired(Clock::time_point now) const noexcept {
    // For example, timeoutMs 1500.5 gives 1500500 µs; the comparison is strict, so a session idle
    // exactly that long has not expired yet.
    return now - lastActivity_ > std::chrono::microseconds(static_cast<int64_t>(timeoutMs_ * 1000));
}

std::size_t Session::itemCount() const noexcept {
    std::size_t n = 0;
    for (const auto& [id, sub] : subscriptions_) n += sub->itemCount();
    return n;
}

detail::Subscription* Session::subscription(uint32_t id) {
    auto it = subscriptions_.find(id);
    return it == subscriptions_.end() ? nullptr : it->second.get();
}

namespace {
PublishResponse faultResponse(uint32_t requestHandle, StatusCode status) {
    PublishResponse response;
    response.responseHeader.requestHandle = requestHandle;
    response.responseHeader.timestamp = DateTime::now();
    response.responseHeader.serviceResult = status;
    return response;
}
}  // namespace

void Session::queuePublish(const PublishRequest& request, std::vector<StatusCode> ackResults, Reply reply,
                           Clock::time_point deadline) {
    // While a notice waits, the request is answered at once and never queued, so no subscription
    // sees it.
    if (!transferred_.empty())
        return sendTransferNotice(reply, request.requestHeader.requestHandle, std::move(ackResults));
    // With no subscription, the acknowledgement results still go back, in the BadNoSubscription
    // answer.
    if (subscriptions_.empty()) {
        PublishResponse response = faultResponse(request.requestHeader.requestHandle, status::BadNoSubscription);
        response.results = std::move(ackResults);
        reply(std::move(response));
        return;
    }
    // With maxPublishRequests_ 3, a fourth request answers the oldest with
    // BadTooManyPublishRequests and joins the back of the queue.
    if (publishQueue_.size() >= maxPublishRequests_) {
        PendingPublish oldest = std::move(publishQueue_.front());
        publishQueue_.pop_front();
        oldest.reply(faultResponse(oldest.requestHandle, status::BadTooManyPublishRequests));
    }
    publishQueue_.push_back(
        {request.requestHeader.requestHandle, std::move(ackResults), std::move(reply), deadline, channel});
    // Late subscriptions first, by priority (IEC 62541-4 clause 5.13.1.1).
    std::vector<detail::Subscription*> late;
    for (auto& [id, sub] : subscriptions_) {
        if (sub->isLate())
            late.push_back(sub.get());
        else
            sub->onPublishRequest(*this);  // resets its lifetime counter
    }
    // Higher priority first; stable_sort keeps equal priorities in the map's ascending id order.
    std::stable_sort(late.begin(), late.end(), [](const detail::Subscription* a, const detail::Subscription* b) {
        return a->settings().priority > b->settings().priority;
    });
    for (detail::Subscription* sub : late) sub->onPublishRequest(*this);
}

void Session::expirePublishRequests(Clock::time_point now) {
    for (auto it = publishQueue_.begin(); it != publishQueue_.end();) {
        // A default (zero) deadline means no time hint: such a request waits until it is answered
        // or failed.
        if (it->deadline != Clock::time_point{} && it->deadline < now) {
            PendingPublish p = std::move(*it);
            it = publishQueue_.erase(it);
            p.reply(faultResponse(p.requestHandle, status::BadTimeout));
        } else {
            ++it;
        }
    }
}

void Session::failPublishRequests(StatusCode status) {
    // The queue is taken out before any reply runs, so a reply that reaches back into the session
    // does not meet the deque being walked; clear leaves the moved-from deque known empty.
    auto queue = std::move(publishQueue_);
    publishQueue_.clear();
    for (auto& p : queue) p.reply(faultResponse(p.requestHandle, status));
}

void Session::dropPublishRequests(const ServerChannel* closed) {
    for (auto it = publishQueue_.begin(); it != publishQueue_.end();) {
        if (it->channel == closed) {
            // Erased without a reply: the closed channel cannot carry one.
            it = publishQueue_.erase(it);
        } else {
            ++it;
        }
    }
}

void Session::subscriptionTransferred(uint32_t subscriptionId, uint32_t sequenceNumber) {
    // Dropping any earlier notice for this id keeps at most one notice per subscription.
    subscriptionReceived(subscriptionId);
    transferred_.push_back({subscriptionId, sequenceNumber});
    // The oldest waiting request carries the notice now; if none waits, the next queuePublish
    // sends it.
    if (!publishQueue_.empty()) {
        PendingPublish p = std::move(publishQueue_.front());
        publishQueue_.pop_front();
        sendTransferNotice(p.reply, p.requestHandle, std::move(p.ackResults));
    }
    // With nothing left to publish, the other queued requests are answered as after a delete.
    if (subscriptions_.empty() && transferred_.empty()) failPublishRequests(status::BadNoSubscription);
}

void Session::subscriptionReceived(uint32_t subscriptionId) {
    transferred_.erase(std::remove_if(transferred_.begin(), transferred_.end(),
                                      [&](const Transferred& t) { return t.subscriptionId == subscriptionId; }),
                       transferred_.end());
}

void Session::sendTransferNotice(Reply& reply, uint32_t requestHandle, std::vector<StatusCode> ackResults) {
    // Both callers check that transferred_ is not empty before calling.
    const Transferred notice = transferred_.front();
    transferred_.pop_front();
    StatusChangeNotification change;
    change.status = status::GoodSubscriptionTransferred;
    PublishResponse response;
    response.responseHeader.requestHandle = requestHandle;
    response.responseHeader.timestamp = DateTime::now();
    response.subscriptionId = notice.subscriptionId;
    // The number the subscription goes on with; the notice itself is not kept for Republish.
    response.notificationMessage.sequenceNumber = notice.sequenceNumber;
    response.notificationMessage.publishTime = DateTime::now();
    response.notificationMessage.notificationData.push_back(ExtensionObject::fromDecoded(std::move(change)));
    response.results = std::move(ackResults);
    reply(std::move(response));
}

void Session::publish(uint32_t subscriptionId, NotificationMessage message, bool moreNotifications,
                      std::vector<uint32_t> availableSequenceNumbers) {
    // Needs a queued request (hasPublishRequest); requests are answered oldest first.
    PendingPublish p = std::move(publishQueue_.front());
    publishQueue_.pop_front();
    PublishResponse response;
    response.responseHeader.requestHandle = p.requestHandle;
    response.responseHeader.timestamp = DateTime::now();
    response.subscriptionId = subscriptionId;
    response.availableSequenceNumbers = std::move(availableSequenceNumbers);
    response.moreNotifications = moreNotifications;
    response.notificationMessage = std::move(message);
    response.results = std::move(p.ackResults);
    p.reply(std::move(response));
}

}  // namespace opcua
