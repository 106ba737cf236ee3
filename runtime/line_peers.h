#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "model/device_channel.h"
#include "opcua/clock.h"

namespace ostrel {

// The controllers of one line as their exchanges left them, and the client's writes parked on a
// controller until its next exchange tells them whether they go. The tries an exchange has had
// are its own unanswered ones and those the controller's other exchanges left unanswered while
// it ran, since the controller last answered anyone: a controller silent to a client's write is
// silent to the poll waiting behind it. The tries a client's write on the shared line made
// unanswered on its own, while no exchange of the controller's own counted, count once for the
// next of those: a controller that falls silent just as a write comes fails after as many tries
// as without the write. A write parked on a controller goes once it answers a try, fails once it
// left the write's tries unanswered or an exchange of its own ended unanswered, and goes past its
// deadline.
//
// One lock guards it all, held for a few counts: every step takes it and tells the writes it
// settled once it has let go of it, on the calling thread. The clock is the caller's: each step
// that may let a deadline pass is told the time.
class LinePeers {
public:
    using time_point = opcua::Clock::time_point;
    using Settle = std::function<void(bool go)>;

    class Exchange;

    LinePeers() = default;
    LinePeers(LinePeers const&) = delete;
    LinePeers& operator=(LinePeers const&) = delete;
    // A write still parked fails, as by a cancel.
    ~LinePeers();

    // An exchange with `node` that makes `tries` at most, until the handle goes; `write` for a
    // client's write on the shared line, else one of the controller's own. No node: an exchange
    // of nobody's that counts only its own tries.
    Exchange begin(UNode const* node, size_t tries, bool write);

    // A client's write to `node` that would make `tries`: Now while the controller answered its
    // last try (and without a node); Refused after a cancel; else parked until `now + limit`,
    // and told once by `settle` whether it goes. The writes past their deadline go first.
    WriteTurn park(UNode const* node, size_t tries, time_point now, opcua::Clock::duration limit,
                   Settle settle);

    // The parked writes whose deadline is not after `now` go.
    void expire(time_point now);

    // Every parked write fails now; until `reopen`, every `park` is Refused.
    void cancel();
    void reopen();

    // Writes parked now.
    size_t parked() const;

private:
    struct Parked {
        size_t tries;  // the controller's unanswered tries that fail it
        size_t missed = 0;
        time_point deadline;
        Settle settle;
    };
    struct Peer {
        uint64_t answered = 0;
        uint64_t unanswered = 0;
        bool last_answered = false;  // the controller's last try on this line
        // Exchanges of the controller's own whose count is still open.
        size_t own_counting = 0;
        // The tries of client's writes left unanswered while no exchange of its own counted,
        // since the controller last answered: the next of those counts them as its own.
        size_t write_misses = 0;
        std::vector<Parked> parked;
    };
    // The settles a step took, told once its lock is let go: those that go, then those that fail.
    struct Settles {
        std::vector<Settle> go, fail;
        ~Settles();
    };

    // Under the lock.
    void expire(time_point now, Settles& settles);
    static void settle_all(Peer& peer, std::vector<Settle>& to);

    mutable std::mutex mutex_;
    std::map<UNode const*, Peer> peers_;
    bool cancelled_ = false;
};

// One exchange's share of its controller's record: `spent` before each try, `record` after it;
// it ends when it goes. An exchange of the controller's own that ends without an answer fails
// the writes parked on it.
class LinePeers::Exchange {
public:
    Exchange(Exchange const&) = delete;
    Exchange& operator=(Exchange const&) = delete;
    ~Exchange();

    // Whether the exchange has had its tries; once it has, its count ends and the unanswered
    // tries of the controller's writes count for the next.
    bool spent();
    // One try of its own, answered or not, made by `now`: counted for the controller, and the
    // writes parked on it settled (an answer: all go; else those whose tries are out fail),
    // those past their deadline on any controller going.
    void record(bool answered, time_point now);

private:
    friend class LinePeers;
    Exchange(LinePeers& line, UNode const* node, size_t tries, bool write);
    // Under the lock.
    void stop_counting();

    LinePeers& line_;
    Peer* peer_ = nullptr;
    size_t const tries_;
    bool const write_;
    bool counting_ = false;  // its count is open (an exchange of the controller's own)
    bool answered_ = false;
    // The controller's counts when the exchange began or it last answered anyone: what the
    // others leave unanswered after them counts for this one.
    uint64_t answered_seen_ = 0, unanswered_seen_ = 0;
    size_t carried_ = 0;       // the writes' unanswered tries it took over
    size_t missed_ = 0;        // its own unanswered tries
    size_t missed_since_ = 0;  // of them, those after `unanswered_seen_`
};

}  // namespace ostrel
