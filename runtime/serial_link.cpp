#include "runtime/serial_link.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <ctime>
#include <exception>

#include "runtime/trace.h"

namespace ostrel {

namespace asio = boost::asio;
using boost::system::error_code;

SerialLink::SerialLink(const std::string& port) : port_(io_) {
    name_ = port;
}

SerialLink::~SerialLink() {
    error_code ignored;
    port_.close(ignored);
}

void SerialLink::open() {
    port_.open(name_);  // raw mode: 8-bit, receiver on, no echo, no processing
    try {
        using option = asio::serial_port_base;
        port_.set_option(option::baud_rate(38400));
        port_.set_option(option::parity(option::parity::none));
        port_.set_option(option::stop_bits(option::stop_bits::one));
        port_.set_option(option::character_size(8));
        // A line without handshake wires must never hold the transmitter: no flow control.
        port_.set_option(option::flow_control(option::flow_control::none));
    } catch (...) {
        error_code ignored;
        port_.close(ignored);
        throw;
    }
    broken_ = false;
    trace_line("Port opened " + name_);
}

void SerialLink::close() {
    io_.restart();
    broken_ = false;
    port_.close();
}

void SerialLink::reset() {
    io_.restart();
    if (!broken_ || cancelled_)
        return;
    // The device may be back at its path (an adapter plugged in again); until it is, the link
    // stays broken and the next recovery tries again.
    try {
        open();
    } catch (std::exception const&) {
    }
}

void SerialLink::break_off() {
    broken_ = true;
    // Let go of the device at once: an adapter plugged back in gets its old name only once
    // nobody holds the one that went.
    error_code ignored;
    port_.close(ignored);
}

void SerialLink::sleep_until(Clock::time_point until) {
    if (cancelled_)
        return;
    asio::steady_timer timer(io_, until);
    timer.async_wait([](error_code const&) {});
    sleeping_ = &timer;
    io_.restart();
    while (io_.run_one()) {
    }
    sleeping_ = nullptr;
}

bool SerialLink::write(const void* data, size_t n) {
    if (trace_) {
        trace_line("write ...... ");
    }
    if (n == 0) {
        return true;
    }
    if (cancelled_ || broken_) {
        return false;  // a device that went away: the reply's read waits out its time
    }
    // A write that the device does not take in time (flow control held by a driver, a stalled
    // adapter) fails like a timed-out read, instead of blocking the transmitter.
    bool done = false;
    error_code result;
    size_t written = 0;
    asio::steady_timer timer(io_, TIMEOUT);
    timer.async_wait([this, &done](const error_code& ec) {
        if (!ec && !done) {
            error_code ignored;
            port_.cancel(ignored);
        }
    });
    asio::async_write(port_, asio::buffer(data, n), [&](const error_code& ec, size_t count) {
        done = true;
        result = ec;
        written = count;
    });
    io_.restart();
    while (io_.run_one()) {
        if (done) {
            timer.cancel();
        }
    }
    if (result && result != asio::error::operation_aborted) {
        break_off();
    }
    return !result && written == n;
}

bool SerialLink::read(void* data, size_t n) {
    if (n == 0) {
        return true;
    }
    if (cancelled_) {
        return false;
    }
    auto const deadline = read_deadline();
    if (broken_) {
        // Nothing can come: the read lasts its time asleep, as a silent line's does.
        sleep_until(deadline);
        return false;
    }
    if (!port_.is_open()) {
        return false;
    }
    bool timer_done = false;
    bool read_done = false;
    error_code read_result;
    size_t transferred = 0;
    asio::steady_timer timer(io_, deadline);
    timer.async_wait([&timer_done](const error_code&) { timer_done = true; });
    port_.async_read_some(asio::buffer(data, n), [&](const error_code& ec, size_t count) {
        read_done = true;
        read_result = ec;
        transferred = count;
    });
    io_.restart();
    // As a rule two handlers run: the one that finished first, then the cancelled other one.
    while (io_.run_one()) {
        if (trace_) {
            trace_line("read ...... ");
        }
        if (read_done) {
            timer.cancel();
        } else if (timer_done) {
            error_code ignored;
            port_.cancel(ignored);
        }
    }
    delivered(transferred);
    if (read_done && read_result && read_result != asio::error::operation_aborted) {
        // A hang-up (end of file) or an error of the device: it reports so at once, every time.
        break_off();
        sleep_until(deadline);
        return false;
    }
    return read_done && !read_result && transferred == n;
}

void SerialLink::interrupt() {
    // The port belongs to the thread that runs the context (see TcpLink::interrupt).
    asio::post(io_, [this] {
        if (cancelled_) {
            error_code ignored;
            port_.cancel(ignored);
            if (sleeping_) {
                sleeping_->cancel();
            }
        }
    });
}

namespace {

// What poll reports of a device that went away.
constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

void SerialLink::discard_input() {
    if (port_.is_open() && !broken_ && ::tcflush(port_.native_handle(), TCIFLUSH) != 0) {
        break_off();
    }
}

void SerialLink::drain_input() {
    if (!port_.is_open()) {
        return;
    }
    int const fd = port_.native_handle();
    auto const quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(QUIET);
    timespec const wait{0, static_cast<long>(quiet.count())};
    auto const deadline = Clock::now() + TIMEOUT;
    while (!cancelled_ && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::tcflush(fd, TCIFLUSH) != 0 ||
            (::ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & kGone) != 0)) {
            break_off();  // the next read waits out its time asleep
            return;
        }
        // Nothing within QUIET (or an interrupted wait): the line is quiet.
        if ((p.revents & POLLIN) == 0) {
            return;
        }
    }
}

size_t SerialLink::drain_for(Clock::duration time) {
    auto const deadline = Clock::now() + time;
    if (broken_) {
        sleep_until(deadline);  // the guard still lasts its time
        return 0;
    }
    if (!port_.is_open()) {
        return 0;
    }
    int const fd = port_.native_handle();
    size_t dropped = 0;
    auto const flush = [fd, &dropped] {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            dropped += static_cast<size_t>(waiting);
        }
        return ::tcflush(fd, TCIFLUSH) == 0;
    };
    // Woken at least this often to see a cancel.
    constexpr auto kSlice = std::chrono::milliseconds(20);
    for (auto now = Clock::now(); !cancelled_ && now < deadline; now = Clock::now()) {
        auto const wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<Clock::duration>(deadline - now, kSlice));
        timespec const span{static_cast<time_t>(wait.count() / 1000000000),
                            static_cast<long>(wait.count() % 1000000000)};
        pollfd p{fd, POLLIN, 0};
        int const ready = !flush() ? -1 : ::ppoll(&p, 1, &span, nullptr);
        // A line that hung up reports so at once, every time: the rest of the guard asleep.
        if ((ready < 0 && errno != EINTR) || (ready > 0 && (p.revents & kGone) != 0)) {
            break_off();
            sleep_until(deadline);
            return dropped;
        }
    }
    flush();
    return dropped;
}

std::list<std::string> SerialLink::names() {
    std::list<std::string> result;
    for (int i = 0; i <= 30; ++i) {
        result.push_back("/dev/ttyS" + std::to_string(i));
    }
    return result;
}

}  // namespace ostrel
