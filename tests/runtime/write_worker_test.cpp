// Client writes run on the channel's worker: with a silent controller a write answers Bad after
// its tries while other clients' reads are answered meanwhile, and the worker keeps the order of
// a channel's writes.

#include "runtime/write_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/server.h"
#include "server_object_fixture.h"
#include "sim_process.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;

TEST(WriteWorker, RunsJobsInOrderAndDropsThoseLeftAtStop) {
    std::vector<int> ran;
    {
        WriteWorker worker;
        // The first job runs until the stop has begun (posting fails from then on), so that the
        // stop finds the other jobs still queued.
        std::promise<void> started;
        EXPECT_TRUE(worker.post([&] {
            started.set_value();
            while (worker.post([] {}))
                std::this_thread::yield();
            ran.push_back(0);
        }));
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(worker.post([&ran, i] { ran.push_back(i); }));
        started.get_future().wait();
        worker.stop();
        EXPECT_FALSE(worker.post([&] { ran.push_back(9); }));
    }
    EXPECT_EQ(ran, std::vector<int>{0});

    WriteWorker worker;
    std::promise<void> done;
    for (int i = 1; i <= 3; ++i)
        worker.post([&ran, i] { ran.push_back(i); });
    worker.post([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST(WriteWorker, ASilentControllerHoldsUpOnlyItsOwnWrite) {
    SimProcess sim({"--pty", "--fault", "silence"});
    ASSERT_TRUE(sim.wait_line("ready"));
    OpcUAServer root;
    root.port_ = 0;
    Channel* line = add_channel(root, "Line", Channel::Serial, sim.pty());
    Device* device =
        add_device(*line, "Boiler", Device::Type::ZGK, [](Tag const&) { return true; });
    Tag* output = find_tag(*device, [](Tag const& t) { return t.type_ == Tag::Output; });
    ASSERT_NE(output, nullptr);
    opcua::NodeId const output_id(1, device->path() + "." + output->folder_ + "." + output->name());
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort());

    // The write waits for the poll exchange under way and then for its own tries with the
    // silent controller: seconds on a busy machine, so its client waits longer than the default.
    opcua::ClientConfig patient;
    patient.timeout = std::chrono::seconds(30);
    opcua::Client writer(patient);
    writer.connect(url);
    auto answer = std::async(std::launch::async, [&] {
        return opcua::services::writeAttribute(writer, output_id, opcua::AttributeId::Value,
                                               opcua::DataValue::fromScalar(uint8_t{1}));
    });
    opcua::Client reader;
    reader.connect(url);
    for (int i = 0; i < 10; ++i) {
        opcua::DataValue const now = opcua::services::readAttribute(reader, opcua::NodeId(0, 2258U),
                                                                    opcua::AttributeId::Value);
        EXPECT_TRUE(now.getStatus().isGood());
    }
    // All ten reads were answered while the write still waited for the controller.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(answer.get().isBad());
    root.stop();
}

}  // namespace
}  // namespace ostrel
