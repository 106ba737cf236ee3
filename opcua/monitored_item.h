#pragma once
// A monitored item of a subscription (IEC 62541-4 clause 5.12): watches one attribute of one
// node through a sample it shares with the items of the same node, attribute, range and
// interval, keeps the changes in a bounded queue and hands them to its subscription.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/budget.h"
#include "opcua/monitored_item_filter.h"
#include "opcua/monitored_item_sampler.h"
#include "opcua/numericrange.h"
#include "opcua/requests.h"

namespace opcua::detail {

/// Overflow bit with the DataValue info type (IEC 62541-4 clause 7.39.1), set when a queue
/// drops values.
inline constexpr uint32_t kOverflowBits = 0x00000480U;

/// The values an item holds for its next Publish, oldest first: a vector taken from the front,
/// compacted now and then. An empty std::deque takes most of a kilobyte; this takes nothing
/// until a value is queued and one value's room for a queue of one.
class NotificationQueue {
public:
    std::size_t size() const noexcept { return values_.size() - head_; }
    bool empty() const noexcept { return size() == 0; }
    MonitoredItemNotification& front() noexcept { return values_[head_]; }
    MonitoredItemNotification& back() noexcept { return values_.back(); }
    void push_back(MonitoredItemNotification n) { values_.push_back(std::move(n)); }
    void pop_front();
    void clear() noexcept {
        values_.clear();
        head_ = 0;
    }

private:
    std::vector<MonitoredItemNotification> values_;
    std::size_t head_ = 0;
};

class MonitoredItem;
/// The items of a subscription that have values queued, oldest first. An item gone while
/// listed leaves a null in its place, passed over and dropped at the next pass.
using ReadyList = std::vector<MonitoredItem*>;

class MonitoredItem {
public:
    MonitoredItem(uint32_t id, const MonitoredItemCreateRequest& request, TimestampsToReturn timestamps,
                  NumericRange range);
    ~MonitoredItem();
    MonitoredItem(const MonitoredItem&) = delete;
    MonitoredItem& operator=(const MonitoredItem&) = delete;

    uint32_t id() const noexcept { return id_; }
    uint32_t clientHandle() const noexcept { return clientHandle_; }
    const ReadValueId& item() const noexcept { return item_; }
    MonitoringMode mode() const noexcept { return mode_; }
    double samplingInterval() const noexcept { return samplingInterval_; }
    uint32_t queueSize() const noexcept { return queueSize_; }

    /// Revised values go back to the client; the filter must have been checked already.
    void setParameters(double samplingInterval, uint32_t queueSize, bool discardOldest, DataChangeCriteria criteria,
                       TimestampsToReturn timestamps);
    /// Disabled clears the queue; Sampling keeps sampling but reports nothing.
    void setMode(MonitoringMode mode);

    /// Joins the shared sample of its node, attribute, range and interval in `sampler` (again
    /// after its interval changed); `ready` is where it lists itself when values are queued.
    void attach(Sampler& sampler, ReadyList* ready);
    /// Leaves its shared sample: it samples nothing until attached again.
    void detach() noexcept;
    /// Held, it can queue nothing new (its subscription is late): it stays in its shared
    /// sample, offered nothing, at no cost per sample. Let go, it takes the newest sample it
    /// missed as a full queue takes a value, its oldest giving way with the overflow bit.
    void hold() noexcept;
    void letGo();
    bool held() const noexcept { return held_; }
    /// Held because its budget is spent (its queue holds values and its subscription's, session's
    /// or address's budget is full: each sample would only push its oldest out; the server's
    /// total alone does not hold it, a reclaim frees that at once), counted in `*spent` (its
    /// subscription's) until let go: by a Publish that takes its values, or once the budget has
    /// room again.
    void countSpentIn(std::size_t* spent) noexcept { spentCount_ = spent; }
    bool heldForBudget() const noexcept { return heldForBudget_; }
    /// Counts its queued values in `budget` (its subscription's), from now on.
    void countIn(QueueBudget* budget) noexcept;
    /// Takes the shared sample when one is due at `now` (milliseconds on any steady scale),
    /// joining it first if need be, and queues it when it differs from the last one by the
    /// trigger. The first sample is always queued: the client's initial value.
    void sample(const AddressSpace& space, double nowMs);
    /// A sample of the item's group: queued when it differs by the filter.
    void offer(const DataValue& value, uint64_t generation);
    /// Listed in its subscription's ready list, at `readySlot` (both kept by the subscription
    /// once listed).
    bool listed = false;
    std::size_t readySlot = 0;
    /// Lists itself in its ready list when it reports and is not listed yet.
    void list();
    /// Its place in its group's list of items, kept by the group.
    std::size_t groupSlot = 0;
    /// Asks for what offer() reads, ahead of the call.
    void prefetch() const noexcept {
        const char* at = reinterpret_cast<const char*>(this);
        for (std::size_t line = 0; line < sizeof(MonitoredItem) && line < 192; line += 64)
            __builtin_prefetch(at + line, 1);
    }
    /// The generation of its group's sample it was last offered.
    uint64_t seen() const noexcept { return seen_; }

    bool hasNotifications() const noexcept { return mode_ == MonitoringMode::Reporting && !queue_.empty(); }
    std::size_t pending() const noexcept { return mode_ == MonitoringMode::Reporting ? queue_.size() : 0; }
    /// Moves up to `max` queued values, oldest first, into `out`.
    void takeNotifications(std::size_t max, std::vector<MonitoredItemNotification>& out);
    /// Gives back every value it holds for Publish (nobody reads them).
    void dropQueued() noexcept;
    /// Gives back the values it holds for Publish but its newest, which then carries the
    /// overflow bit; the values freed.
    std::size_t keepNewest();
    /// A reporting item with nothing queued queues its last value again, as a transfer with
    /// initial values asks (IEC 62541-4 clause 5.13.7).
    void repeatLastValue();

private:
    /// Queues a sample when it differs by the filter; true when its budget is spent (see
    /// enqueue).
    bool take(const DataValue& value, uint64_t generation);
    /// Queues a value with the timestamps the client asked for; true when its queue held values
    /// and its budget was spent, so that the value only took the place of another.
    bool enqueue(DataValue value);
    /// Holds it for its spent budget (see countSpentIn), when it reports and is not held.
    void holdForBudget() noexcept;
    void popFront();

    // First what offering a sample and answering a Publish touch: a changed sample reaches
    // the items of many sessions, each a cache miss of its own, so they are kept close.
    uint64_t seen_ = 0;  // the group generation last offered
    MonitoringMode mode_;
    TimestampsToReturn timestamps_;
    uint32_t clientHandle_;
    uint32_t queueSize_ = 1;
    bool discardOldest_ = true;
    bool held_ = false;
    bool heldForBudget_ = false;
    DataChangeCriteria criteria_;
    ReadyList* ready_ = nullptr;
    QueueBudget* budget_ = nullptr;
    std::size_t* spentCount_ = nullptr;
    NotificationQueue queue_;
    std::optional<DataValue> last_;
    uint32_t id_;
    ReadValueId item_;
    NumericRange range_;
    double samplingInterval_ = 0;
    std::shared_ptr<SampleGroup> group_;
    double nextSampleMs_ = 0;
};

}  // namespace opcua::detail
