#pragma once
// Samples shared by monitored items: items of the same node, attribute, index range and
// sampling interval, in any subscription of any session, read the node once per interval and
// each apply their own filter, queue and last value to that one sample.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "opcua/clock.h"
#include "opcua/datavalue.h"
#include "opcua/nodeid.h"
#include "opcua/numericrange.h"

namespace opcua {
class AddressSpace;
struct NodeBase;
}  // namespace opcua

namespace opcua::detail {

class MonitoredItem;
class Sampler;

/// One shared sample and the items that watch it. Items hold it; it knows them, so that a
/// changed sample reaches exactly the items it concerns and an unchanged one none of them.
/// A sample of a group of many items is handed to them a slice at a time.
class SampleGroup : public std::enable_shared_from_this<SampleGroup> {
public:
    SampleGroup(NodeId node, uint32_t attributeId, std::string indexRange, double intervalMs);
    ~SampleGroup();
    SampleGroup(const SampleGroup&) = delete;
    SampleGroup& operator=(const SampleGroup&) = delete;

    const NodeId& node() const noexcept { return node_; }
    double intervalMs() const noexcept { return intervalMs_; }
    std::size_t itemCount() const noexcept { return items_.size(); }

    /// Constant time both: an item knows its place in the list (MonitoredItem::groupSlot). A
    /// held item (MonitoredItem::held) stays a member but is offered nothing: it takes the
    /// newest sample itself when let go.
    void add(MonitoredItem* item);
    void remove(MonitoredItem* item) noexcept;
    /// The next sample is offered to every item, changed or not (an item enabled again needs
    /// its initial value).
    void offerAllNext() noexcept { offerAll_ = true; }

    /// A sample is due when none was taken yet or three quarters of the interval have passed
    /// (a timer a little early still takes it), and the last one has reached every item; never
    /// twice at the same instant.
    bool due(double nowMs) const noexcept;
    /// Reads the attribute and, when anything a trigger can see changed (or offerAllNext was
    /// asked for), offers the value to the items until `deadline`; what is left goes on in the
    /// sampler's next slice. True when items are left.
    bool sample(const AddressSpace& space, double nowMs, RealTime::time_point deadline = RealTime::time_point::max());
    /// Offers the last sample to the items not reached yet, until `deadline`. True when items
    /// are left.
    bool offerSome(RealTime::time_point deadline);
    bool offering() const noexcept { return offerPos_ < active_; }

    bool taken() const noexcept { return taken_; }
    double lastMs() const noexcept { return lastMs_; }
    const DataValue& value() const noexcept { return value_; }
    /// Goes up with every changed sample; an item that saw this number has seen the value.
    uint64_t generation() const noexcept { return generation_; }

private:
    friend class Sampler;
    NodeId node_;
    uint32_t attributeId_;
    NumericRange range_;
    double intervalMs_;
    const NodeBase* nodePtr_ = nullptr;  // nodes are never removed from the store
    // Three runs: items_[0, offerPos_) have been offered the last sample, [offerPos_, active_)
    // wait for it, [active_, end) are held and offered nothing.
    std::vector<MonitoredItem*> items_;
    std::size_t offerPos_ = 0;
    std::size_t active_ = 0;
    DataValue value_;
    uint64_t generation_ = 0;
    double lastMs_ = 0;
    bool taken_ = false;
    bool offerAll_ = false;
    // The sampler's entry for this group, forgotten with the group (unless the sampler went first).
    std::weak_ptr<Sampler*> sampler_;
    std::function<void()> forget_;
};

/// The groups of one address space, and their sampling in due order, sliced so that the loop
/// serves requests between slices.
class Sampler {
public:
    Sampler() = default;
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    /// The group for this node, attribute, range and interval, made on first use.
    std::shared_ptr<SampleGroup> group(const NodeId& node, uint32_t attributeId, const std::string& indexRange,
                                       double intervalMs);
    /// Samples the groups that are due at `nowMs`, oldest first, until about `budgetMs` of
    /// processor time has gone. True when due groups are left for another slice.
    bool run(const AddressSpace& space, double nowMs, double budgetMs = 2.0);

    /// Groups that still have items.
    std::size_t groupCount() const;
    /// A group whose sample reached only some of its items: the rest go first in the next run.
    void offerLater(std::shared_ptr<SampleGroup> group);

private:
    using Key = std::tuple<NodeId, uint32_t, std::string, double>;
    struct Due {
        std::weak_ptr<SampleGroup> group;
        double queuedAt;  // the group's lastMs when queued; another value means it was sampled since
    };
    std::map<Key, std::weak_ptr<SampleGroup>> groups_;
    std::map<double, std::deque<Due>> due_;             // by interval; within one, in the order sampled
    std::vector<std::weak_ptr<SampleGroup>> offering_;  // groups whose last sample is still being handed out
    std::shared_ptr<Sampler*> self_ = std::make_shared<Sampler*>(this);  // seen by the groups
};

}  // namespace opcua::detail
