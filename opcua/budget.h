#pragma once
// Budgets of what clients make the server hold, one inside the other: an entry's, its address's,
// the server's.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "opcua/peer_share.h"

namespace opcua::detail {

/// What something a client makes the server hold may take, counted in the budgets above it: the
/// values queued for Publish (an item's count against its subscription's, that against its
/// session's, that against its address's and that against the server's), the bytes queued for
/// sending (a connection's against its address's and the server's).
class QueueBudget {
public:
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
    explicit QueueBudget(std::size_t limit = kUnbounded) noexcept : limit_(limit) {}
    ~QueueBudget() { countIn(nullptr); }
    QueueBudget(const QueueBudget&) = delete;
    QueueBudget& operator=(const QueueBudget&) = delete;

    std::size_t used() const noexcept { return used_; }
    std::size_t limit() const noexcept { return limit_; }
    void setLimit(std::size_t limit) noexcept { limit_ = limit; }
    /// True when `n` more fit every budget up the chain; with `keep`, leaving free a 1/keep of
    /// each (and of a whole's part): room that what takes it so can never fill.
    bool fits(std::size_t n, std::size_t keep = 0) const noexcept {
        for (const QueueBudget *b = this, *below = nullptr; b; below = b, b = b->whole_) {
            const std::size_t kept = keep == 0 ? 0 : b->limit_ / keep;
            if (b->used_ + n > b->limit_ - kept && !b->spares(below, n + (keep == 0 ? 0 : b->part_ / keep)))
                return false;
        }
        return true;
    }
    /// What more fits every budget up the chain.
    std::size_t room() const noexcept {
        std::size_t room = kUnbounded;
        for (const QueueBudget *b = this, *below = nullptr; b; below = b, b = b->whole_) {
            std::size_t here = b->used_ >= b->limit_ ? 0 : b->limit_ - b->used_;
            if (b->spares(below, 1)) here = std::max(here, b->part_ - below->used_);
            room = std::min(room, here);
        }
        return room;
    }
    /// True when a budget up the chain but the last (the server's) is full.
    bool fullShortOfTheTotal() const noexcept {
        for (const QueueBudget* b = this; b && b->whole_; b = b->whole_)
            if (b->used_ >= b->limit_) return true;
        return false;
    }
    bool full() const noexcept { return !fits(1); }
    /// A whole that binds only the budgets counted in it directly that hold `part` or more: one
    /// within it goes on taking past the whole's limit while room is made from the others (its
    /// hook asked, askForRoom). With `part` the limit by the number of budgets counted in it,
    /// they pass the limit together by the limit at most, and only while one beyond its part
    /// holds room that it gives back. 0, the default: binds them all.
    void bindOnlyBeyond(std::size_t part) noexcept { part_ = part; }
    std::size_t part() const noexcept { return part_; }
    void take(std::size_t n = 1) noexcept {
        for (QueueBudget* b = this; b; b = b->whole_) b->used_ += n;
    }
    void give(std::size_t n = 1) noexcept {
        for (QueueBudget* b = this; b; b = b->whole_) b->used_ -= n;
    }
    /// At or past its limit: the hook of the first budget up the chain that is so and has one
    /// asks for room to be made (it runs later, on its own).
    void askForRoom() const {
        for (const QueueBudget* b = this; b; b = b->whole_)
            if (b->used_ >= b->limit_ && b->whenFull_) return b->whenFull_();
    }
    void whenFull(std::function<void()> hook) { whenFull_ = std::move(hook); }
    /// Counts what this one holds in `whole` from now on (and no longer in the one before).
    void countIn(QueueBudget* whole) noexcept {
        if (whole_) whole_->give(used_);
        whole_ = whole;
        if (whole_) whole_->take(used_);
    }

private:
    /// Whether `below`, counted in this one directly, may take `n` more past this one's limit.
    bool spares(const QueueBudget* below, std::size_t n) const noexcept {
        return below && part_ > 0 && below->used_ + n <= part_;
    }

    std::size_t used_ = 0;
    std::size_t limit_;
    std::size_t part_ = 0;
    QueueBudget* whole_ = nullptr;
    std::function<void()> whenFull_;
};

/// The server's budget of one kind and its addresses' shares of it: an address's budget is made
/// when its first holder needs it and goes with the last.
class PeerBudgets {
public:
    QueueBudget& total() noexcept { return total_; }
    /// The budget of `peer`'s share, counted in the total.
    std::shared_ptr<QueueBudget> of(const PeerAddress& peer, std::size_t share) {
        forget();
        if (auto held = byPeer_[peer].lock()) return held;
        auto made = std::make_shared<QueueBudget>(share);
        made->countIn(&total_);
        byPeer_[peer] = made;
        return made;
    }

    /// Lets the total bind only the addresses beyond their fair part of it: the total by the
    /// addresses with a budget (QueueBudget::bindOnlyBeyond). The part.
    std::size_t shareFairly() {
        total_.bindOnlyBeyond(std::max<std::size_t>(1, total_.limit() / std::max<std::size_t>(1, addresses())));
        return total_.part();
    }

    /// The addresses with a budget.
    std::size_t addresses() {
        forget();
        return byPeer_.size();
    }
    /// Calls `visit(peer, budget)` for each address's budget.
    template <typename Visit>
    void forEach(Visit visit) {
        for (const auto& [peer, weak] : byPeer_)
            if (auto budget = weak.lock()) visit(peer, *budget);
    }

private:
    /// The entries of the budgets gone.
    void forget() {
        for (auto it = byPeer_.begin(); it != byPeer_.end();)
            it = it->second.expired() ? byPeer_.erase(it) : std::next(it);
    }

    QueueBudget total_;
    std::map<PeerAddress, std::weak_ptr<QueueBudget>> byPeer_;
};

}  // namespace opcua::detail
