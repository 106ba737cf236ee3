#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace ostrel {

// The byte pipe under a transmitter: opens, closes and recovers one connection and moves raw
// bytes with a fixed deadline. A link belongs to exactly one transmitter, which makes every call
// under its own mutex, so a link has no lock of its own; only `cancel` may come from another
// thread.
class Link {
public:
    using Clock = std::chrono::steady_clock;

    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    virtual ~Link() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    // Recovery after a failed exchange.
    virtual void reset() = 0;
    // True when the link failed and fails every write at once until `reset` (a TCP connection
    // that broke or could not be made); links that recover by themselves never are.
    virtual bool broken() const { return false; }
    // True when all `n` bytes were sent.
    virtual bool write(const void* data, size_t n) = 0;
    // True when exactly `n` bytes were read before the deadline.
    virtual bool read(void* data, size_t n) = 0;
    // Drops whatever has arrived and not been read yet, so that a late answer to an earlier try,
    // or another station's answer on a shared line, is never taken for the answer to the next
    // request. Links that cannot hold such bytes do nothing.
    virtual void discard_input() {}
    // After a reply that failed or was cut: drops what still arrives until the line has been
    // quiet for a moment, so that the rest of a late answer never runs into the next request's.
    // Bounded in time. Links whose recovery starts afresh (a new connection) do nothing.
    virtual void drain_input() {}
    // Sends nothing and drops whatever arrives for `time` (a cancel ends it sooner), so that a
    // late answer to an unanswered request dies on a quiet line; returns how many bytes it
    // dropped. Links that cannot hold such bytes do nothing.
    virtual size_t drain_for(Clock::duration /*time*/) { return 0; }

    // Between these two calls every read waits at most the link's read deadline (silence at any
    // point fails it), and all of them together at most the reply cap from `begin_reply`, moved
    // on by the time each delivered byte takes on the line. A peer that trickles bytes thus ends
    // the reply at the cap instead of holding the line.
    void begin_reply();
    void end_reply();

    // From any thread: the read, write or connect under way ends at once, and every later one
    // fails at once, until `resume`. Lets a stop end an exchange without waiting for deadlines.
    void cancel();
    void resume() { cancelled_ = false; }
    bool cancelled() const { return cancelled_; }

    // The serial device path, or the host of a TCP link.
    const std::string& name() const { return name_; }

    // Whether the link prints a line to standard output for every write and every completed
    // read step: only while a journal of the line is on, since it grows with the traffic.
    void set_trace(bool on) { trace_ = on; }

protected:
    // The deadline of one read, and of each read outside a reply.
    virtual Clock::duration read_timeout() const { return std::chrono::milliseconds(500); }
    // The most a whole reply may take, beyond its bytes' line time; by default one read deadline.
    virtual Clock::duration reply_cap() const { return read_timeout(); }
    // How long one byte takes on the line; zero where the line is not the limit.
    virtual Clock::duration byte_time() const { return Clock::duration::zero(); }
    // Ends the operation under way; runs on the calling thread of `cancel`, so it may only hand
    // the work to the thread that runs the link. Links whose calls never wait do nothing.
    virtual void interrupt() {}

    // When the read that starts now must be over.
    Clock::time_point read_deadline() const;
    // A read delivered `n` bytes.
    void delivered(size_t n);

    std::string name_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> trace_{false};

private:
    std::optional<Clock::time_point> reply_deadline_;
};

}  // namespace ostrel
