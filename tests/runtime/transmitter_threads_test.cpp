#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"
#include "runtime/fifo_mutex.h"
#include "runtime/serial_frame.h"
#include "runtime/serial_transmitter.h"
#include "scripted_link.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Records which thread made each call; the link itself has no lock, as a real one has none.
class RecordingLink : public ScriptedLink {
public:
    void discard_input() override {
        callers.push_back(std::this_thread::get_id());
        starts.push_back(callers.size() - 1);
        ScriptedLink::discard_input();
    }
    bool write(const void* data, size_t n) override {
        callers.push_back(std::this_thread::get_id());
        std::this_thread::yield();
        return ScriptedLink::write(data, n);
    }
    bool read(void* data, size_t n) override {
        callers.push_back(std::this_thread::get_id());
        std::this_thread::yield();
        return ScriptedLink::read(data, n);
    }

    std::vector<std::thread::id> callers;
    std::vector<size_t> starts;  // index in `callers` where each exchange began
};

}  // namespace

TEST(TransmitterThreads, ExchangesNeverInterleaveOnTheLink) {
    auto owned = std::make_unique<RecordingLink>();
    RecordingLink* link = owned.get();
    // Every request is answered with its own address byte, so a reply that went to the wrong
    // thread shows.
    link->on_write = [link](const Bytes& frame) {
        link->feed(ostrel::encode_serial_frame({0x84, frame.at(5)}));
    };
    ostrel::SerialTransmitter tx(std::move(owned));

    constexpr int kThreads = 4;
    constexpr int kExchanges = 100;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&tx, &wrong, t] {
            for (int i = 0; i < kExchanges; ++i) {
                Bytes data{static_cast<uint8_t>(t + 1), 0x84};
                if (!tx.execute(data, 1) || data != Bytes{0x84, static_cast<uint8_t>(t + 1)}) {
                    ++wrong[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    ASSERT_EQ(link->starts.size(), static_cast<size_t>(kThreads * kExchanges));
    // Between the start of one exchange and the next, only one thread touched the link.
    link->starts.push_back(link->callers.size());
    for (size_t e = 0; e + 1 < link->starts.size(); ++e) {
        for (size_t i = link->starts[e]; i < link->starts[e + 1]; ++i) {
            ASSERT_EQ(link->callers[i], link->callers[link->starts[e]]) << "exchange " << e;
        }
    }
}

// The line is taken in the order it was asked for: a holder that lets go and asks again at once
// comes after those already waiting, so a silent controller's writes, back to back, never keep a
// neighbour's write off a shared line for more than one exchange.
TEST(TransmitterThreads, TheLineIsTakenInTheOrderAsked) {
    ostrel::FifoMutex line;
    std::mutex order_mutex;
    std::vector<char> order;
    auto take = [&](char who) {
        std::lock_guard<ostrel::FifoMutex> turn(line);
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(who);
    };
    line.lock();
    std::thread b([&] { take('b'); });
    ASSERT_TRUE(eventually([&] { return line.waiting() == 1; }));
    std::thread c([&] { take('c'); });
    ASSERT_TRUE(eventually([&] { return line.waiting() == 2; }));
    line.unlock();
    take('a');  // at once again: behind b and c
    b.join();
    c.join();
    EXPECT_EQ(order, (std::vector<char>{'b', 'c', 'a'}));
    EXPECT_EQ(line.waiting(), 0u);
}
