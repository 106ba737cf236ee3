#include "runtime/tcp_link.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace ostrel {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

const std::chrono::nanoseconds TcpLink::TIMEOUT{500000000};

TcpLink::TcpLink(const std::string& host, uint16_t port) : socket_(io_), port_(port) {
    name_ = host;
}

TcpLink::~TcpLink() {
    close();
}

bool TcpLink::run_with_deadline(const bool& done, Clock::time_point deadline,
                                const std::function<void()>& cancel) {
    bool expired = false;
    asio::steady_timer timer(io_, deadline);
    timer.async_wait([&](const error_code& ec) {
        if (!ec && !done) {
            expired = true;
            cancel();
        }
    });
    io_.restart();
    while (io_.run_one()) {
        if (done) {
            timer.cancel();
        }
    }
    return !expired;
}

bool TcpLink::connect() {
    error_code ignored;
    socket_.close(ignored);
    usable_ = false;
    if (cancelled_) {
        return false;
    }

    bool done = false;
    error_code result = asio::error::operation_aborted;
    tcp::resolver resolver(io_);
    resolver.async_resolve(name_, std::to_string(port_),
                           [&](const error_code& ec, const tcp::resolver::results_type& endpoints) {
                               if (ec) {
                                   result = ec;
                                   done = true;
                                   return;
                               }
                               asio::async_connect(
                                   socket_, endpoints,
                                   [&](const error_code& connect_ec, const tcp::endpoint&) {
                                       result = connect_ec;
                                       done = true;
                                   });
                           });
    bool in_time = run_with_deadline(done, Clock::now() + TIMEOUT, [&] {
        resolver.cancel();
        error_code e;
        socket_.close(e);
    });
    usable_ = in_time && !result && !cancelled_;
    if (usable_) {
        socket_.set_option(tcp::no_delay(true), ignored);
    } else {
        socket_.close(ignored);
    }
    return usable_;
}

void TcpLink::open() {
    connect();
}

void TcpLink::close() {
    error_code ignored;
    socket_.close(ignored);
    usable_ = false;
}

void TcpLink::reset() {
    close();
    connect();
}

bool TcpLink::write(const void* data, size_t n) {
    if (!usable_ || cancelled_) {
        return false;
    }
    bool done = false;
    error_code result;
    asio::async_write(socket_, asio::buffer(data, n), [&](const error_code& ec, size_t) {
        result = ec;
        done = true;
    });
    bool in_time = run_with_deadline(done, Clock::now() + TIMEOUT, [&] {
        error_code e;
        socket_.cancel(e);
    });
    usable_ = in_time && !result;
    return usable_;
}

bool TcpLink::read(void* data, size_t n) {
    if (!usable_ || cancelled_) {
        return false;
    }
    bool done = false;
    error_code result;
    size_t transferred = 0;
    asio::async_read(socket_, asio::buffer(data, n), [&](const error_code& ec, size_t count) {
        result = ec;
        transferred = count;
        done = true;
    });
    bool in_time = run_with_deadline(done, read_deadline(), [&] {
        error_code e;
        socket_.cancel(e);
    });
    delivered(transferred);
    usable_ = in_time && !result && transferred == n;
    return usable_;
}

void TcpLink::discard_input() {
    if (!usable_) {
        return;
    }
    std::array<uint8_t, 512> junk;
    error_code ec;
    while (!ec && socket_.available(ec) > 0) {
        socket_.read_some(asio::buffer(junk), ec);
    }
}

void TcpLink::interrupt() {
    // The socket belongs to the thread that runs the context: the cancel runs there, inside the
    // operation under way, or at the start of the next one, which the flag fails anyway.
    asio::post(io_, [this] {
        if (cancelled_) {
            error_code ignored;
            socket_.cancel(ignored);
        }
    });
}

}  // namespace ostrel
