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
// - In the handshake table, who comes most often gives way first: an address that keeps
//   beginning connections it does not finish (`Arrivals`) loses what it holds there, however
//   young, to a newcomer from an address that comes less often; and while beyond a client's
//   pace, it takes room only from its own or from addresses coming more often still, never the
//   oldest of one within it. (Elsewhere what gives way has finished its handshake, and its age
//   says how long nobody has used it.)
// - Else the newcomer is refused at once.
#include <chrono>
#include <cstddef>
#include <map>
#include <vector>

#include "opcua/clock.h"
#include "opcua/peer_share.h"

namespace opcua::detail {

/// An entry of a table, as admission sees it.
struct Claim {
    PeerAddress peer;
    /// A client uses it (established): it never gives way.
    bool inUse = false;
    /// Since when it is what it is now (accepted, created, left without its channel, its
    /// message begun): of those nobody uses, the oldest gives way first.
    Clock::time_point since;
    /// What it holds of the table: one entry, or its bytes of a budget.
    std::size_t amount = 1;
};

/// How often each address comes: per address, a leaky bucket of the connections it began and
/// has not finished (refused, closed before a session was activated, or under way), which drains
/// at a client's pace. A connection whose session is activated did a client's work: it takes
/// itself back out. Kept for a bounded number of addresses, those come least forgotten first.
class Arrivals {
public:
    struct Pace {
        /// Unfinished connections an address may have begun at once within a client's pace...
        double atOnce = 2;
        /// ...and this many more a second.
        double perSecond = 0.2;
    };
    /// Addresses kept at most.
    static constexpr std::size_t kAddresses = 4096;
    /// A bucket holds at most this long's worth of the pace beyond `atOnce`: an address that
    /// stops coming is within its pace again a minute later at most.
    static constexpr std::chrono::seconds kMemory{60};

    explicit Arrivals(Pace pace) : pace_(pace) {}

    /// A connection came from `peer`, taken or refused.
    void came(const PeerAddress& peer, Clock::time_point now);
    /// A connection of `peer`'s that came at `cameAt` finished its handshake: what is left of it
    /// goes back out of the bucket (at most what it would hold alone, so that finished
    /// handshakes never outweigh the unfinished ones).
    void finished(const PeerAddress& peer, Clock::time_point cameAt, Clock::time_point now);
    /// How far `peer` comes beyond a client's pace: 0 within it, else what its bucket holds.
    double beyondPace(const PeerAddress& peer, Clock::time_point now) const;
    std::size_t addresses() const noexcept { return buckets_.size(); }

private:
    struct Bucket {
        double level = 0;
        Clock::time_point at;
    };
    /// The bucket's level drained down to `now`.
    double levelAt(const Bucket& bucket, Clock::time_point now) const;
    /// Makes room for one more address: the empty buckets go, else the lowest.
    void forgetOne(Clock::time_point now);

    Pace pace_;
    std::map<PeerAddress, Bucket> buckets_;
};

/// A table's size and one address's share of it (in entries, or bytes of a budget).
struct Table {
    std::size_t size = 0;
    std::size_t share = 0;
    /// True for tables of established state: an address holds at most its share, table full or
    /// not. False for the handshake table, where an address beyond its share gives way first.
    bool shareIsBound = true;
    /// How often the addresses come, for the handshake table; none for the others, whose
    /// entries have finished their handshakes.
    const Arrivals* arrivals = nullptr;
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
Room roomFor(const PeerAddress& newcomer, const std::vector<Claim>& claims, const Table& table, Clock::duration grace,
             Clock::time_point now, std::size_t wants = 1);

}  // namespace opcua::detail
