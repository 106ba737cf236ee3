#include "opcua/server_admission.h"

#include <optional>

namespace opcua::detail {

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

}  // namespace

Room roomFor(const PeerAddress& newcomer, const std::vector<Claim>& claims, const Table& table,
             AdmissionClock::duration grace, AdmissionClock::time_point now, std::size_t wants) {
    const auto own = [&](const Claim& claim) { return claim.peer == newcomer; };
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
            if (!next) next = oldestUnused(claims, given, own);
            if (!next) next = oldestUnused(claims, given, [&](const Claim& c) { return now - c.since >= grace; });
        }
        if (!next) return {};
        given[*next] = true;
        room.takes.push_back(*next);
    }
}

}  // namespace opcua::detail
