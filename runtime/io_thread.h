#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace ostrel {

// One I/O context and the thread that runs it, shared by the TCP links of one channel: a plant of
// a thousand controllers on Ethernet then has one context and one thread per channel instead of
// a context (with its descriptors) and a resolver thread per controller. The links start their
// operations on it and wait for them on their own callers' threads.
class IoThread {
public:
    IoThread();
    // Ends the thread (unless halted already); every link on the context has gone by then (each
    // holds a share of it).
    ~IoThread();
    IoThread(IoThread const&) = delete;
    IoThread& operator=(IoThread const&) = delete;

    boost::asio::io_context& context() { return io_; }

    // Ends the thread while its links still exist, so that a stop releases them all at once:
    // the handlers not run yet are dropped (as at the destructor), and from then on the links
    // do their socket work on the caller's thread, a close at once instead of a turn through the
    // I/O thread per link, and every exchange fails at once. Only for the one thread that still
    // uses the links, once nothing else exchanges on them (a channel stop, after its polling
    // thread, its controllers' route checks and its client writes have ended). Idempotent.
    void halt();
    // True once halt has returned; from the caller of halt, or from whoever it handed the links.
    bool halted() const { return halted_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::atomic<bool> halted_{false};
};

}  // namespace ostrel
