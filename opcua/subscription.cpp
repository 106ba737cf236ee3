#include "opcua/subscription.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

namespace opcua::detail {

namespace {
// A Publish answer carries at most this many values, whatever the client asked, so that one
// response stays well inside the negotiated message size.
constexpr std::size_t kMaxNotificationsPerMessage = 10'000;

std::size_t valuesIn(const NotificationMessage& message) {
    std::size_t n = 0;
    for (const auto& data : message.notificationData)
        if (const auto* change = data.getDecodedData<DataChangeNotification>()) n += change->monitoredItems.size();
    return n;
}

Clock::duration interval(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}
}  // namespace

Subscription::Subscription(uint32_t id, Settings settings, std::size_t maxRetransmissions)
    : id_(id), settings_(settings), maxRetransmissions_(maxRetransmissions) {}

Subscription::~Subscription() = default;

void Subscription::setSettings(const Settings& settings) {
    const bool intervalChanged = settings.publishingInterval != settings_.publishingInterval;
    settings_ = settings;
    if (intervalChanged && timer_) {
        nextPublish_ = timer_->timers().now() + interval(settings_.publishingInterval);
        scheduleTimer();
    }
}

MonitoredItem* Subscription::item(uint32_t id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.get();
}

uint32_t Subscription::newItemId(KernelRandom& source) {
    for (;;)
        if (const uint32_t id = source.nonZeroId(); items_.find(id) == items_.end()) return id;
}

template <typename Visit>
void Subscription::sweepReady(Visit visit) {
    // Unlists what was taken, removed or does not report; the rest keeps its order.
    std::size_t kept = 0;
    for (std::size_t at = readyFront_; at < ready_.size(); ++at) {
        MonitoredItem* item = ready_[at];
        if (!item) continue;
        visit(*item);
        if (!item->hasNotifications()) {
            item->listed = false;
            continue;
        }
        item->readySlot = kept;
        ready_[kept++] = item;
    }
    ready_.resize(kept);
    readyFront_ = 0;
}

bool Subscription::hasNotifications() {
    sweepReady([](MonitoredItem&) {});
    return !ready_.empty();
}

bool Subscription::firstReady() {
    // Only the places passed over are touched: a Publish answered at once, while the list of
    // tens of thousands of items waits, costs what it takes, not the whole list.
    for (; readyFront_ < ready_.size(); ++readyFront_) {
        MonitoredItem* item = ready_[readyFront_];
        if (!item) continue;
        if (item->hasNotifications()) return true;
        item->listed = false;
        ready_[readyFront_] = nullptr;
    }
    return false;
}

void Subscription::adopt(const AddressSpace& space) {
    // Only what changed: a subscription of a hundred thousand items is not walked for each
    // call that adds a thousand.
    // Items put in without itemChanged() are found by the count.
    if (items_.size() > knownCount_) adoptAll_ = true;
    auto join = [&](MonitoredItem& item) {
        item.countSpentIn(&spentHeld_);
        if (holding_) item.hold();
        item.attach(space.sampler(), &ready_);
        if (item.hasNotifications()) item.list();
    };
    if (adoptAll_) {
        for (auto& [id, item] : items_) join(*item);
    } else {
        for (const uint32_t id : changed_)
            if (auto it = items_.find(id); it != items_.end()) join(*it->second);
    }
    changed_.clear();
    adoptAll_ = false;
    knownCount_ = items_.size();
}

void Subscription::dropQueued() noexcept {
    for (auto& [id, item] : items_) item->dropQueued();
}

std::size_t Subscription::keepNewest() {
    std::size_t freed = 0;
    for (auto& [id, item] : items_) freed += item->keepNewest();
    // Held, its items take nothing new until let go: once is enough.
    trimmed_ = holding_;
    return freed;
}

void Subscription::pause() {
    paused_ = true;
    for (auto& [id, item] : items_) item->detach();
}

void Subscription::resume() {
    if (!paused_) return;
    paused_ = false;
    adoptAll_ = true;
}

void Subscription::sample(const AddressSpace& space, double nowMs) {
    if (paused_) return;
    adopt(space);
    if (!space.sampler().run(space, nowMs) || !timer_) return;
    // The rest of the round after the handlers queued meanwhile (a Read among them).
    boost::asio::post(timer_->timers().io(), [this, alive = std::weak_ptr<char>(alive_)] {
        if (!alive.expired() && onSample_) onSample_();
    });
}

bool Subscription::tick(const AddressSpace& space, double nowMs, PublishSink& sink) {
    sample(space, nowMs);
    // The list is swept at every tick, publishing or not, so that the places of deleted items
    // never pile up in it.
    if (hasNotifications() && settings_.publishingEnabled) {
        if (sink.hasPublishRequest()) {
            sendData(sink);
            return true;
        }
        late_ = true;
    } else if (firstCycle_ || ++keepAliveCounter_ >= settings_.maxKeepAliveCount) {
        // The first cycle answers at once, so that the client learns the subscription lives.
        if (sink.hasPublishRequest()) {
            sendKeepAlive(sink);
            return true;
        }
        late_ = true;
    }
    if (!late_) return true;
    if (++lifetimeCounter_ >= kLateCyclesToHold) hold();
    return lifetimeCounter_ < settings_.lifetimeCount;
}

void Subscription::caughtUp() {
    keepAliveCounter_ = 0;
    lifetimeCounter_ = 0;
    late_ = false;
    firstCycle_ = false;
    letGo();
}

void Subscription::hold() {
    if (holding_) return;
    holding_ = true;
    trimmed_ = false;
    // Without a timer (a subscription ticked by hand) no other one is held to compare with.
    heldSince_ = timer_ ? timer_->timers().now() : Clock::steady().now();
    queued_.setLimit(0);
    for (auto& [id, item] : items_) item->hold();
}

void Subscription::letGo() {
    // The newest values come in while the budget still holds the queues where they are.
    if (holding_)
        for (auto& [id, item] : items_) item->letGo();
    holding_ = false;
    trimmed_ = false;
    queued_.setLimit(QueueBudget::kUnbounded);
}

void Subscription::letGoSpent() {
    // Room for fewer than they are: they stay held, let go one by one as Publish takes their
    // values, rather than all offered a sample that only a few could queue.
    if (spentHeld_ == 0 || holding_ || queued_.room() < spentHeld_) return;
    for (auto& [id, item] : items_)
        if (item->heldForBudget()) item->letGo();
}

void Subscription::onPublishRequest(PublishSink& sink) {
    lifetimeCounter_ = 0;
    letGo();
    if (!late_ || !sink.hasPublishRequest()) return;
    if (firstReady() && settings_.publishingEnabled)
        sendData(sink);
    else
        sendKeepAlive(sink);
}

void Subscription::sendData(PublishSink& sink) {
    const std::size_t limit =
        settings_.maxNotificationsPerPublish == 0
            ? kMaxNotificationsPerMessage
            : std::min<std::size_t>(settings_.maxNotificationsPerPublish, kMaxNotificationsPerMessage);
    DataChangeNotification change;
    change.monitoredItems.reserve(std::min(limit, ready_.size() - readyFront_));
    // Takes from the front of the list up to the limit: the items emptied leave their places
    // empty (the list is swept at the next cycle), what is left keeps its place and order. An
    // item held for its spent budget whose values went is let go afterwards, with the room they
    // leave.
    std::vector<MonitoredItem*> emptied;
    for (; readyFront_ < ready_.size() && change.monitoredItems.size() < limit; ++readyFront_) {
        MonitoredItem* item = ready_[readyFront_];
        if (!item) continue;
        const std::size_t before = change.monitoredItems.size();
        item->takeNotifications(limit - before, change.monitoredItems);
        if (item->heldForBudget() && change.monitoredItems.size() > before) emptied.push_back(item);
        if (item->hasNotifications()) break;  // the limit cut it short
        item->listed = false;
        ready_[readyFront_] = nullptr;
    }
    NotificationMessage message;
    message.sequenceNumber = nextSequenceNumber_++;
    if (nextSequenceNumber_ == 0) nextSequenceNumber_ = 1;  // 0 is never used (IEC 62541-4 7.38)
    message.publishTime = DateTime::now();
    message.notificationData.push_back(ExtensionObject::fromDecoded(std::move(change)));
    caughtUp();
    retain(message);
    const bool more = firstReady();
    // What they take now goes with the next cycle's message.
    for (MonitoredItem* item : emptied) item->letGo();
    sink.publish(id_, std::move(message), more, availableSequenceNumbers());
    if (more) late_ = true;  // the rest goes with the next Publish request
}

void Subscription::sendKeepAlive(PublishSink& sink) {
    NotificationMessage message;
    message.sequenceNumber = nextSequenceNumber_;  // a keep-alive names the next number, not its own
    message.publishTime = DateTime::now();
    caughtUp();
    sink.publish(id_, std::move(message), false, availableSequenceNumbers());
}

void Subscription::retain(const NotificationMessage& message) {
    // What a client has not acknowledged counts as queued: past the budget the oldest messages
    // go (a Republish of them answers BadMessageNotAvailable), the newest stays.
    retransmission_.push_back(message);
    queued_.take(valuesIn(message));
    while (retransmission_.size() > 1 && (retransmission_.size() > maxRetransmissions_ || queued_.full())) {
        queued_.give(valuesIn(retransmission_.front()));
        retransmission_.pop_front();
    }
}

StatusCode Subscription::acknowledge(uint32_t sequenceNumber) {
    auto it = std::find_if(retransmission_.begin(), retransmission_.end(),
                           [&](const NotificationMessage& m) { return m.sequenceNumber == sequenceNumber; });
    if (it == retransmission_.end()) return status::BadSequenceNumberUnknown;
    queued_.give(valuesIn(*it));
    retransmission_.erase(it);
    return status::Good;
}

const NotificationMessage* Subscription::find(uint32_t sequenceNumber) const {
    for (const auto& m : retransmission_)
        if (m.sequenceNumber == sequenceNumber) return &m;
    return nullptr;
}

std::vector<uint32_t> Subscription::availableSequenceNumbers() const {
    std::vector<uint32_t> numbers;
    numbers.reserve(retransmission_.size());
    for (const auto& m : retransmission_) numbers.push_back(m.sequenceNumber);
    return numbers;
}

void Subscription::startTimer(Timers& timers, std::function<void()> onTick, std::function<void()> onSample) {
    timer_ = std::make_unique<Timer>(timers);
    onTick_ = std::move(onTick);
    onSample_ = std::move(onSample);
    lastTick_ = timers.now();
    nextPublish_ = lastTick_ + interval(settings_.publishingInterval);
    for (const auto& [id, item] : items_) itemChanged(*item);
    scheduleTimer();
}

void Subscription::itemChanged(const MonitoredItem& item) {
    knownCount_ = items_.size();
    // The same items changed over and over between two ticks: all of them are joined then.
    if (!adoptAll_ && changed_.size() < items_.size()) {
        changed_.push_back(item.id());
    } else {
        adoptAll_ = true;
        changed_.clear();
    }
    if (item.mode() != MonitoringMode::Disabled && item.samplingInterval() > 0 &&
        (shortestItemMs_ == 0 || item.samplingInterval() < shortestItemMs_))
        shortestItemMs_ = item.samplingInterval();
    // Re-arming cancels the wait in progress; a longer interval waits for the next tick.
    if (timer_ && item.mode() != MonitoringMode::Disabled && item.samplingInterval() > 0 &&
        item.samplingInterval() < armedPeriodMs_)
        scheduleTimer();
}

double Subscription::timerPeriodMs() const {
    // Kept up by itemChanged: the timer is re-armed at every tick, and a scan of
    // thousands of items there would cost more than the ticks themselves.
    return shortestItemMs_ > 0 ? std::min(settings_.publishingInterval, shortestItemMs_) : settings_.publishingInterval;
}

void Subscription::scheduleTimer() {
    // Publishing cycles keep to their own grid; sampling ticks fall between them, one period
    // after the last tick, so re-arming for changed items never pushes a tick back.
    armedPeriodMs_ = timerPeriodMs();
    const auto now = timer_->timers().now();
    // Arming again replaces the wait in progress; the timer goes with the subscription.
    timer_->arm(std::max(std::min(nextPublish_, lastTick_ + interval(armedPeriodMs_)), now), [this] {
        const auto fired = timer_->timers().now();
        lastTick_ = fired;
        const bool publishing = fired >= nextPublish_;
        if (publishing) {
            nextPublish_ += interval(settings_.publishingInterval);
            if (nextPublish_ <= fired) nextPublish_ = fired + interval(settings_.publishingInterval);
        }
        // The callback may delete this subscription, and the timer with it.
        auto callback = publishing ? onTick_ : onSample_;
        scheduleTimer();
        if (callback) callback();
    });
}

}  // namespace opcua::detail
