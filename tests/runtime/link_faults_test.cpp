// Links and transmitters against peers that misbehave: a gappy serial answer is read whole while
// silence fails it, a peer that trickles bytes fails a reply at the reply's cap, what is still
// arriving after a failed reply never reaches the next one, the line stays free after a clock
// broadcast, and a cancel ends an exchange under way.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "eventually.h"
#include "pty_pair.h"
#include "runtime/io_thread.h"
#include "runtime/serial_frame.h"
#include "runtime/serial_link.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_link.h"
#include "runtime/tcp_transmitter.h"
#include "server_object_fixture.h"
#include "trickle_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The far end of a pseudo-terminal that sends one byte every `interval` until the object goes.
class SerialTrickle {
public:
    SerialTrickle(PtyPair& pty, std::chrono::milliseconds interval)
        : thread_([this, &pty, interval] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!wake_.wait_for(lock, interval, [this] { return done_; }))
                  pty.send({0x55});
          }) {}
    ~SerialTrickle() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// One transmitter on a peer that misbehaves, made by each case; `asked` waits until the peer
// has received a request.
struct Line {
    std::unique_ptr<ostrel::Transmitter> transmitter;
    std::shared_ptr<void> peer;
    std::function<bool()> asked;
};

Line tcp_line(std::chrono::milliseconds interval) {
    auto peer = std::make_shared<TricklePeer>("127.0.0.1", 0, interval);
    auto link = std::make_unique<ostrel::TcpLink>("127.0.0.1", peer->port());
    return {std::make_unique<ostrel::TcpTransmitter>(std::move(link)), peer, [peer = peer.get()] {
                return eventually([peer] { return peer->received() > 0; }, 3s);
            }};
}

Line serial_line(std::chrono::milliseconds interval) {
    auto pty = std::make_shared<PtyPair>();
    auto trickle = std::make_shared<SerialTrickle>(*pty, interval);
    auto link = std::make_unique<ostrel::SerialLink>(pty->slave_path);
    // The trickle goes before the pair it writes to.
    std::shared_ptr<void> both(nullptr, [pty, trickle](void*) mutable {
        trickle.reset();
        pty.reset();
    });
    return {std::make_unique<ostrel::SerialTransmitter>(std::move(link)), both,
            [pty = pty.get()] { return !pty->receive(1, 3000ms).empty(); }};
}

struct Case {
    char const* name;
    std::function<Line(std::chrono::milliseconds)> make;
    // When a try on a peer that trickles a byte every 100 ms has to end: one read deadline on
    // TCP; the serial line's reply cap, silence alone never ending such a reply. The upper bound
    // tells that end from a deadline per byte (10000 bytes, 1000 s) on a busy machine.
    std::chrono::milliseconds trickle_min, trickle_max;
};
Case const kLines[] = {{"tcp", tcp_line, 450ms, 10s}, {"serial", serial_line, 1950ms, 15s}};

// Runs one exchange on its own thread; the time it took, or none when it is still running after
// `bound` (it is then cancelled, so the test ends either way).
std::optional<Clock::duration> timed_exchange(ostrel::Transmitter& t, size_t tries,
                                              std::chrono::milliseconds bound,
                                              std::function<void()> meanwhile = {}) {
    auto const t0 = Clock::now();
    auto result = std::async(std::launch::async, [&] {
        std::vector<uint8_t> data{1, 0x86};
        bool const ok = t.execute(data, tries);
        return !ok && data.empty();
    });
    if (meanwhile)
        meanwhile();
    bool const in_time = result.wait_for(bound) == std::future_status::ready;
    if (!in_time)
        t.cancel();
    EXPECT_TRUE(result.get());
    if (!in_time)
        return std::nullopt;
    return Clock::now() - t0;
}

// A byte every 100 ms never makes a frame: the try ends at the reply's cap, where a deadline
// per byte would hold the line for 10000 bytes.
TEST(ReplyDeadline, TricklingPeerFailsTheTryAtTheReplyCap) {
    for (Case const& c : kLines) {
        Line line = c.make(100ms);
        line.transmitter->start();
        auto took = timed_exchange(*line.transmitter, 1, 30s);
        ASSERT_TRUE(took.has_value()) << c.name;
        EXPECT_GE(*took, c.trickle_min) << c.name;
        EXPECT_LT(*took, c.trickle_max) << c.name;
        line.transmitter->stop();
    }
}

// The frame of a GET_VERSION answer 61 bytes long on the line, and of the request {1, 0x86}.
Bytes long_answer() {
    Bytes payload{0x86, 'X', 0, 0, 'A'};
    payload.resize(51, 0x20);
    return ostrel::encode_serial_frame(payload);
}
Bytes const kRequestFrame = ostrel::encode_serial_frame({1, 0x86});

// The far end of a pseudo-terminal that waits for one request frame and answers it with
// `reply`, one byte every `gap`, and `pause` more before byte `pause_at`. Its result tells
// whether the request came.
std::future<bool> answer_slowly(PtyPair& pty, Bytes reply, std::chrono::milliseconds gap,
                                size_t pause_at = SIZE_MAX, std::chrono::milliseconds pause = {}) {
    return std::async(std::launch::async, [&pty, reply, gap, pause_at, pause] {
        if (pty.receive(kRequestFrame.size(), 5s) != kRequestFrame)
            return false;
        for (size_t i = 0; i < reply.size(); ++i) {
            std::this_thread::sleep_for(i == pause_at ? gap + pause : gap);
            pty.send({reply[i]});
        }
        return true;
    });
}

// A receive fails after 500 ms of silence at any point, not 500 ms after it began: an answer with
// gaps between its bytes is read whole, however long it takes within the cap, and a pause of
// 700 ms inside one fails it.
TEST(ReplyDeadline, GappyAnswerIsReadWholeAndSilenceFailsIt) {
    struct Row {
        char const* name;
        Bytes reply;
        std::chrono::milliseconds gap;
        size_t pause_at;
        bool answered;
    } const rows[] = {
        {"61 bytes, 9 ms apart", long_answer(), 9ms, SIZE_MAX, true},
        {"61 bytes, 12 ms apart", long_answer(), 12ms, SIZE_MAX, true},
        {"16 bytes, 60 ms apart", ostrel::encode_serial_frame({0x86, 'X', 0, 0, 'A', 1}), 60ms,
         SIZE_MAX, true},
        {"700 ms of silence after byte 20", long_answer(), 1ms, 20, false},
    };
    for (Row const& r : rows) {
        PtyPair pty;
        ostrel::SerialTransmitter tx(std::make_unique<ostrel::SerialLink>(pty.slave_path));
        tx.start();
        auto peer = answer_slowly(pty, r.reply, r.gap, r.pause_at, 700ms);
        std::vector<uint8_t> data{1, 0x86};
        EXPECT_EQ(tx.execute(data, 1), r.answered) << r.name;
        EXPECT_TRUE(peer.get()) << r.name;
        if (r.answered) {
            // The payload: between the start marker and the end marker, sum byte and CRC.
            EXPECT_EQ(data, Bytes(r.reply.begin() + 5, r.reply.end() - 5)) << r.name;
        }
        tx.stop();
    }
}

// A reply that breaks early, with the rest of it still coming in: when the try has failed,
// nothing of it is left for the next request's answer.
TEST(ReplyDeadline, WhatStillArrivesAfterAFailedReplyIsDrained) {
    PtyPair pty;
    ostrel::SerialTransmitter tx(std::make_unique<ostrel::SerialLink>(pty.slave_path));
    tx.start();
    // 0x10 0x05 inside a payload ends the receive with BadFormat; 300 bytes follow at once.
    Bytes reply{0xFF, 0xFF, 0xFF, 0x10, 0x01, 0x86, 0x10, 0x05};
    reply.resize(reply.size() + 300, 0x55);
    auto peer = std::async(std::launch::async, [&] {
        if (pty.receive(kRequestFrame.size(), 5s) != kRequestFrame)
            return false;
        pty.send(reply);
        return true;
    });
    std::vector<uint8_t> data{1, 0x86};
    EXPECT_FALSE(tx.execute(data, 1));
    EXPECT_TRUE(peer.get());
    EXPECT_EQ(pty.waiting_for_slave(), 0);
    tx.stop();
}

// No station answers the clock broadcast, but each needs time to take it: the next request goes
// out no sooner than 50 ms after it.
TEST(ClockBroadcast, SerialLineStaysFreeAfterIt) {
    PtyPair pty;
    ostrel::SerialTransmitter tx(std::make_unique<ostrel::SerialLink>(pty.slave_path));
    tx.start();
    auto const t0 = Clock::now();
    auto sent = std::async(std::launch::async, [&] {
        tx.broadcast({0xFF, 0x03, 12, 0, 0, 1, 0, 0x07, 0xE8});  // the clock, 12:00 1 Jan 2024
        std::vector<uint8_t> data{1, 0x86};
        tx.execute(data, 1);
    });
    // Everything the line carries, until the request frame has come behind the broadcast.
    Bytes line;
    std::optional<Clock::time_point> request_at;
    auto const deadline = t0 + 5s;
    while (!request_at && Clock::now() < deadline) {
        Bytes const got = pty.receive(1, 100ms);
        line.insert(line.end(), got.begin(), got.end());
        if (line.size() > kRequestFrame.size() &&
            std::equal(kRequestFrame.rbegin(), kRequestFrame.rend(), line.rbegin()))
            request_at = Clock::now();
    }
    sent.get();
    ASSERT_TRUE(request_at.has_value());
    EXPECT_GE(*request_at - t0, 50ms);
    tx.stop();
}

// A cancel from another thread ends an exchange of many tries on a silent peer at once, and
// every exchange after it fails at once, until the next start.
TEST(Cancel, EndsTheExchangeUnderWayAndTheLaterOnes) {
    for (Case const& c : kLines) {
        Line line = c.make(1h);
        line.transmitter->start();
        // Uncancelled, the hundred tries would take a minute or more, and the three after it
        // 1.5 s or more.
        auto took = timed_exchange(*line.transmitter, 100, 30s, [&] {
            EXPECT_TRUE(line.asked()) << c.name;
            line.transmitter->cancel();
        });
        ASSERT_TRUE(took.has_value()) << c.name;
        EXPECT_LT(*took, 10s) << c.name;
        auto again = timed_exchange(*line.transmitter, 3, 10s);
        ASSERT_TRUE(again.has_value()) << c.name;
        EXPECT_LT(*again, 1s) << c.name;
        line.transmitter->stop();
    }
}

}  // namespace

namespace {

// A peer gone wrong the other way: it accepts every connection on a loopback address and sends
// bytes on each as fast as the connection takes them, whatever it is asked. Its own thread runs
// it until the object goes.
class FloodPeer {
public:
    explicit FloodPeer(std::string const& address) : acceptor_(io_) {
        namespace ip = boost::asio::ip;
        ip::tcp::endpoint const endpoint(ip::make_address(address), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        chunk_.fill('x');
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FloodPeer() {
        io_.stop();
        thread_.join();
    }
    FloodPeer(FloodPeer const&) = delete;
    FloodPeer& operator=(FloodPeer const&) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    using Socket = boost::asio::ip::tcp::socket;

    void accept() {
        auto socket = std::make_shared<Socket>(io_);
        acceptor_.async_accept(*socket, [this, socket](boost::system::error_code ec) {
            if (ec)
                return;
            ++connections_;
            send(socket);
            accept();
        });
    }
    void send(std::shared_ptr<Socket> const& socket) {
        boost::asio::async_write(*socket, boost::asio::buffer(chunk_),
                                 [this, socket](boost::system::error_code ec, size_t) {
                                     if (!ec)
                                         send(socket);
                                 });
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::array<uint8_t, 65536> chunk_{};
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace

// What a peer sends unasked is dropped before each request, but a peer that never stops sending
// does not hold the drain: it gives up within its bound and the link starts a new connection.
// Meanwhile another link of the same I/O thread, as every link of a channel shares one, gets
// its turns.
TEST(Drain, PeerThatNeverStopsSendingGetsANewConnection) {
    FloodPeer flood("127.0.0.1");
    TricklePeer quiet("127.0.0.1", 0, std::chrono::hours(1));
    auto io = std::make_shared<ostrel::IoThread>();
    ostrel::TcpLink link("127.0.0.1", flood.port(), io);
    ostrel::TcpLink neighbour("127.0.0.1", quiet.port(), io);
    ASSERT_TRUE(link.connect());
    auto drained = std::async(std::launch::async, [&] {
        // Each drain ends; one that found the peer still sending at its bound reconnects.
        return eventually([&] {
            link.discard_input();
            return flood.connections() >= 2;
        });
    });
    int connected = 0;
    for (int i = 0; i < 5; ++i)
        connected += neighbour.connect();
    EXPECT_EQ(connected, 5);
    EXPECT_TRUE(drained.get());
}
