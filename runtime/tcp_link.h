#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/link.h"

namespace ostrel {

// One TCP connection to one controller. Every connect, read and write must finish within
// TIMEOUT (the reads of one reply within one TIMEOUT together). A connection that failed (refused
// or timed-out connect, timed-out read or write, peer closed, a cancel) stays failed, so every
// later read and write fails at once, until `reset` or `close`. Nothing raises.
class TcpLink : public Link {
public:
    static const std::chrono::nanoseconds TIMEOUT;  // 500 ms

    // Stores host and port; does not connect.
    TcpLink(const std::string& host, uint16_t port);
    ~TcpLink() override;

    // Connects to the host (a name or an address) and port; true when connected.
    bool connect();
    void open() override;
    void close() override;
    // A fresh connection, with nothing left over from the failed one.
    void reset() override;
    bool write(const void* data, size_t n) override;
    bool read(void* data, size_t n) override;
    // Drops the bytes that have arrived unasked for (an answer to a broadcast, say).
    void discard_input() override;

    uint16_t port() const { return port_; }

protected:
    Clock::duration read_timeout() const override { return TIMEOUT; }
    void interrupt() override;

private:
    // Runs the context until the operations started by the caller have set `done`; when they are
    // still running at `deadline`, `cancel` is called and the aborted handlers are run out, so
    // that nothing refers to the caller's frame afterwards. False when the deadline struck.
    bool run_with_deadline(const bool& done, Clock::time_point deadline,
                           const std::function<void()>& cancel);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    uint16_t port_;
    bool usable_ = false;
};

}  // namespace ostrel
