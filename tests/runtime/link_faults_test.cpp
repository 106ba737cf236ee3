// Links and transmitters against peers that misbehave: a peer that trickles bytes fails a reply
// within one deadline, and a cancel ends an exchange under way.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "pty_pair.h"
#include "runtime/serial_link.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_link.h"
#include "runtime/tcp_transmitter.h"
#include "server_object_fixture.h"
#include "trickle_peer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
};
Case const kLines[] = {{"tcp", tcp_line}, {"serial", serial_line}};

// Runs one exchange on its own thread; the time it took, or none when it is still running after
// `bound` (it is then cancelled, so the test ends either way).
std::optional<Clock::duration> timed_exchange(ostrel::Transmitter& t, size_t tries,
                                              std::chrono::milliseconds bound,
                                              std::function<void()> meanwhile = {}) {
    auto const t0 = Clock::now();
    auto result = std::async(std::launch::async, [&] {
        std::vector<uint8_t> data{1, 0x86};
        bool const ok = t.execute(nullptr, data, tries);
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

// A byte every 100 ms never makes a frame: the try ends after one read deadline, where a
// deadline per byte would hold the line for 10000 bytes.
TEST(ReplyDeadline, TricklingPeerFailsTheTryWithinOneDeadline) {
    for (Case const& c : kLines) {
        Line line = c.make(100ms);
        line.transmitter->start();
        auto took = timed_exchange(*line.transmitter, 1, 3s);
        ASSERT_TRUE(took.has_value()) << c.name;
        EXPECT_GE(*took, 450ms) << c.name;
        EXPECT_LT(*took, 2s) << c.name;
        line.transmitter->stop();
    }
}

// A cancel from another thread ends an exchange of many tries on a silent peer at once, and
// every exchange after it fails at once, until the next start.
TEST(Cancel, EndsTheExchangeUnderWayAndTheLaterOnes) {
    for (Case const& c : kLines) {
        Line line = c.make(1h);
        line.transmitter->start();
        auto took = timed_exchange(*line.transmitter, 100, 3s, [&] {
            EXPECT_TRUE(line.asked()) << c.name;
            line.transmitter->cancel();
        });
        ASSERT_TRUE(took.has_value()) << c.name;
        EXPECT_LT(*took, 1s) << c.name;
        auto again = timed_exchange(*line.transmitter, 3, 3s);
        ASSERT_TRUE(again.has_value()) << c.name;
        EXPECT_LT(*again, 100ms) << c.name;
        line.transmitter->stop();
    }
}

}  // namespace
