#pragma once
// Who may take room from whom, in every table a client can fill (connections, handshakes,
// sessions, the bytes of unfinished messages). One rule for all of them:
//
// - A client's established state (a connection carrying an activated session, a session on a
//   live channel) never gives way, however quiet it is and whatever address asks.
// - An address holds at most its share of a table of established state; a handshake has proven
//   nothing yet, so in the handshake table an address may hold more while there is room, and
//   what it holds beyond its share gives way first.
// - Room comes only from what nobody uses: a handshake under way, a connection whose session
//   is not activated, a session without a channel. The newcomer's own address's goes first
//   (of any age: the address is only pushing out its own), then the oldest of any address that
//   is older than a real handshake needs (`grace`).
// - Else the newcomer is refused at once.
#include <chrono>
#include <cstddef>
#include <vector>

#include "opcua/peer_share.h"

namespace opcua::detail {

using AdmissionClock = std::chrono::steady_clock;

/// An entry of a table, as admission sees it.
struct Claim {
    PeerAddress peer;
    /// A client uses it (established): it never gives way.
    bool inUse = false;
    /// Since when it is what it is now (accepted, created, left without its channel, its
    /// message begun): of those nobody uses, the oldest gives way first.
    AdmissionClock::time_point since;
    /// What it holds of the table: one entry, or its bytes of a budget.
    std::size_t amount = 1;
};

/// A table's size and one address's share of it (in entries, or bytes of a budget).
struct Table {
    std::size_t size = 0;
    std::size_t share = 0;
    /// True for tables of established state: an address holds at most its share, table full or
    /// not. False for the handshake table, where an address beyond its share gives way first.
    bool shareIsBound = true;
};

/// What admission decided for one newcomer in one table.
struct Room {
    bool admitted = false;
    /// The claims that give way for it (indices into the claims asked about), in the order
    /// chosen; none when it fits as things are. A newcomer refused takes none: nothing gives
    /// way for what would not fit after all.
    std::vector<std::size_t> takes;
};

/// Room for a newcomer from `newcomer` wanting `wants` of `table`, whose entries are `claims`;
/// `grace`: the age at which what nobody uses gives way to another address.
Room roomFor(const PeerAddress& newcomer, const std::vector<Claim>& claims, const Table& table,
             AdmissionClock::duration grace, AdmissionClock::time_point now, std::size_t wants = 1);

}  // namespace opcua::detail
