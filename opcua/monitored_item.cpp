#include "opcua/monitored_item.h"

#include "opcua/address_space_attributes.h"

namespace opcua::detail {

namespace {
// What an item's own sample may spend handing the value to the others of its group.
constexpr auto kOfferSlice = std::chrono::microseconds(500);
}  // namespace

void NotificationQueue::pop_front() {
    values_[head_++] = MonitoredItemNotification();
    if (head_ == values_.size()) {
        clear();
    } else if (head_ >= 16 && 2 * head_ >= values_.size()) {
        values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

MonitoredItem::MonitoredItem(uint32_t id, const MonitoredItemCreateRequest& request, TimestampsToReturn timestamps,
                             NumericRange range)
    : mode_(request.monitoringMode),
      timestamps_(timestamps),
      clientHandle_(request.requestedParameters.clientHandle),
      id_(id),
      item_(request.itemToMonitor),
      range_(std::move(range)) {}

MonitoredItem::~MonitoredItem() {
    if (heldForBudget_ && spentCount_) --*spentCount_;
    countIn(nullptr);
    if (group_) group_->remove(this);
    if (listed && ready_ && readySlot < ready_->size() && (*ready_)[readySlot] == this) (*ready_)[readySlot] = nullptr;
}

void MonitoredItem::list() {
    if (listed || !ready_ || mode_ != MonitoringMode::Reporting) return;
    readySlot = ready_->size();
    ready_->push_back(this);
    listed = true;
}

void MonitoredItem::attach(Sampler& sampler, ReadyList* ready) {
    ready_ = ready;
    if (group_ && group_->intervalMs() == samplingInterval_) return;
    if (group_) group_->remove(this);
    group_ = sampler.group(item_.nodeId, item_.attributeId, item_.indexRange, samplingInterval_);
    group_->add(this);
    seen_ = 0;
    // A group that has a sample gives it at once: the initial value, or the first one at the
    // new interval.
    if (group_->taken() && mode_ != MonitoringMode::Disabled && !held_) offer(group_->value(), group_->generation());
}

void MonitoredItem::hold() noexcept {
    // Held is its budget closed: an item counted in none has nothing to hold it.
    if (held_ || !budget_) return;
    if (group_) group_->remove(this);
    held_ = true;
    if (group_) group_->add(this);
}

void MonitoredItem::holdForBudget() noexcept {
    if (held_ || !spentCount_ || mode_ != MonitoringMode::Reporting || !budget_->fullShortOfTheTotal()) return;
    hold();
    if (!held_) return;
    heldForBudget_ = true;
    ++*spentCount_;
}

void MonitoredItem::letGo() {
    if (!held_) return;
    if (heldForBudget_ && spentCount_) --*spentCount_;
    heldForBudget_ = false;
    if (group_) group_->remove(this);
    held_ = false;
    if (!group_) return;
    group_->add(this);
    if (!group_->taken() || seen_ == group_->generation()) return;
    // More than one changed sample went by: the newest, queued after the gap, says so (a full
    // queue marks the gap where its oldest gave way already).
    const bool missed = seen_ + 1 < group_->generation();
    const std::size_t before = queue_.size();
    // Not held again for a budget spent now: it takes the newest as a full queue takes one.
    take(group_->value(), group_->generation());
    if (missed && queueSize_ > 1 && queue_.size() > before) {
        auto& newest = queue_.back().value;
        newest.setStatus(StatusCode(newest.getStatus().get() | kOverflowBits));
    }
}

void MonitoredItem::detach() noexcept {
    if (group_) group_->remove(this);
    group_.reset();
}

void MonitoredItem::countIn(QueueBudget* budget) noexcept {
    if (budget_) budget_->give(queue_.size());
    budget_ = budget;
    if (budget_) budget_->take(queue_.size());
}

void MonitoredItem::popFront() {
    queue_.pop_front();
    if (budget_) budget_->give();
}

void MonitoredItem::setParameters(double samplingInterval, uint32_t queueSize, bool discardOldest,
                                  DataChangeCriteria criteria, TimestampsToReturn timestamps) {
    // A new interval counts from the last sample: an item slowed from a minute to 100 ms does
    // not wait out the rest of the minute.
    if (nextSampleMs_ > 0) nextSampleMs_ += samplingInterval - samplingInterval_;
    samplingInterval_ = samplingInterval;
    queueSize_ = queueSize == 0 ? 1 : queueSize;
    discardOldest_ = discardOldest;
    criteria_ = criteria;
    timestamps_ = timestamps;
    while (queue_.size() > queueSize_) popFront();
    // Another interval is another shared sample: joined again by the subscription.
    if (group_ && group_->intervalMs() != samplingInterval_) {
        group_->remove(this);
        group_.reset();
    }
}

void MonitoredItem::setMode(MonitoringMode mode) {
    if (mode == MonitoringMode::Disabled) {
        dropQueued();
        last_.reset();
    } else if (mode_ == MonitoringMode::Disabled) {
        nextSampleMs_ = 0;
        seen_ = 0;
        if (group_) group_->offerAllNext();  // its initial value again, changed or not
    }
    mode_ = mode;
}

void MonitoredItem::sample(const AddressSpace& space, double nowMs) {
    // A timer tick a little early for this item's interval still takes its sample.
    if (mode_ == MonitoringMode::Disabled || nowMs + samplingInterval_ / 4 < nextSampleMs_) return;
    nextSampleMs_ = nowMs + samplingInterval_;
    if (!group_) attach(space.sampler(), ready_);
    // The other items of a large group get the sample in the sampler's next slice.
    if (group_->due(nowMs) && group_->sample(space, nowMs, RealTime::now() + kOfferSlice))
        space.sampler().offerLater(group_);
    if (!held_ && seen_ != group_->generation()) offer(group_->value(), group_->generation());
}

void MonitoredItem::offer(const DataValue& sampled, uint64_t generation) {
    // Its budget spent, every further sample would only push the oldest out again: held with
    // the newest, it costs nothing per sample until it is let go.
    if (take(sampled, generation)) holdForBudget();
}

bool MonitoredItem::take(const DataValue& sampled, uint64_t generation) {
    if (mode_ == MonitoringMode::Disabled) return false;
    seen_ = generation;
    // The last value queued is what the filter compares with (IEC 62541-4 clause 7.22.2).
    if (last_ && !dataChanged(criteria_, *last_, sampled)) return false;
    last_ = sampled;
    return enqueue(sampled);
}

bool MonitoredItem::enqueue(DataValue value) {
    if (timestamps_ != TimestampsToReturn::Source && timestamps_ != TimestampsToReturn::Both)
        value.clearSourceTimestamp();
    if (timestamps_ != TimestampsToReturn::Server && timestamps_ != TimestampsToReturn::Both)
        value.clearServerTimestamp();
    MonitoredItemNotification n;
    n.clientHandle = clientHandle_;
    n.value = std::move(value);
    list();
    // Past its budget an item keeps what it holds, however short of its queue size, and the
    // server is asked to free what nobody reads (as it is when a value of an address within its
    // fair part takes the total past its limit).
    const bool spent = !queue_.empty() && budget_ && budget_->full();
    if (queue_.size() < queueSize_) {
        if (!spent) {
            queue_.push_back(std::move(n));
            if (budget_) {
                budget_->take();
                budget_->askForRoom();
            }
            return false;
        }
        budget_->askForRoom();
    }
    // Full: drop one value and mark where the gap is (IEC 62541-4 clause 5.12.1.5); a queue of
    // one just holds the newest value.
    if (discardOldest_) {
        queue_.pop_front();
        queue_.push_back(std::move(n));
        if (queueSize_ > 1) {
            auto& first = queue_.front().value;
            first.setStatus(StatusCode(first.getStatus().get() | kOverflowBits));
        }
    } else {
        if (queueSize_ > 1) n.value.setStatus(StatusCode(n.value.getStatus().get() | kOverflowBits));
        queue_.back() = std::move(n);
    }
    return spent;
}

void MonitoredItem::takeNotifications(std::size_t max, std::vector<MonitoredItemNotification>& out) {
    if (mode_ != MonitoringMode::Reporting) return;
    while (max-- > 0 && !queue_.empty()) {
        out.push_back(std::move(queue_.front()));
        popFront();
    }
}

void MonitoredItem::dropQueued() noexcept {
    if (budget_) budget_->give(queue_.size());
    queue_.clear();
}

std::size_t MonitoredItem::keepNewest() {
    std::size_t freed = 0;
    for (; queue_.size() > 1; ++freed) popFront();
    if (freed > 0 && !queue_.empty() && queueSize_ > 1) {
        auto& kept = queue_.front().value;
        kept.setStatus(StatusCode(kept.getStatus().get() | kOverflowBits));
    }
    return freed;
}

void MonitoredItem::repeatLastValue() {
    if (mode_ != MonitoringMode::Reporting || !queue_.empty() || !last_) return;
    enqueue(*last_);
}

}  // namespace opcua::detail
