#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/device_channel.h"
#include "opcua/clock.h"
#include "runtime/fifo_mutex.h"
#include "runtime/frame_error.h"
#include "runtime/link.h"

namespace ostrel {

// Turns one request payload into one accepted reply payload over its link: per try it frames the
// request, writes the frame, reads and checks one reply and journals the try; a failed try drains
// and resets the link and waits 50 ms before the next. One mutex makes every try, with its
// recovery, exclusive on the link, in the order the tries asked for it: exchanges that share the
// line (a poll and a client's write, the controllers of a serial line) take turns a try at a time,
// so that none waits for all of another's tries. The framing is the subclass's (`encode`,
// `receive`); the transmitter itself knows nothing of the line beneath.
class Transmitter {
public:
    // Result of one receive.
    using ErrorCode = FrameError;

    // The name of every result code, as journal lines show it.
    static const std::map<ErrorCode, std::string> error_codes_;

    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;
    virtual ~Transmitter();

    // Opens the link; a serial port that cannot be opened raises.
    void start();
    void stop();
    // The serial device path, or the controller's IP address.
    std::string name() const;
    // Switches the link's per-byte trace on standard output (off by default); before `start`.
    void set_trace(bool on) { link_->set_trace(on); }

    // Sends `data` as the request payload, `tries` times at most, and replaces it with the reply
    // payload; every try is journalled as `journal` says. True when a try succeeded with a
    // non-empty reply; otherwise `data` is empty. The tries of the other exchanges with the same
    // controller (`journal.node`) that go unanswered while this one is under way count as its
    // own: a controller silent to a client's write is silent to the poll waiting behind it. So
    // do those a write of `execute_beside` made on its own since the controller last answered
    // and that no such exchange counted yet: a controller that falls silent just as a write
    // comes fails after as many unanswered tries as without the write.
    bool execute(std::vector<uint8_t>& data, size_t tries, ExchangeJournal const& journal = {});

    // A client's write on a line that other controllers share: as `execute`, but while the
    // controller (`journal.node`) has not answered its last try on this line, the write first
    // waits for an exchange of the controller's own (its poll) to be under way and goes with
    // it: should the controller answer one of that one's tries, the write makes its exchange;
    // should it leave `tries` of them unanswered (or all, if fewer), the write fails without a
    // try of its own, at once if it had left as many before the write came, so that the pair
    // takes the line no longer than the poll alone. A cancel ends
    // the wait and the write; when no such exchange has come within `limit`, the write makes its
    // exchange as `execute` does. The tries the write makes unanswered count for the
    // controller's next exchange of `execute` (see there).
    bool execute_beside(std::vector<uint8_t>& data, size_t tries, ExchangeJournal const& journal,
                        std::chrono::milliseconds limit);

    // Sends `request` to every controller on the link: the frame is sent and no reply awaited,
    // since no controller answers a broadcast; then the broadcast pause, during which the line
    // carries nothing else. A link that failed is reconnected first, so that a route whose peer
    // came back gets the frame. False when the write failed.
    bool broadcast(std::vector<uint8_t> request);

    // From any thread: the exchange under way ends with its current try, without a reset or a
    // pause, and every later one fails at once, until the next `start`. A channel stop calls it
    // before it waits for its polling thread.
    void cancel();

    // The clock the line's guard reads (the steady clock by default); before the first exchange.
    void set_clock(opcua::Clock const& clock) { clock_ = &clock; }

    // Exchanges waiting for the line, the one holding it not counted.
    size_t waiting() const { return mutex_.waiting(); }
    // Writes waiting for an exchange of their controller to go beside.
    size_t waiting_beside() const;

protected:
    explicit Transmitter(std::unique_ptr<Link> link);

    // Builds `frame_` from `request_`.
    virtual void encode() = 0;
    // Reads one reply into `response_`.
    virtual ErrorCode receive() = 0;
    // A line that other controllers share and whose replies name nobody (a serial bus) returns
    // the timeout of one try here: after a try that went unanswered, and after a try to the same
    // station answered within the guard (perhaps by the late answer to the first), the line stays
    // quiet until two of these after that try was sent before it carries a request to another
    // station (the first byte of a request names its station); what arrives meanwhile is
    // dropped. The station's own requests, its retries first, go at once: a late answer of its
    // own is its own data, and one to another command fails that command's check. None by
    // default.
    virtual std::chrono::milliseconds guard_time() const {
        return std::chrono::milliseconds::zero();
    }
    // How long the line stays free after a broadcast; none by default.
    virtual std::chrono::milliseconds broadcast_pause() const {
        return std::chrono::milliseconds::zero();
    }

    Link& link() { return *link_; }

    std::vector<uint8_t> request_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> response_;

private:
    // The tries made to one controller over this link, for its exchanges under way to see.
    struct Tally {
        uint64_t answered = 0;
        uint64_t unanswered = 0;
        bool last_answered = false;  // the controller's last try on this line
        size_t under_way = 0;        // its exchanges in `execute` now
        // `unanswered` when the first of them began: what they left unanswered is the rest.
        uint64_t unanswered_before = 0;
        size_t own_under_way = 0;  // of them, those of `execute` (not a write beside)
        // Tries that writes beside made unanswered while none of those was under way, since
        // the controller last answered: the next of those counts them as its own.
        size_t write_misses = 0;
    };

    // `execute` for the controller's own exchanges and, with `write`, for a write beside.
    bool run(std::vector<uint8_t>& data, size_t tries, ExchangeJournal const& journal, bool write);
    // One try under the line lock; Success when it was answered (the reply in `response_`).
    ErrorCode attempt(std::vector<uint8_t> const& request, size_t index,
                      ExchangeJournal const& journal);
    // Under the line lock, before `request` goes out: while the guard holds, the line stays
    // quiet until it ends, unless `request` is for the guarded station (then true).
    bool keep_guard(std::vector<uint8_t> const& request);
    // Under the line lock: whether an exchange with `node` that has just taken the line lets the
    // guarded controller's exchange under way go first (it queues again behind it).
    bool yields_to_guarded(UNode const* node) const;
    // The pause after a failed try or a broadcast; a cancel cuts it short.
    void pause(std::chrono::milliseconds time);

    std::unique_ptr<Link> link_;
    opcua::Clock const* clock_ = &opcua::Clock::steady();
    // Under the line lock: until when the line stays quiet for requests to stations other than
    // `guarded_station_`.
    opcua::Clock::time_point guard_until_{};
    uint8_t guarded_station_ = 0;
    UNode const* guarded_node_ = nullptr;  // its controller, for the exchanges to yield to
    // Exchanges take the line in the order they asked for it.
    FifoMutex mutex_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex tally_mutex_;
    std::map<UNode const*, Tally> tallies_;  // by controller
    // Told when an exchange begins or ends, and on a cancel.
    std::condition_variable tally_changed_;
    size_t waiting_beside_ = 0;
    std::mutex pause_mutex_;
    std::condition_variable pause_;
};

}  // namespace ostrel
