#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <chrono>
#include <list>
#include <string>

#include "runtime/link.h"

namespace ostrel {

// A serial TTY device (an RS-485 line), 38400 baud 8N1 in raw mode. The I/O context is private to
// the link and runs only inside `read` and `write`, on the caller's thread. The reads of one
// reply share one deadline: TIMEOUT plus the time its bytes take at 38400 baud.
class SerialLink : public Link {
public:
    // Deadline of every read and write.
    static constexpr std::chrono::milliseconds TIMEOUT{500};
    // One byte of 8N1 at 38400 baud: ten bits.
    static constexpr std::chrono::microseconds BYTE_TIME{10 * 1000000 / 38400};

    // Stores the path; does not open the port.
    explicit SerialLink(const std::string& port);
    ~SerialLink() override;

    // Raises boost::system::system_error ("open" or "set_option") when the device cannot be
    // opened or configured; the port is then left closed.
    void open() override;
    // Raises boost::system::system_error ("close") when the close fails.
    void close() override;
    // The port stays open and bytes already received stay in the input.
    void reset() override;
    bool write(const void* data, size_t n) override;
    // One read of up to `n` bytes; true when it delivered exactly `n`.
    bool read(void* data, size_t n) override;
    void discard_input() override;

    // The candidate device paths /dev/ttyS0 .. /dev/ttyS30; nothing is probed.
    static std::list<std::string> names();

protected:
    Clock::duration read_timeout() const override { return TIMEOUT; }
    Clock::duration byte_time() const override { return BYTE_TIME; }
    void interrupt() override;

private:
    boost::asio::io_context io_;
    boost::asio::serial_port port_;
};

}  // namespace ostrel
