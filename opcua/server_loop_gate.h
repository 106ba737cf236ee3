#pragma once
// Hands work from other threads to the server's event loop while it runs. A back end that
// completes on its own thread posts through a shared gate, so that a completion arriving after
// the server stopped (or was destroyed) is dropped instead of touching it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <mutex>

namespace opcua::detail {

class LoopGate {
public:
    explicit LoopGate(boost::asio::io_context& io) : io_(&io) {}

    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    /// From here on every post is dropped; what was posted before still runs.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    /// False (and `fn` dropped) when the loop does not run.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        boost::asio::post(*io_, std::move(fn));
        return true;
    }

private:
    std::mutex mutex_;
    boost::asio::io_context* io_;
    bool open_ = false;
};

}  // namespace opcua::detail
