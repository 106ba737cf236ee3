#include "runtime/line_peers.h"

#include <algorithm>
#include <utility>

namespace ostrel {

LinePeers::~LinePeers() {
    Settles settles;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [node, peer] : peers_)
        settle_all(peer, settles.fail);
}

LinePeers::Settles::~Settles() {
    for (auto& settle : go)
        settle(true);
    for (auto& settle : fail)
        settle(false);
}

void LinePeers::settle_all(Peer& peer, std::vector<Settle>& to) {
    for (Parked& parked : peer.parked)
        to.push_back(std::move(parked.settle));
    peer.parked.clear();
}

LinePeers::Exchange LinePeers::begin(UNode const* node, size_t tries, bool write) {
    return Exchange(*this, node, tries, write);
}

WriteTurn LinePeers::park(UNode const* node, size_t tries, time_point now,
                          opcua::Clock::duration limit, Settle settle) {
    if (node == nullptr)
        return WriteTurn::Now;
    Settles settles;
    std::lock_guard<std::mutex> lock(mutex_);
    expire(now, settles);
    if (cancelled_)
        return WriteTurn::Refused;
    Peer& peer = peers_[node];
    if (peer.last_answered)
        return WriteTurn::Now;
    peer.parked.push_back({std::max<size_t>(tries, 1), 0, now + limit, std::move(settle)});
    return WriteTurn::Parked;
}

void LinePeers::expire(time_point now) {
    Settles settles;
    std::lock_guard<std::mutex> lock(mutex_);
    expire(now, settles);
}

void LinePeers::expire(time_point now, Settles& settles) {
    for (auto& [node, peer] : peers_) {
        auto const due = std::stable_partition(peer.parked.begin(), peer.parked.end(),
                                               [&](Parked const& p) { return p.deadline > now; });
        for (auto it = due; it != peer.parked.end(); ++it)
            settles.go.push_back(std::move(it->settle));
        peer.parked.erase(due, peer.parked.end());
    }
}

void LinePeers::cancel() {
    Settles settles;
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    for (auto& [node, peer] : peers_)
        settle_all(peer, settles.fail);
}

void LinePeers::reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = false;
}

size_t LinePeers::parked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (auto const& [node, peer] : peers_)
        count += peer.parked.size();
    return count;
}

LinePeers::Exchange::Exchange(LinePeers& line, UNode const* node, size_t tries, bool write)
    : line_(line), tries_(tries), write_(write) {
    if (node == nullptr)
        return;
    std::lock_guard<std::mutex> lock(line_.mutex_);
    peer_ = &line_.peers_[node];
    answered_seen_ = peer_->answered;
    unanswered_seen_ = peer_->unanswered;
    if (!write_) {
        ++peer_->own_counting;
        counting_ = true;
        carried_ = std::exchange(peer_->write_misses, 0);
    }
}

LinePeers::Exchange::~Exchange() {
    if (peer_ == nullptr)
        return;
    Settles settles;
    std::lock_guard<std::mutex> lock(line_.mutex_);
    stop_counting();
    if (!write_ && !answered_)
        settle_all(*peer_, settles.fail);
}

void LinePeers::Exchange::stop_counting() {
    if (counting_) {
        --peer_->own_counting;
        counting_ = false;
    }
}

bool LinePeers::Exchange::spent() {
    if (peer_ == nullptr)
        return missed_ >= tries_;
    std::lock_guard<std::mutex> lock(line_.mutex_);
    if (peer_->answered != answered_seen_) {
        // It answered meanwhile: only the own tries stand.
        answered_seen_ = peer_->answered;
        unanswered_seen_ = peer_->unanswered;
        missed_since_ = 0;
        carried_ = 0;
    }
    size_t const total = carried_ + missed_ +
                         static_cast<size_t>(peer_->unanswered - unanswered_seen_ - missed_since_);
    if (total < tries_)
        return false;
    stop_counting();
    return true;
}

void LinePeers::Exchange::record(bool answered, time_point now) {
    answered_ = answered_ || answered;
    if (peer_ == nullptr) {
        missed_ += answered ? 0 : 1;
        return;
    }
    Settles settles;
    std::lock_guard<std::mutex> lock(line_.mutex_);
    line_.expire(now, settles);
    Peer& peer = *peer_;
    ++(answered ? peer.answered : peer.unanswered);
    peer.last_answered = answered;
    if (answered) {
        peer.write_misses = 0;
        stop_counting();
        // The controller answers: the writes parked on it go next.
        settle_all(peer, settles.go);
        return;
    }
    ++missed_;
    ++missed_since_;
    if (write_ && peer.own_counting == 0)
        ++peer.write_misses;
    // A parked write fails once the controller left as many tries unanswered as it would have
    // made itself.
    for (Parked& parked : peer.parked)
        ++parked.missed;
    auto const failed = std::stable_partition(peer.parked.begin(), peer.parked.end(),
                                              [](Parked const& p) { return p.missed < p.tries; });
    for (auto it = failed; it != peer.parked.end(); ++it)
        settles.fail.push_back(std::move(it->settle));
    peer.parked.erase(failed, peer.parked.end());
}

}  // namespace ostrel
