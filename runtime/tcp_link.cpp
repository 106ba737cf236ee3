#include "runtime/tcp_link.h"

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>

namespace ostrel {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

const std::chrono::nanoseconds TcpLink::TIMEOUT{500000000};

namespace {

constexpr size_t kInboxSize = 4096;
// The drain before a request: bytes found are dropped until the connection has been quiet for
// kDrainQuiet, at most kDrainChunk bytes per turn of the I/O thread, so that the channel's other
// links are served between its turns, and for kDrainLimit in all.
constexpr size_t kDrainChunk = 64 * 1024;
constexpr std::chrono::milliseconds kDrainQuiet{10};
constexpr std::chrono::milliseconds kDrainLimit{200};

}  // namespace

// The meeting point of one operation: completed on the I/O thread, awaited by the caller.
struct TcpLink::Operation {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    error_code result;
    size_t transferred = 0;

    void complete(const error_code& ec, size_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            result = ec;
            transferred = n;
            done = true;
        }
        finished.notify_all();
    }
};

TcpLink::TcpLink(const std::string& host, uint16_t port, std::shared_ptr<IoThread> io)
    : io_(io ? std::move(io) : std::make_shared<IoThread>()),
      strand_(io_->context()),
      socket_(io_->context()),
      resolver_(io_->context()),
      port_(port) {
    name_ = host;
}

TcpLink::~TcpLink() {
    // Also the last turn of whatever interrupt() left queued for this link on the strand.
    close();
}

void TcpLink::run_there(const std::function<void()>& f) {
    if (io_->halted()) {
        f();  // the I/O thread has ended: the socket is this thread's now
        return;
    }
    auto op = std::make_shared<Operation>();
    asio::post(strand_, [f, op] {
        f();
        op->complete({}, 0);
    });
    std::unique_lock<std::mutex> lock(op->mutex);
    op->finished.wait(lock, [&] { return op->done; });
}

bool TcpLink::run(const std::function<void(Done)>& start, Clock::time_point deadline,
                  const std::function<void()>& abort, error_code& result, size_t& transferred) {
    if (io_->halted()) {
        // Nothing runs an operation any more: it fails at once, as a cancelled one.
        result = asio::error::operation_aborted;
        transferred = 0;
        return true;
    }
    auto op = std::make_shared<Operation>();
    asio::post(strand_, [this, start, op] {
        if (cancelled_) {
            op->complete(asio::error::operation_aborted, 0);
            return;
        }
        start([op](const error_code& ec, size_t n) { op->complete(ec, n); });
    });
    std::unique_lock<std::mutex> lock(op->mutex);
    bool const in_time = op->finished.wait_until(lock, deadline, [&] { return op->done; });
    if (!in_time) {
        lock.unlock();
        asio::post(strand_, abort);
        lock.lock();
        // An aborted operation completes at once, with operation_aborted.
        op->finished.wait(lock, [&] { return op->done; });
    }
    result = op->result;
    transferred = op->transferred;
    return in_time;
}

bool TcpLink::connect() {
    close();
    if (cancelled_) {
        return false;
    }
    error_code result;
    size_t ignored_count = 0;
    bool const in_time = run(
        [this](Done done) {
            error_code not_numeric;
            const asio::ip::address address = asio::ip::make_address(name_, not_numeric);
            if (!not_numeric) {
                // An address needs no resolver (and no resolver thread).
                socket_.async_connect(tcp::endpoint(address, port_),
                                      [done](const error_code& ec) { done(ec, 0); });
                return;
            }
            resolver_.async_resolve(
                name_, std::to_string(port_),
                asio::bind_executor(strand_, [this, done](const error_code& ec,
                                                          const tcp::resolver::results_type& all) {
                    if (ec || cancelled_) {
                        done(ec ? ec : asio::error::operation_aborted, 0);
                        return;
                    }
                    asio::async_connect(socket_, all,
                                        [done](const error_code& connect_ec, const tcp::endpoint&) {
                                            done(connect_ec, 0);
                                        });
                }));
        },
        Clock::now() + TIMEOUT,
        [this] {
            resolver_.cancel();
            error_code e;
            socket_.close(e);
        },
        result, ignored_count);
    usable_ = in_time && !result && !cancelled_;
    run_there([this] {
        error_code ignored;
        if (usable_) {
            socket_.set_option(tcp::no_delay(true), ignored);
        } else {
            socket_.close(ignored);
        }
    });
    return usable_;
}

void TcpLink::open() {
    close();
    connect_on_write_ = true;
}

void TcpLink::close() {
    connect_on_write_ = false;
    clear_inbox();
    run_there([this] {
        error_code ignored;
        socket_.close(ignored);
    });
    usable_ = false;
}

void TcpLink::reset() {
    connect();  // which closes first
}

bool TcpLink::write(const void* data, size_t n) {
    if (connect_on_write_ && !connect()) {
        return false;
    }
    if (!usable_ || cancelled_) {
        return false;
    }
    error_code result;
    size_t transferred = 0;
    bool const in_time =
        run([this, data, n](Done done) { asio::async_write(socket_, asio::buffer(data, n), done); },
            Clock::now() + TIMEOUT,
            [this] {
                error_code e;
                socket_.cancel(e);
            },
            result, transferred);
    usable_ = in_time && !result;
    return usable_;
}

bool TcpLink::read(void* data, size_t n) {
    if (!usable_ || cancelled_) {
        return false;
    }
    auto* out = static_cast<uint8_t*>(data);
    size_t const buffered = std::min(n, inbox_end_ - inbox_begin_);
    std::copy_n(inbox_.begin() + static_cast<std::ptrdiff_t>(inbox_begin_), buffered, out);
    inbox_begin_ += buffered;
    if (buffered == n) {
        delivered(n);
        return true;
    }
    // The rest, and whatever else has arrived already, up to the inbox's size.
    size_t const needed = n - buffered;
    inbox_.resize(std::max(needed, kInboxSize));
    clear_inbox();
    error_code result;
    size_t transferred = 0;
    bool const in_time = run(
        [this, needed](Done done) {
            asio::async_read(socket_, asio::buffer(inbox_), asio::transfer_at_least(needed), done);
        },
        read_deadline(),
        [this] {
            error_code e;
            socket_.cancel(e);
        },
        result, transferred);
    size_t const taken = std::min(needed, transferred);
    std::copy_n(inbox_.begin(), taken, out + buffered);
    inbox_begin_ = taken;
    inbox_end_ = transferred;
    delivered(buffered + taken);
    usable_ = in_time && !result && taken == needed;
    if (!usable_) {
        clear_inbox();
    }
    return usable_;
}

void TcpLink::discard_input() {
    clear_inbox();
    if (!usable_) {
        return;
    }
    auto const deadline = Clock::now() + kDrainLimit;
    while (!cancelled_) {
        size_t taken = 0;
        error_code ec;
        run_there([this, &taken, &ec] {
            std::array<uint8_t, 4096> junk;
            while (!ec && taken < kDrainChunk && socket_.available(ec) > 0) {
                taken += socket_.read_some(asio::buffer(junk), ec);
            }
        });
        if (taken == 0 || ec) {
            return;  // nothing there (as a rule), or a broken connection, which the write tells
        }
        if (Clock::now() >= deadline) {
            // A peer that sends faster than it is drained would hold the line for good: a new
            // connection starts with nothing.
            reset();
            return;
        }
        // Something came: more may be on its way.
        error_code waited;
        size_t ignored = 0;
        bool const more = run(
            [this](Done done) {
                socket_.async_wait(tcp::socket::wait_read,
                                   [done](const error_code& e) { done(e, 0); });
            },
            std::min(Clock::now() + kDrainQuiet, deadline),
            [this] {
                error_code e;
                socket_.cancel(e);
            },
            waited, ignored);
        if (!more) {
            // Quiet for a while, unless the bound cut the wait short.
            if (Clock::now() >= deadline) {
                reset();
            }
            return;
        }
        if (waited) {
            return;
        }
    }
}

void TcpLink::interrupt() {
    // After a halt no operation runs, and every later one fails at once anyway.
    if (io_->halted()) {
        return;
    }
    // The socket belongs to the I/O thread: the cancel runs there, inside the operation under
    // way, or before the next one, which the flag fails anyway.
    asio::post(strand_, [this] {
        if (cancelled_) {
            error_code ignored;
            socket_.cancel(ignored);
            resolver_.cancel();
        }
    });
}

}  // namespace ostrel
