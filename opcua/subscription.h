#pragma once
// A subscription (IEC 62541-4 clause 5.13): its monitored items, the publishing cycle with
// keep-alive and lifetime counters, and the retransmission queue for Republish. Server side:
// the client's handles are opcua::Subscription<Client> and opcua::MonitoredItem<Client>.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/clock.h"
#include "opcua/monitored_item.h"
#include "opcua/requests.h"
#include "opcua/server_random.h"
#include "opcua/server_timers.h"

namespace opcua::detail {

/// Where a subscription's messages go: the owning session with its queued Publish requests.
class PublishSink {
public:
    virtual ~PublishSink() = default;
    virtual bool hasPublishRequest() const = 0;
    /// Answers the oldest queued Publish request with this message.
    virtual void publish(uint32_t subscriptionId, NotificationMessage message, bool moreNotifications,
                         std::vector<uint32_t> availableSequenceNumbers) = 0;
};

class Subscription {
public:
    struct Settings {
        double publishingInterval = 1000;
        uint32_t lifetimeCount = 10000;
        uint32_t maxKeepAliveCount = 10;
        uint32_t maxNotificationsPerPublish = 0;
        bool publishingEnabled = true;
        uint8_t priority = 0;
    };

    Subscription(uint32_t id, Settings settings, std::size_t maxRetransmissions);
    ~Subscription();

    uint32_t id() const noexcept { return id_; }
    const Settings& settings() const noexcept { return settings_; }
    void setSettings(const Settings& settings);
    void setPublishingEnabled(bool enabled) noexcept { settings_.publishingEnabled = enabled; }

    std::map<uint32_t, std::unique_ptr<MonitoredItem>>& items() noexcept { return items_; }
    /// What its items' queues and its unacknowledged messages hold, counted in its session's
    /// budget; a new item counts in it before its first sample.
    QueueBudget& queued() noexcept { return queued_; }
    /// Its items leave their shared samples (nobody can read what they would queue: the session
    /// has lost its channel); publishing cycles go on, and with them the lifetime counter.
    void pause();
    /// Its items join their samples again at the next cycle, their last values kept.
    void resume();
    bool paused() const noexcept { return paused_; }
    MonitoredItem* item(uint32_t id);
    std::size_t itemCount() const noexcept { return items_.size(); }
    /// An id for a new item: none of its others, never 0, not to be guessed.
    uint32_t newItemId(KernelRandom& source);
    /// The sequence number of the next data message.
    uint32_t nextSequenceNumber() const noexcept { return nextSequenceNumber_; }

    /// Takes the shared samples that are due (those of other subscriptions too), a slice at a
    /// time: when some are left, the rest follow in a handler of their own, so that requests
    /// queued meanwhile are served between slices.
    void sample(const AddressSpace& space, double nowMs);
    /// One publishing cycle: samples the items, then sends data or a keep-alive when due and a
    /// Publish request is queued. Returns false when the lifetime has run out.
    bool tick(const AddressSpace& space, double nowMs, PublishSink& sink);
    /// Called when a Publish request arrives: a subscription that missed its turn answers it.
    void onPublishRequest(PublishSink& sink);
    bool isLate() const noexcept { return late_; }
    /// Its items give back every value they hold for Publish.
    void dropQueued() noexcept;
    /// Late this many publishing cycles, its items are held until a Publish request comes: each
    /// keeps what it holds and is offered nothing, then takes the newest value it missed, the
    /// oldest giving way with the overflow bit. A client that sends no Publish makes the server
    /// hold no more than what its queues held by then, and costs the loop nothing per sample.
    static constexpr uint32_t kLateCyclesToHold = 3;
    bool holding() const noexcept { return holding_; }
    Clock::time_point heldSince() const noexcept { return heldSince_; }
    /// Its items give back the values they hold for Publish but their newest (marked with the
    /// overflow bit); the values freed.
    std::size_t keepNewest();
    /// Held, and its items kept only their newest values since: it has nothing more to give.
    bool trimmed() const noexcept { return trimmed_; }
    /// Its items held for their spent budget (MonitoredItem::heldForBudget) go, when the budget
    /// has room for a value of each: room others' values gave back. (Each also goes when a
    /// Publish takes its values.)
    void letGoSpent();

    /// Removes an acknowledged message; BadSequenceNumberUnknown when it is not held.
    StatusCode acknowledge(uint32_t sequenceNumber);
    /// A message held for retransmission; null when it is gone.
    const NotificationMessage* find(uint32_t sequenceNumber) const;
    std::vector<uint32_t> availableSequenceNumbers() const;

    /// Runs `onTick` every publishing interval of the server's clock on its loop and, between
    /// those, `onSample` at the shortest sampling interval of the items when that is shorter.
    void startTimer(Timers& timers, std::function<void()> onTick, std::function<void()> onSample);
    /// An item was added, modified or enabled: it joins its shared sample at the next cycle,
    /// and when it now samples more often than the timer ticks, the timer is re-armed for it
    /// at once.
    void itemChanged(const MonitoredItem& item);

private:
    /// Sweeps the ready list (see sweepReady): true when an item has values to send.
    bool hasNotifications();
    /// The same, passing over only the empty places at the list's front.
    bool firstReady();
    /// Calls `visit` on each listed item, then unlists those left with nothing to send.
    template <typename Visit>
    void sweepReady(Visit visit);
    /// Joins the items added or changed since the last call to their shared samples.
    void adopt(const AddressSpace& space);
    void sendData(PublishSink& sink);
    void sendKeepAlive(PublishSink& sink);
    /// Keeps a data message for Republish until it is acknowledged.
    void retain(const NotificationMessage& message);
    /// Late no more: the queues may grow again.
    void caughtUp();
    /// Holds its items (late too long), or lets them go with their newest values.
    void hold();
    void letGo();
    void scheduleTimer();
    double timerPeriodMs() const;

    uint32_t id_;
    Settings settings_;
    std::size_t maxRetransmissions_;
    // The items that queued values since they were last emptied, oldest first, and what their
    // queues hold; before items_, which lists into the one and counts in the other.
    ReadyList ready_;
    std::size_t readyFront_ = 0;  // ready_'s places before it are empty: taken since the last sweep
    QueueBudget queued_;
    std::size_t spentHeld_ = 0;  // items held for their spent budget (MonitoredItem::heldForBudget)
    std::map<uint32_t, std::unique_ptr<MonitoredItem>> items_;
    std::vector<uint32_t> changed_;  // ids of the items added or changed since the last adopt()
    bool adoptAll_ = false;          // more changes than items: every item is joined
    std::size_t knownCount_ = 0;     // items_.size() when last adopted or told of a change
    // Shortest sampling interval of the items enabled or changed since the timer started, 0:
    // none; it may stay shorter than the items now need, which costs a few idle ticks.
    double shortestItemMs_ = 0;
    uint32_t nextSequenceNumber_ = 1;
    uint32_t keepAliveCounter_ = 0;
    uint32_t lifetimeCounter_ = 0;
    bool late_ = false;
    bool firstCycle_ = true;
    bool paused_ = false;
    bool holding_ = false;
    bool trimmed_ = false;  // held, and its items kept their newest values only
    Clock::time_point heldSince_;
    std::deque<NotificationMessage> retransmission_;
    std::unique_ptr<Timer> timer_;
    std::function<void()> onTick_;
    std::function<void()> onSample_;
    Clock::time_point nextPublish_;
    Clock::time_point lastTick_;
    double armedPeriodMs_ = 0;  // the sampling period the timer was last armed with
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace opcua::detail
