#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <string>
#include <thread>

#include "pty_pair.h"
#include "runtime/serial_link.h"
#include "runtime/tcp_link.h"
#include "runtime/trace.h"
#include "temp_dir.h"

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

TEST(SerialLink, NamesAreTheThirtyOneCandidatePorts) {
    auto names = ostrel::SerialLink::names();
    ASSERT_EQ(names.size(), 31u);
    EXPECT_EQ(names.front(), "/dev/ttyS0");
    EXPECT_EQ(names.back(), "/dev/ttyS30");
}

TEST(SerialLink, PortThatCannotBeOpenedRaises) {
    ostrel::SerialLink link("/nonexistent/ttyS99");
    try {
        link.open();
        FAIL() << "open did not raise";
    } catch (const boost::system::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("open"), std::string::npos) << e.what();
    }
    uint8_t byte = 0;
    EXPECT_FALSE(link.read(&byte, 1));  // a closed port fails at once
}

// The per-byte lines on standard output grow with the traffic: none unless the trace is on.
TEST(SerialLink, TracesBytesOnlyWhenAskedTo) {
    PtyPair pty;
    ostrel::SerialLink link(pty.slave_path);
    link.open();
    auto exchange = [&] {
        uint8_t byte = 0x55;
        unsigned long long const before = ostrel::trace_count();
        EXPECT_TRUE(link.write(&byte, 1));
        EXPECT_EQ(pty.receive(1, 2s), Bytes{0x55});
        pty.send({0x66});
        EXPECT_TRUE(link.read(&byte, 1));
        return ostrel::trace_count() - before;
    };
    EXPECT_EQ(exchange(), 0u);
    link.set_trace(true);
    EXPECT_GE(exchange(), 2u);  // the write and the read
    link.set_trace(false);
    EXPECT_EQ(exchange(), 0u);
    link.close();
}

TEST(SerialLink, MovesBytesBothWaysAndReadsWhatIsThere) {
    PtyPair pty;
    ostrel::SerialLink link(pty.slave_path);
    link.open();

    const Bytes out{0x10, 0x01, 0x02};
    EXPECT_TRUE(link.write(out.data(), out.size()));
    EXPECT_EQ(pty.receive(out.size(), 2s), out);
    EXPECT_TRUE(link.write(nullptr, 0));

    uint8_t byte = 0;
    EXPECT_FALSE(link.read(&byte, 1));  // silent line: the deadline ends the read

    pty.send({0xAB});
    uint8_t two[2] = {};
    EXPECT_FALSE(link.read(two, 2));  // only one byte was there
    EXPECT_EQ(two[0], 0xAB);

    pty.send({0x01, 0x02});
    link.reset();  // keeps what has arrived
    ASSERT_TRUE(link.read(&byte, 1));
    EXPECT_EQ(byte, 0x01);
    EXPECT_TRUE(link.read(nullptr, 0));
    link.close();
}

TEST(SerialLink, OpenSwitchesFlowControlOffAndWritesHaveADeadline) {
    PtyPair pty;
    termios before{};
    ::tcgetattr(pty.slave_keeper, &before);
    before.c_cflag |= CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    ::tcsetattr(pty.slave_keeper, TCSANOW, &before);

    ostrel::SerialLink link(pty.slave_path);
    link.open();
    termios after{};
    ::tcgetattr(pty.slave_keeper, &after);
    EXPECT_EQ(after.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(cfgetospeed(&after), B38400);

    // Nobody reads the far end: the line fills up and the write gives up instead of blocking.
    const Bytes flood(4 << 20, 0x55);
    EXPECT_FALSE(link.write(flood.data(), flood.size()));
}

TEST(SerialLink, DiscardDropsPendingInput) {
    PtyPair pty;
    ostrel::SerialLink link(pty.slave_path);
    link.open();
    pty.send({0x01, 0x02, 0x03});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pty.waiting_for_slave() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(pty.waiting_for_slave(), 3);
    link.discard_input();
    pty.send({0x04});
    uint8_t byte = 0;
    ASSERT_TRUE(link.read(&byte, 1));
    EXPECT_EQ(byte, 0x04);
}

// The far end hangs up: every call that waits for the line waits out its time asleep instead of
// returning at once, the link is broken, and a recovery opens the device again at its path once
// it is there (a symbolic link to a new pty, as a device's fixed name points to a new adapter).
TEST(SerialLink, AHungUpLineWaitsItsTimeAndIsOpenedAgain) {
    TempDir dir;
    std::string const path = dir.file("bus");
    auto pty = std::make_unique<PtyPair>();
    ASSERT_EQ(::symlink(pty->slave_path.c_str(), path.c_str()), 0);
    ostrel::SerialLink link(path);
    link.open();
    EXPECT_FALSE(link.broken());
    // The device goes, and its name with it, as an unplugged adapter's does (a pty's number left
    // behind may soon be another's).
    ::close(pty->master);
    pty->master = -1;
    ::close(pty->slave_keeper);
    pty->slave_keeper = -1;
    ASSERT_EQ(::unlink(path.c_str()), 0);

    using Clock = std::chrono::steady_clock;
    auto const took = [](auto call) {
        auto const t0 = Clock::now();
        call();
        return Clock::now() - t0;
    };
    uint8_t byte = 0;
    const uint8_t request[] = {0x01, 0x86};
    // Lower bounds only: a sleep never ends early, however loaded the machine.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        link.discard_input();
        link.drain_input();
        EXPECT_FALSE(link.write(request, sizeof request) && link.read(&byte, 1));
        EXPECT_GE(took([&] { EXPECT_FALSE(link.read(&byte, 1)); }), ostrel::SerialLink::TIMEOUT);
        EXPECT_GE(took([&] { link.drain_for(200ms); }), 200ms);
        EXPECT_TRUE(link.broken());
        link.reset();  // the device is not back yet
    }
    pty = std::make_unique<PtyPair>();
    ASSERT_EQ(::symlink(pty->slave_path.c_str(), path.c_str()), 0);
    link.reset();
    EXPECT_FALSE(link.broken());
    pty->send({0x42});
    ASSERT_TRUE(link.read(&byte, 1));
    EXPECT_EQ(byte, 0x42);
    link.close();
}

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A listening socket on 127.0.0.1: connections complete in its backlog, and the test accepts
// them when it wants to play the controller.
struct LocalListener {
    LocalListener() : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    uint16_t port() const { return acceptor.local_endpoint().port(); }
    tcp::socket accept() { return acceptor.accept(); }

    asio::io_context io;
    tcp::acceptor acceptor;
};

uint16_t closed_port() {
    LocalListener listener;
    return listener.port();  // nobody listens there once the listener is gone
}

}  // namespace

TEST(TcpLink, RefusedConnectionFailsEveryCallUntilReset) {
    ostrel::TcpLink link("127.0.0.1", closed_port());
    link.open();
    const Bytes out{1, 2, 3};
    uint8_t byte = 0;
    EXPECT_FALSE(link.write(out.data(), out.size()));
    EXPECT_FALSE(link.read(&byte, 1));
}

TEST(TcpLink, TimedOutReadStaysFailedUntilReset) {
    LocalListener listener;
    ostrel::TcpLink link("127.0.0.1", listener.port());
    ASSERT_TRUE(link.connect());
    tcp::socket first = listener.accept();

    uint8_t byte = 0;
    EXPECT_FALSE(link.read(&byte, 1));  // silent peer
    asio::write(first, asio::buffer("x", 1));
    EXPECT_FALSE(link.read(&byte, 1));  // failed until reset, even with data there

    link.reset();
    tcp::socket second = listener.accept();
    asio::write(second, asio::buffer("y", 1));
    ASSERT_TRUE(link.read(&byte, 1));
    EXPECT_EQ(byte, 'y');

    const Bytes out{7, 8};
    ASSERT_TRUE(link.write(out.data(), out.size()));
    uint8_t got[2] = {};
    asio::read(second, asio::buffer(got, 2));
    EXPECT_EQ(Bytes(got, got + 2), out);
}

TEST(TcpLink, PeerCloseFailsTheRead) {
    LocalListener listener;
    ostrel::TcpLink link("localhost", listener.port());  // a host name resolves too
    ASSERT_TRUE(link.connect());
    listener.accept().close();
    uint8_t byte = 0;
    EXPECT_FALSE(link.read(&byte, 1));
}
