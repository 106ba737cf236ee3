#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pipeline_fixture.h"

namespace {

using opcua::ua::DataTypeId;
using ostrel::Tag;
namespace status = opcua::status;

// A client writing and reading while the poll runs on the same controller and transmitter: the
// write holds the data-source lock around its exchange, the poll never holds both locks.
TEST(PipelineThreads, ClientWritesWhilePolling) {
    PipelineFixture f;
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

}  // namespace
