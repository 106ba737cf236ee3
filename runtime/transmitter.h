#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/device_channel.h"
#include "opcua/clock.h"
#include "runtime/fifo_mutex.h"
#include "runtime/frame_error.h"
#include "runtime/line_peers.h"
#include "runtime/link.h"

namespace ostrel {

// Turns one request payload into one accepted reply payload over its link: per try it frames the
// request, writes the frame, reads and checks one reply and journals the try; a failed try drains
// and resets the link and waits 50 ms before the next. One mutex makes every try, with its
// recovery, exclusive on the link, in the order the tries asked for it: exchanges that share the
// line (a poll and a client's write, the controllers of a serial line) take turns a try at a time,
// so that none waits for all of another's tries. Only on a line with a guard (`guard_time`) does
// an exchange whose try went unanswered keep the line for the rest of its tries, since no other
// station may be asked before the guard ends. The framing is the subclass's (`encode`,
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
    // do those a client's write (`execute_write`) made on its own since the controller last
    // answered and that no such exchange counted yet: a controller that falls silent just as a
    // write comes fails after as many unanswered tries as without the write. An exchange of the
    // controller's own settles the writes parked on it (see `admit_write`).
    bool execute(std::vector<uint8_t>& data, size_t tries, ExchangeJournal const& journal = {});

    // The turn of a client's write to `node` on a line that other controllers share. Now while
    // the controller answered its last try on this line. Otherwise the write is parked on the
    // controller, holding no thread, and `settle` is told once, by the controller's next
    // exchange: true as soon as the controller answers a try (the write goes next), false once
    // that exchange has left `tries` unanswered, or all of its own if fewer (the write fails
    // without a try of its own), so that the pair takes the line no longer than the poll alone.
    // A write that no exchange of the controller settled within `limit` is told true (it makes
    // its own tries). A cancel tells every parked write false at once; after it, and until the
    // next `start`, a write is Refused. `settle` runs on the settling thread, never under the
    // controllers' lock, but under the line lock when a try settles it; it must not block.
    WriteTurn admit_write(UNode const* node, size_t tries, std::chrono::milliseconds limit,
                          std::function<void(bool go)> settle);

    // Tells the parked writes whose `limit` has passed that they go; every try on the line and
    // every `admit_write` does so too. The polling thread calls it while it waits between
    // cycles, so that no write waits past its limit on a line that is quiet.
    void expire_parked_writes();

    // The exchange of a client's write that has its turn: as `execute`, but the tries it makes
    // unanswered while no exchange of the controller's own is under way count for the
    // controller's next one (see `execute`).
    bool execute_write(std::vector<uint8_t>& data, size_t tries, ExchangeJournal const& journal);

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
    // Writes parked on their controllers, waiting for their next exchange.
    size_t parked_writes() const;

protected:
    explicit Transmitter(std::unique_ptr<Link> link);

    // Builds `frame_` from `request_`.
    virtual void encode() = 0;
    // Reads one reply into `response_`.
    virtual ErrorCode receive() = 0;
    // A line that other controllers share and whose replies name nobody (a serial bus) returns
    // the timeout of one try here: after a try that went unanswered the line stays quiet until
    // two of these after that try was sent before it carries another request, to another
    // station or to the same one; what arrives meanwhile is dropped. Only the retries of the same
    // request go at once, and one of them that is answered within the guard may have met the late
    // answer to the try before it: it is taken only when the line then stays quiet, but for
    // `reply_tail` bytes, until its own guard has passed, since a station that answered the
    // first try late answers the retry late as well. None by default.
    virtual std::chrono::milliseconds guard_time() const {
        return std::chrono::milliseconds::zero();
    }
    // Bytes that may follow a reply the framing accepted (the part of its frame it leaves unread).
    virtual size_t reply_tail() const { return 0; }
    // How long the line stays free after a broadcast; none by default.
    virtual std::chrono::milliseconds broadcast_pause() const {
        return std::chrono::milliseconds::zero();
    }

    Link& link() { return *link_; }

    std::vector<uint8_t> request_;
    std::vector<uint8_t> frame_;
    std::vector<uint8_t> response_;

private:
    // `execute` for the controller's own exchanges and, with `write`, for a client's write.
    bool run(std::vector<uint8_t>& data, size_t tries, ExchangeJournal const& journal, bool write);
    // One try under the line lock; Success when it was answered (the reply in `response_`).
    ErrorCode attempt(std::vector<uint8_t> const& request, size_t index,
                      ExchangeJournal const& journal);
    // Under the line lock, before `request` goes out: while the guard holds, the line stays
    // quiet until it ends, unless `request` is a retry of the guarded one (then true).
    bool keep_guard(std::vector<uint8_t> const& request);
    // Under the line lock: whether the guard holds the line for retries of `request` alone.
    bool guarded_for(std::vector<uint8_t> const& request) const;
    // After a failed try: the rest of a late or cut answer drained, the link reset, the pause.
    void recover();
    // The pause after a failed try or a broadcast; a cancel cuts it short.
    void pause(std::chrono::milliseconds time);

    std::unique_ptr<Link> link_;
    opcua::Clock const* clock_ = &opcua::Clock::steady();
    // Under the line lock: until when the line stays quiet for every request but the retries of
    // `guarded_request_`.
    opcua::Clock::time_point guard_until_{};
    std::vector<uint8_t> guarded_request_;
    // Exchanges take the line in the order they asked for it.
    FifoMutex mutex_;
    std::atomic<bool> cancelled_{false};
    // The controllers on this line and the writes parked on them. Lock order: the line
    // (`mutex_`), then the peers' own, which is held for no try and no settle.
    LinePeers peers_;
    std::mutex pause_mutex_;
    std::condition_variable pause_;
};

}  // namespace ostrel
