#include "opcua/server_admission.h"

namespace opcua::detail {

namespace {

// The oldest claim nobody uses that `fits`; none when there is none.
template <typename Fits>
std::optional<std::size_t> oldestUnused(const std::vector<Claim>& claims, Fits fits) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < claims.size(); ++i)
        if (!claims[i].inUse && fits(claims[i]) && (!oldest || claims[i].since < claims[*oldest].since)) oldest = i;
    return oldest;
}

Room taking(std::optional<std::size_t> claim) {
    return {claim.has_value(), claim};
}

}  // namespace

Room roomFor(const PeerAddress& newcomer, const std::vector<Claim>& claims, const Table& table,
             AdmissionClock::duration grace, AdmissionClock::time_point now) {
    PeerTally tally;
    for (const Claim& claim : claims) tally.add(claim.peer);
    const auto own = [&](const Claim& claim) { return claim.peer == newcomer; };
    if (table.shareIsBound && tally.of(newcomer) >= table.share) return taking(oldestUnused(claims, own));
    if (claims.size() < table.size) return {true, std::nullopt};
    if (!table.shareIsBound)
        if (const auto beyond = tally.mostBeyond(table.share))
            if (const auto claim = oldestUnused(claims, [&](const Claim& c) { return c.peer == *beyond; }))
                return taking(claim);
    if (const auto claim = oldestUnused(claims, own)) return taking(claim);
    return taking(oldestUnused(claims, [&](const Claim& c) { return now - c.since >= grace; }));
}

}  // namespace opcua::detail
