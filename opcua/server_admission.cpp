#include "opcua/server_admission.h"

#include <algorithm>
#include <optional>

namespace opcua::detail {

double Arrivals::levelAt(const Bucket& bucket, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    return std::max(0.0, bucket.level - pace_.perSecond * std::max(0.0, seconds));
}

void Arrivals::forgetOne(Clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();)
        it = levelAt(it->second, now) == 0 ? buckets_.erase(it) : std::next(it);
    if (buckets_.size() < kAddresses) return;
    // Forgotten, an address starts again as one that has just come: the one come least loses
    // least by it.
    buckets_.erase(std::min_element(buckets_.begin(), buckets_.end(), [&](const auto& a, const auto& b) {
        return levelAt(a.second, now) < levelAt(b.second, now);
    }));
}

void Arrivals::came(const PeerAddress& peer, Clock::time_point now) {
    auto it = buckets_.find(peer);
    if (it == buckets_.end()) {
        if (buckets_.size() >= kAddresses) forgetOne(now);
        it = buckets_.emplace(peer, Bucket{0, now}).first;
    }
    Bucket& bucket = it->second;
    const double most = pace_.atOnce + pace_.perSecond * static_cast<double>(kMemory.count());
    bucket.level = std::min(most, levelAt(bucket, now) + 1);
    bucket.at = now;
}

void Arrivals::finished(const PeerAddress& peer, Clock::time_point cameAt, Clock::time_point now) {
    auto it = buckets_.find(peer);
    if (it == buckets_.end()) return;
    const double age = std::chrono::duration<double>(now - cameAt).count();
    const double left = std::max(0.0, 1 - pace_.perSecond * std::max(0.0, age));
    it->second.level = std::max(0.0, levelAt(it->second, now) - left);
    it->second.at = now;
}

double Arrivals::beyondPace(const PeerAddress& peer, Clock::time_point now) const {
    const auto it = buckets_.find(peer);
    if (it == buckets_.end()) return 0;
    const double level = levelAt(it->second, now);
    return level > pace_.atOnce ? level : 0;
}

namespace {

// The oldest claim nobody uses, not yet given, that `fits`; none when there is none.
template <typename Fits>
std::optional<std::size_t> oldestUnused(const std::vector<Claim>& claims, const std::vector<bool>& given, Fits fits) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < claims.size(); ++i)
        if (!given[i] && !claims[i].inUse && fits(claims[i]) && (!oldest || claims[i].since < claims[*oldest].since))
            oldest = i;
    return oldest;
}

// Of the claims nobody uses, not yet given, whose address comes more often than `than`: the
// oldest of the address coming most often; none when there is none.
std::optional<std::size_t> comingMostOften(const std::vector<Claim>& claims, const std::vector<bool>& given,
                                           const std::vector<double>& pace, double than) {
    std::optional<std::size_t> most;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        if (given[i] || claims[i].inUse || pace[i] <= than) continue;
        if (!most || pace[i] > pace[*most] || (pace[i] == pace[*most] && claims[i].since < claims[*most].since))
            most = i;
    }
    return most;
}

}  // namespace

Room roomFor(const PeerAddress& newcomer, const std::vector<Claim>& claims, const Table& table, Clock::duration grace,
             Clock::time_point now, std::size_t wants) {
    const auto own = [&](const Claim& claim) { return claim.peer == newcomer; };
    // How far beyond a client's pace each claim's address comes, and the newcomer's, read once.
    std::vector<double> pace(claims.size(), 0);
    double newcomerPace = 0;
    if (table.arrivals) {
        for (std::size_t i = 0; i < claims.size(); ++i) pace[i] = table.arrivals->beyondPace(claims[i].peer, now);
        newcomerPace = table.arrivals->beyondPace(newcomer, now);
    }
    // One claim at a time gives way, each chosen on what the others left, until the newcomer fits.
    Room room;
    std::vector<bool> given(claims.size(), false);
    for (;;) {
        PeerTally tally;
        std::size_t held = 0;
        for (std::size_t i = 0; i < claims.size(); ++i)
            if (!given[i]) {
                tally.add(claims[i].peer, claims[i].amount);
                held += claims[i].amount;
            }
        std::optional<std::size_t> next;
        if (table.shareIsBound && tally.of(newcomer) + wants > table.share) {
            next = oldestUnused(claims, given, own);
        } else if (held + wants <= table.size) {
            room.admitted = true;
            return room;
        } else {
            if (!table.shareIsBound)
                if (const auto beyond = tally.mostBeyond(table.share))
                    next = oldestUnused(claims, given, [&](const Claim& c) { return c.peer == *beyond; });
            if (!next) next = comingMostOften(claims, given, pace, newcomerPace);
            if (!next) next = oldestUnused(claims, given, own);
            // What has waited past the grace gives way only to an address within a client's
            // pace: one beyond it comes at least as often as any address left holding it.
            if (!next && newcomerPace == 0)
                next = oldestUnused(claims, given, [&](const Claim& c) { return now - c.since >= grace; });
        }
        if (!next) return {};
        given[*next] = true;
        room.takes.push_back(*next);
    }
}

}  // namespace opcua::detail
