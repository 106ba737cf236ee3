#pragma once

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
    // Ends the thread; every link on the context has gone by then (each holds a share of it).
    ~IoThread();
    IoThread(IoThread const&) = delete;
    IoThread& operator=(IoThread const&) = delete;

    boost::asio::io_context& context() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace ostrel
