#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "eventually.h"
#include "test_controller.h"

namespace {

using opcua::ua::DataTypeId;
using ostrel::Tag;
namespace status = opcua::status;

// A client writing and reading while the poll runs on the same controller and transmitter: every
// write is acknowledged and the reads see whole values.
TEST(PipelineThreads, ClientWritesWhilePolling) {
    TestLine f;
    f.device->states_.assign(2, 0);
    f.device->values_.assign(1, 0);
    Tag* state = f.device->add(Tag::Output, 0, 1, DataTypeId::Byte);
    Tag* cv = f.device->add(Tag::Calc, 1, 1);
    Tag* ack = f.device->add(Tag::General, 2, 1, DataTypeId::Byte);
    f.answers = {{0x84, {0x84, 0, 1, 0}},
                 {0x91, {0x91, 0, 0, 0, 0x20, 0x40}},
                 {0x12, {0x12, 0x21}},
                 {0x10, {0x10, 0x21}}};
    opcua::NodeId const out_id(1, "out"), cv_id(1, "cv"), ack_id(1, "ack");
    f.device->BindNodeTag(out_id, state);
    f.device->BindNodeTag(cv_id, cv);
    f.device->BindNodeTag(ack_id, ack);

    // Both sides run until each has done its rounds, so that they overlap whatever the
    // scheduling.
    constexpr int kRounds = 200;
    std::atomic<bool> polling{true};
    std::atomic<int> cycles{0};
    std::thread poll([&] {
        while (polling.load()) {
            f.device->Update();
            ++cycles;
        }
    });
    int good = 0, writes = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0;
         i < kRounds || (cycles.load() < kRounds && std::chrono::steady_clock::now() < deadline);
         ++i) {
        writes += 2;
        opcua::DataValue const v(opcua::Variant::fromScalar(uint8_t(i & 1)));
        good += f.device->write_callback()(out_id, v, nullptr) == status::Good;
        good += f.device->write_callback()(ack_id, v, nullptr) == status::Good;
        opcua::DataValue read;
        f.device->read_callback()(cv_id, read, nullptr, true);
    }
    polling = false;
    poll.join();

    EXPECT_GE(cycles.load(), kRounds);
    EXPECT_EQ(good, writes);
    opcua::DataValue read;
    EXPECT_EQ(f.device->read_callback()(cv_id, read, nullptr, true), status::Good);
    EXPECT_EQ(read.getValue().getScalar<float>(), 2.5f);
}

// A write whose controller has not answered yet holds up nothing else: reads of the same
// controller's tags and its publishes go on, the reads with the last published value, and the
// written value reads back once the controller acknowledged it.
TEST(PipelineThreads, ReadsAndPublishesDoNotWaitForAWrite) {
    TestLine f;
    Tag* out = f.device->add(Tag::Output, 0, 1, DataTypeId::Byte);
    Tag* cv = f.device->add(Tag::Calc, 1, 1);
    opcua::NodeId const out_id(1, "out"), cv_id(1, "cv");
    f.device->BindNodeTag(out_id, out);
    f.device->BindNodeTag(cv_id, cv);
    opcua::DataValue polled = opcua::DataValue::fromScalar(uint8_t{0});
    polled.setStatus(status::Good);
    f.device->data_source().update(out, polled);

    // The controller takes its time over the write until the test lets it answer.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false, answer = false;
    f.main->set_script([&](Bytes const& r) -> std::optional<Bytes> {
        std::unique_lock<std::mutex> lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answer; });
        return Bytes{r[1], 0x21};
    });
    auto write = std::async(std::launch::async, [&] {
        return f.device->write_callback()(out_id, opcua::DataValue::fromScalar(uint8_t{1}),
                                          nullptr);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
    }

    // On another thread, bounded, so that a wait for the write fails the test instead of
    // hanging it.
    auto meanwhile = std::async(std::launch::async, [&] {
        opcua::DataValue read;
        opcua::StatusCode const read_status =
            f.device->read_callback()(out_id, read, nullptr, false);
        f.device->data_source().update(cv, opcua::DataValue::fromScalar(2.5f));
        opcua::DataValue published;
        f.device->read_callback()(cv_id, published, nullptr, false);
        return read_status == status::Good && read.getValue().getScalar<uint8_t>() == 0 &&
               published.getValue().getScalar<float>() == 2.5f;
    });
    bool const in_time = meanwhile.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(in_time);
    EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        answer = true;
    }
    changed.notify_all();
    if (in_time) {
        EXPECT_TRUE(meanwhile.get());
    }
    EXPECT_EQ(write.get(), status::Good);
    opcua::DataValue read;
    EXPECT_EQ(f.device->read_callback()(out_id, read, nullptr, false), status::Good);
    EXPECT_EQ(read.getValue().getScalar<uint8_t>(), 1);
}

// A serial line with the controller under test at address 1 (three tries, one output bound to a
// variable) and a neighbour at address 2.
struct SilentAndNeighbour {
    SilentAndNeighbour() {
        silent->set_error_try_count(3);
        silent->states_.assign(1, 0);
        silent->BindNodeTag(out_id, out);
        auto* neighbour = new TestController();
        auto settings = neighbour->route_settings();
        settings.address = 2;
        neighbour->set_route_settings(settings);
        f.channel.add_child(neighbour);
    }
    bool reads_bad() const {
        opcua::DataValue v;
        silent->read_callback()(out_id, v, nullptr, false);
        return v.hasStatus() && v.getStatus() == status::BadCommunicationError;
    }
    // Client writes back to back, each failing as the controller is silent, until `done` (or
    // 20 s); how many were made.
    template <typename Done>
    int write_until(Done done) const {
        int writes = 0;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(silent->Write(out, opcua::Variant::fromScalar(uint8_t{1})),
                      status::BadCommunicationError);
            ++writes;
        }
        return writes;
    }

    TestLine f;
    TestController* const silent = f.device;
    Tag* const out = silent->add(Tag::Output, 0, 1, DataTypeId::Byte);
    opcua::NodeId const out_id{1, "out"};
};

// Client writes to a silent controller on a serial line, back to back while the channel polls:
// each one waits for the controller's own poll and fails with it, or at once while the
// controller rests, so the line carries its poll's tries only, as many as without writes (it
// reads Bad after the same tries), and the neighbour's polls nothing of it.
TEST(PipelineThreads, WritesToASilentControllerTakeNoShareOfItsSerialLine) {
    SilentAndNeighbour line;
    TestLine& f = line.f;
    auto const reads_bad = [&] { return line.reads_bad(); };

    struct Request {
        Bytes bytes;
        bool after_bad;  // the silent controller read Bad already
    };
    std::mutex requests_mutex;
    std::vector<Request> requests;
    f.main->set_script([&](Bytes const& r) -> std::optional<Bytes> {
        {
            std::lock_guard<std::mutex> lock(requests_mutex);
            requests.push_back({r, reads_bad()});
        }
        if (r[0] != 2)
            return std::nullopt;
        return r[1] == ostrel::Device::CMD_GET_VERSION ? kVersion : Bytes{r[1], 0, 0};
    });

    f.channel.set_update_period(ostrel::Channel::kMinUpdatePeriod);
    f.channel.set_running(true);
    std::thread poll([&] { f.channel.Update(); });
    ASSERT_TRUE(eventually([&] { return f.main->count() > 0; }));
    // Until the controller has been asked again after its rest: two failed cycles, the rest,
    // one more.
    auto const asked = [&] {
        std::lock_guard<std::mutex> lock(requests_mutex);
        return std::count_if(requests.begin(), requests.end(),
                             [](Request const& r) { return r.bytes[0] == 1; });
    };
    int const writes = line.write_until([&] { return asked() >= 9; });
    f.channel.set_running(false);
    poll.join();

    ASSERT_TRUE(reads_bad());
    EXPECT_GT(writes, 0);
    std::lock_guard<std::mutex> lock(requests_mutex);
    size_t before_bad = 0;
    for (Request const& r : requests) {
        if (r.bytes[0] != 1)
            continue;
        EXPECT_EQ(r.bytes, (Bytes{1, ostrel::Device::CMD_GET_VERSION}));
        before_bad += !r.after_bad;
    }
    // Two failed cycles of three tries each mark every tag Bad.
    EXPECT_EQ(before_bad, 6U);
}

// A controller that falls silent just after its last answered poll, while a client's write comes
// then and more follow back to back: the write's unanswered tries count for the controller's next
// poll, so that it reads Bad after six unanswered tries on the line, as without writes (the
// write's three of its own, then the poll's fresh three and three more, were nine).
TEST(PipelineThreads, AWriteAsTheControllerFallsSilentCountsForItsPoll) {
    SilentAndNeighbour line;
    TestLine& f = line.f;
    auto const reads_bad = [&] { return line.reads_bad(); };

    // The controller answers its first two cycles and falls silent after the second's last
    // answer, which lets the client's write go.
    std::mutex mutex;
    std::condition_variable fell_silent;
    int states_answered = 0;
    bool quiet = false;
    size_t asked_after = 0, asked_after_bad = 0;
    std::string order;  // of the requests to the silent controller before it read Bad
    f.main->set_script([&](Bytes const& r) -> std::optional<Bytes> {
        std::lock_guard<std::mutex> lock(mutex);
        if (r[0] == 1 && quiet) {
            ++(reads_bad() ? asked_after_bad : asked_after);
            if (!reads_bad())
                order += r[1] == ostrel::Device::CMD_GET_VERSION ? 'P' : 'W';
            return std::nullopt;
        }
        if (r[0] == 1 && r[1] == ostrel::Device::CMD_GET_STATES && ++states_answered == 2) {
            quiet = true;
            fell_silent.notify_all();
        }
        return r[1] == ostrel::Device::CMD_GET_VERSION ? kVersion : Bytes{r[1], 0, 0};
    });

    f.channel.set_update_period(ostrel::Channel::kMinUpdatePeriod);
    f.channel.set_running(true);
    std::thread poll([&] { f.channel.Update(); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(fell_silent.wait_for(lock, std::chrono::seconds(20), [&] { return quiet; }));
    }
    int const writes = line.write_until(reads_bad);
    f.channel.set_running(false);
    poll.join();

    ASSERT_TRUE(reads_bad());
    EXPECT_GT(writes, 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(asked_after, 6U) << order;
}

}  // namespace
