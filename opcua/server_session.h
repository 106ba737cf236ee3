#pragma once
// A client session (IEC 62541-4 clause 5.6) with its subscriptions, its queued Publish
// requests and its browse continuation points.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "opcua/clock.h"
#include "opcua/peer_share.h"
#include "opcua/requests.h"
#include "opcua/subscription.h"

namespace opcua {

class ServerChannel;

class Session : public detail::PublishSink {
public:
    using Reply = std::function<void(PublishResponse&&)>;

    /// `clock` is the server's, which the session's timeout and its Publish deadlines read.
    Session(const Clock& clock, NodeId id, NodeId authenticationToken, std::string name, std::string clientUri,
            double timeoutMs, std::size_t maxPublishRequests);
    ~Session() override;

    const NodeId& id() const noexcept { return id_; }
    const NodeId& authenticationToken() const noexcept { return token_; }
    const std::string& name() const noexcept { return name_; }
    /// The ApplicationUri the client gave in CreateSession: with anonymous sessions, what tells
    /// one client from another (IEC 62541-4 clause 5.13.7).
    const std::string& clientUri() const noexcept { return clientUri_; }
    std::size_t itemCount() const noexcept;
    double timeoutMs() const noexcept { return timeoutMs_; }

    bool activated = false;
    /// The address of the connection that created the session: what the session holds counts
    /// against that address's share.
    PeerAddress peer;
    ServerChannel* channel = nullptr;  ///< the channel the session is bound to; null once it closed
    Clock::time_point detachedAt;      ///< when it last lost its channel

    /// A request of its client's came.
    void touch() noexcept { lastActivity_ = clock_.now(); }
    /// Its client's last request, or its creation. The session's timeout counts from it, a
    /// Publish waiting here or not (IEC 62541-4 clause 5.6.2): the server's own wait renews
    /// nothing, and a live subscriber sends a new Publish for each keep-alive, which comes well
    /// within the timeout (services/subscription.cpp).
    Clock::time_point lastActivity() const noexcept { return lastActivity_; }
    bool expired(Clock::time_point now) const noexcept;

    std::map<uint32_t, std::unique_ptr<detail::Subscription>>& subscriptions() noexcept { return subscriptions_; }
    /// What the queues of its subscriptions hold; counted in `address`, the budget of the
    /// session's address, once that is known.
    detail::QueueBudget& queued() noexcept { return queued_; }
    void countQueuesIn(std::shared_ptr<detail::QueueBudget> address);
    /// Its subscriptions sample again (the session has a channel again), or stop.
    void resumeSampling();
    /// Its subscriptions sample no more and their items give back every value they hold for
    /// Publish: the session has lost its channel, and nobody reads them.
    void pauseSampling();
    /// Ids this session asked to transfer that were not its client's to take.
    std::size_t refusedTransferIds = 0;
    detail::Subscription* subscription(uint32_t id);

    /// Queues a Publish request; answers the oldest one with BadTooManyPublishRequests when the
    /// queue is full, and lets late subscriptions answer at once.
    void queuePublish(const PublishRequest& request, std::vector<StatusCode> ackResults, Reply reply,
                      Clock::time_point deadline);
    /// Answers queued requests whose time hint ran out with BadTimeout.
    void expirePublishRequests(Clock::time_point now);
    /// Answers every queued request with `status` (the session or its channel is closing).
    void failPublishRequests(StatusCode status);
    /// Drops queued requests of a channel that closed: nothing can carry their answers.
    void dropPublishRequests(const ServerChannel* channel);

    /// The subscription went over to another session: the client of this one learns it from
    /// its next Publish answer, a StatusChangeNotification GoodSubscriptionTransferred
    /// (IEC 62541-4 clause 5.13.7).
    void subscriptionTransferred(uint32_t subscriptionId, uint32_t sequenceNumber);
    /// The subscription came (back) to this session: a notice of its leaving is stale.
    void subscriptionReceived(uint32_t subscriptionId);

    bool hasPublishRequest() const override { return !publishQueue_.empty(); }
    void publish(uint32_t subscriptionId, NotificationMessage message, bool moreNotifications,
                 std::vector<uint32_t> availableSequenceNumbers) override;

    /// Browse continuation points: a cursor into the browsed node's references. The next page
    /// is built when it is asked for; the node and its list as they were then guard the cursor
    /// (they are compared, never followed).
    struct ContinuationPoint {
        ByteString id;
        BrowseDescription description;
        std::size_t position = 0;
        uint32_t maxReferences = 0;
        const void* node = nullptr;
        const void* references = nullptr;
        std::size_t referenceCount = 0;
    };
    std::vector<ContinuationPoint>& continuationPoints() noexcept { return continuationPoints_; }

private:
    struct PendingPublish {
        uint32_t requestHandle;
        std::vector<StatusCode> ackResults;
        Reply reply;
        Clock::time_point deadline;
        const ServerChannel* channel;
    };

    const Clock& clock_;
    NodeId id_;
    NodeId token_;
    std::string name_;
    std::string clientUri_;
    double timeoutMs_;
    std::size_t maxPublishRequests_;
    Clock::time_point lastActivity_;
    // Before the subscriptions, which count in them until they go.
    std::shared_ptr<detail::QueueBudget> addressQueued_;
    detail::QueueBudget queued_;
    std::map<uint32_t, std::unique_ptr<detail::Subscription>> subscriptions_;
    struct Transferred {
        uint32_t subscriptionId;
        uint32_t sequenceNumber;
    };
    /// Answers the oldest queued Publish request with the first notice of a transfer.
    void sendTransferNotice(Reply& reply, uint32_t requestHandle, std::vector<StatusCode> ackResults);

    std::deque<PendingPublish> publishQueue_;
    std::deque<Transferred> transferred_;  // notices not yet sent, one per subscription at most
    std::vector<ContinuationPoint> continuationPoints_;
};

}  // namespace opcua
