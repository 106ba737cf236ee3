#pragma once

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/io_thread.h"
#include "runtime/link.h"

namespace ostrel {

// One TCP connection to one controller. Every connect, read and write must finish within
// TIMEOUT (the reads of one reply within one TIMEOUT together). A connection that failed (refused
// or timed-out connect, timed-out read or write, peer closed, a cancel) stays failed, so every
// later read and write fails at once, until `reset` or `close`. Nothing raises.
//
// The socket lives on an I/O thread, shared by the links of one channel: every operation on it
// runs there, in the order the link started them, and the caller waits for the result up to its
// deadline. Once that thread has been halted (a channel stop), a close runs on the caller's
// thread and every other operation fails at once.
class TcpLink : public Link {
public:
    static const std::chrono::nanoseconds TIMEOUT;  // 500 ms

    // Stores host and port; does not connect. Without `io` the link has an I/O thread of its own.
    TcpLink(const std::string& host, uint16_t port, std::shared_ptr<IoThread> io = nullptr);
    ~TcpLink() override;

    // Connects to the host (a name or an address) and port; true when connected.
    bool connect();
    // Connects with the first write, on the thread that exchanges: a start of a thousand
    // controllers then waits for no connect, and a stop cancels a connect as any other call.
    void open() override;
    void close() override;
    // A fresh connection, with nothing left over from the failed one.
    void reset() override;
    // Neither connected nor to connect with the next write.
    bool broken() const override { return !usable_ && !connect_on_write_; }
    bool write(const void* data, size_t n) override;
    bool read(void* data, size_t n) override;
    // Drops the bytes that have arrived unasked for (an answer to a broadcast, say). A peer
    // that keeps sending for more than a couple of hundred milliseconds gets a new connection.
    void discard_input() override;

    uint16_t port() const { return port_; }

protected:
    Clock::duration read_timeout() const override { return TIMEOUT; }
    void interrupt() override;

private:
    struct Operation;
    using Done = std::function<void(const boost::system::error_code&, size_t)>;

    // Starts `start` on the I/O thread and waits until it calls its completion, or until
    // `deadline`, when `abort` runs there and the aborted completion is awaited, so that nothing
    // refers to the caller's buffers afterwards. False when the deadline struck. Once the I/O
    // thread is halted, completes at once with operation_aborted.
    bool run(const std::function<void(Done)>& start, Clock::time_point deadline,
             const std::function<void()>& abort, boost::system::error_code& result,
             size_t& transferred);
    // Runs `f` on the I/O thread and waits for it; once that thread is halted, runs it here.
    void run_there(const std::function<void()>& f);

    std::shared_ptr<IoThread> io_;
    boost::asio::io_context::strand strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::ip::tcp::resolver resolver_;
    uint16_t port_;
    // Drops the bytes read ahead and not yet handed out.
    void clear_inbox() { inbox_begin_ = inbox_end_ = 0; }

    bool usable_ = false;
    bool connect_on_write_ = false;
    // What one read took from the socket beyond what it was asked for: a frame is read a few
    // bytes at a time, and each read that waits is a turn through the I/O thread.
    std::vector<uint8_t> inbox_;
    size_t inbox_begin_ = 0;
    size_t inbox_end_ = 0;
};

}  // namespace ostrel
