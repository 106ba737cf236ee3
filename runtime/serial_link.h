#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <string>

#include "runtime/link.h"

namespace ostrel {

// A serial TTY device (an RS-485 line), 38400 baud 8N1 in raw mode. The I/O context is private to
// the link and runs only inside `read` and `write`, on the caller's thread. A reply fails after
// TIMEOUT of silence at any point, and a whole reply after REPLY_CAP plus the time its bytes take
// at 38400 baud, so that a gappy answer is read whole and a trickle still ends.
//
// A device that went away (its far end hung up, an adapter unplugged: a hang-up or an error
// where bytes were awaited, a read, write or flush that fails) leaves the link broken: every
// read then waits out its deadline asleep, as on a silent line, and every recovery (`reset`)
// opens the device again at its path, so that an adapter plugged back in is taken up again.
class SerialLink : public Link {
public:
    // Deadline of every read and write: the silence that fails a reply.
    static constexpr std::chrono::milliseconds TIMEOUT{500};
    // The most a whole reply may take beyond its own line time: a few times the line time of the
    // longest answers plus TIMEOUT.
    static constexpr std::chrono::milliseconds REPLY_CAP{2000};
    // One byte of 8N1 at 38400 baud: ten bits.
    static constexpr std::chrono::microseconds BYTE_TIME{10 * 1000000 / 38400};
    // The quiet that ends a drain: two bytes' time.
    static constexpr std::chrono::microseconds QUIET{2 * BYTE_TIME};

    // Stores the path; does not open the port.
    explicit SerialLink(const std::string& port);
    ~SerialLink() override;

    // Raises boost::system::system_error ("open" or "set_option") when the device cannot be
    // opened or configured; the port is then left closed.
    void open() override;
    // Raises boost::system::system_error ("close") when the close fails.
    void close() override;
    // The port stays open and bytes already received stay in the input; a broken link opens its
    // device again (closed while that fails).
    void reset() override;
    bool broken() const override { return broken_; }
    bool write(const void* data, size_t n) override;
    // One read of up to `n` bytes; true when it delivered exactly `n`.
    bool read(void* data, size_t n) override;
    void discard_input() override;
    // Drops input until QUIET has passed without a byte, for at most TIMEOUT (a line that never
    // stops sending is left to the next receive's hunt and limits).
    void drain_input() override;
    size_t drain_for(Clock::duration time) override;

    // The candidate device paths /dev/ttyS0 .. /dev/ttyS30; nothing is probed.
    static std::list<std::string> names();

protected:
    Clock::duration read_timeout() const override { return TIMEOUT; }
    Clock::duration reply_cap() const override { return REPLY_CAP; }
    Clock::duration byte_time() const override { return BYTE_TIME; }
    void interrupt() override;

private:
    // The device went away: what it reports is not to be waited on.
    void break_off();
    // Sleeps until `until` or a cancel, whichever comes first.
    void sleep_until(Clock::time_point until);

    boost::asio::io_context io_;
    boost::asio::serial_port port_;
    bool broken_ = false;
    // The sleep under way, which a cancel ends; only touched on the thread that runs `io_`.
    boost::asio::steady_timer* sleeping_ = nullptr;
};

}  // namespace ostrel
