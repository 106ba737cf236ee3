#include "opcua/monitored_item_sampler.h"

#include <algorithm>
#include <chrono>

#include "opcua/address_space.h"
#include "opcua/address_space_attributes.h"
#include "opcua/monitored_item.h"
#include "opcua/monitored_item_filter.h"

namespace opcua::detail {

namespace {

// What any of the filters compares: status, value and source timestamp.
bool sameSample(const DataValue& a, const DataValue& b) {
    return a.getStatus() == b.getStatus() && a.hasValue() == b.hasValue() && sameValue(a.getValue(), b.getValue()) &&
           a.hasSourceTimestamp() == b.hasSourceTimestamp() && a.getSourceTimestamp() == b.getSourceTimestamp();
}

}  // namespace

SampleGroup::SampleGroup(NodeId node, uint32_t attributeId, std::string indexRange, double intervalMs)
    : node_(std::move(node)), attributeId_(attributeId), intervalMs_(intervalMs) {
    // The item checked the range before it joined.
    if (!indexRange.empty()) NumericRange::tryParse(indexRange, range_);
}

SampleGroup::~SampleGroup() {
    if (!sampler_.expired() && forget_) forget_();
}

void SampleGroup::add(MonitoredItem* item) {
    item->groupSlot = items_.size();
    items_.push_back(item);
    if (item->held()) return;
    // Into the active runs, the held item in its place going to the end.
    const bool done = !offering();
    std::swap(items_[active_], items_.back());
    items_.back()->groupSlot = items_.size() - 1;
    item->groupSlot = active_++;
    if (done) offerPos_ = active_;  // a newcomer takes the current sample as it joins
}

void SampleGroup::remove(MonitoredItem* item) noexcept {
    const std::size_t slot = item->groupSlot;
    if (slot >= items_.size() || items_[slot] != item) return;
    auto move = [this](std::size_t from, std::size_t to) {
        if (from == to) return;  // the item moved there before keeps its place
        items_[to] = items_[from];
        items_[to]->groupSlot = to;
    };
    // The gap goes to the end of its run and on to the end of each run after it, so that the
    // offered stay ahead of those waiting and both ahead of the held.
    const std::size_t last = items_.size() - 1;
    if (slot < offerPos_) {
        --offerPos_;
        move(offerPos_, slot);
        --active_;
        move(active_, offerPos_);
        move(last, active_);
    } else if (slot < active_) {
        --active_;
        move(active_, slot);
        move(last, active_);
    } else {
        move(last, slot);
    }
    items_.pop_back();
}

bool SampleGroup::due(double nowMs) const noexcept {
    if (!taken_) return true;
    // A sample still being handed out is finished first: started again, it would never reach
    // the last items of a large group.
    if (offering()) return false;
    return nowMs != lastMs_ && nowMs - lastMs_ >= intervalMs_ * 0.75;
}

bool SampleGroup::sample(const AddressSpace& space, double nowMs, RealTime::time_point deadline) {
    ReadOptions options;
    options.sourceTimestamp = true;  // compared for StatusValueTimestamp; items cut it if not asked for
    options.serverTimestamp = true;  // the same: cut by the items that do not want it
    options.range = range_.empty() ? nullptr : &range_;
    if (!nodePtr_) nodePtr_ = space.find(node_);
    DataValue value = nodePtr_ ? readNodeAttribute(space, *nodePtr_, attributeId_, options)
                               : readNodeAttribute(space, node_, attributeId_, options);
    const bool changed = !taken_ || !sameSample(value, value_);
    taken_ = true;
    lastMs_ = nowMs;
    if (changed) {
        value_ = std::move(value);
        ++generation_;
    } else {
        if (!offerAll_) return offering();
        // The value stands; its server timestamp is this sample's.
        if (value.hasServerTimestamp()) value_.setServerTimestamp(value.getServerTimestamp());
    }
    offerAll_ = false;
    offerPos_ = 0;
    return offerSome(deadline);
}

bool SampleGroup::offerSome(RealTime::time_point deadline) {
    // An item that saw this generation (it joined since, or took it itself) is passed over;
    // one enabled again has seen none.
    // The items lie apart in memory (they belong to many sessions): those a few places ahead
    // are fetched while this one takes the value.
    constexpr std::size_t kAhead = 4;
    for (std::size_t n = 0; offerPos_ < active_; ++n) {
        if (n % 256 == 255 && RealTime::now() >= deadline) return true;
        if (n == 0)
            for (std::size_t k = 1; k < kAhead && offerPos_ + k < active_; ++k) items_[offerPos_ + k]->prefetch();
        if (offerPos_ + kAhead < active_) items_[offerPos_ + kAhead]->prefetch();
        MonitoredItem* item = items_[offerPos_++];
        if (item->seen() != generation_) item->offer(value_, generation_);
    }
    return false;
}

void Sampler::offerLater(std::shared_ptr<SampleGroup> group) {
    for (const auto& g : offering_)
        if (g.lock() == group) return;
    offering_.push_back(std::move(group));
}

std::shared_ptr<SampleGroup> Sampler::group(const NodeId& node, uint32_t attributeId, const std::string& indexRange,
                                            double intervalMs) {
    Key key(node, attributeId, indexRange, intervalMs);
    auto& slot = groups_[key];
    if (auto existing = slot.lock()) return existing;
    // Not make_shared: the weak references below would keep a gone group's memory.
    auto made = std::shared_ptr<SampleGroup>(new SampleGroup(node, attributeId, indexRange, intervalMs));
    slot = made;
    // A group that loses its last item takes its key along; once none is left, the due lists
    // go too, so that nothing of a load of items stays behind.
    made->sampler_ = self_;
    made->forget_ = [this, it = groups_.find(key)] {
        groups_.erase(it);
        if (groups_.empty()) {
            due_.clear();
            offering_.clear();
        }
    };
    due_[intervalMs].push_back({made, -1});
    return made;
}

bool Sampler::run(const AddressSpace& space, double nowMs, double budgetMs) {
    const auto deadline = RealTime::now() + std::chrono::duration_cast<RealTime::duration>(
                                                std::chrono::duration<double, std::milli>(budgetMs));
    std::size_t sampled = 0;
    bool left = false;
    // First the items that have not had the last samples of their groups yet.
    while (!offering_.empty()) {
        auto group = offering_.front().lock();
        if (group && group->offerSome(deadline)) return true;
        offering_.erase(offering_.begin());
    }
    for (auto interval = due_.begin(); interval != due_.end();) {
        auto& queue = interval->second;
        // Every group of the queue is in it once: one pass at most.
        // Entries are moved, not copied: a copied weak reference costs two atomic operations
        // more for each of thousands of groups a second.
        for (std::size_t n = queue.size(); n > 0 && !queue.empty(); --n) {
            Due& entry = queue.front();
            auto group = entry.group.lock();
            if (!group) {
                queue.pop_front();
                continue;
            }
            // Sampled since it was queued (an item's first value): back into its place.
            if (group->taken() && group->lastMs() != entry.queuedAt) {
                Due again{std::move(entry.group), group->lastMs()};
                queue.pop_front();
                queue.push_back(std::move(again));
                continue;
            }
            if (!group->due(nowMs)) break;  // the rest were sampled later still
            // The clock is read every few groups: a slice ends near its budget, not past it.
            if (++sampled % 32 == 0 && RealTime::now() >= deadline) {
                left = true;
                break;
            }
            std::weak_ptr<SampleGroup> weak = std::move(entry.group);
            queue.pop_front();
            const bool unfinished = group->sample(space, nowMs, deadline);
            queue.push_back({std::move(weak), group->lastMs()});
            if (unfinished) {
                offering_.push_back(std::move(group));
                left = true;
                break;
            }
        }
        if (queue.empty()) {
            interval = due_.erase(interval);
        } else {
            ++interval;
        }
        if (left) break;
    }
    return left;
}

Sampler::~Sampler() = default;

std::size_t Sampler::groupCount() const {
    return static_cast<std::size_t>(
        std::count_if(groups_.begin(), groups_.end(), [](const auto& g) { return !g.second.expired(); }));
}

}  // namespace opcua::detail
