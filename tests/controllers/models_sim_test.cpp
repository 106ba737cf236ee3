// The table of models against the simulator: every row is found by the probe at its address
// on one line and polled there, and the simulator announces each model as the table reads it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controllers/device_models.h"
#include "eventually.h"
#include "model/device_data_source.h"
#include "ostrel_sim/sim_model.h"
#include "runtime/channel.h"
#include "runtime/device_probe.h"
#include "sim_process.h"

namespace {

using ostrel::Device;
using ostrel::DeviceModel;
using ostrel::DeviceModels;
using ostrel::Tag;
using namespace std::chrono_literals;

// The simulator keeps its own list of models (it shares no code with the product); the two agree
// on every code and on how each model announces itself.
TEST(ModelTableOnTheSimulator, SimulatorAnnouncesEveryModelAsTheTableReadsIt) {
    for (DeviceModel const& row : DeviceModels()) {
        SCOPED_TRACE(row.display_name);
        int const code = static_cast<int>(row.type);
        ostrel::sim::ModelInfo const* sim = ostrel::sim::find_model(std::to_string(code));
        ASSERT_NE(sim, nullptr) << "the simulator has no model of code " << code;
        EXPECT_EQ(ostrel::AnnouncedModel(sim->version), &row);
    }
}

TEST(ModelTableOnTheSimulator, EveryRowIsProbedAndPolledOnOneLine) {
    std::vector<std::string> args{"--pty"};
    for (size_t i = 0; i < DeviceModels().size(); ++i)
        args.insert(args.end(),
                    {"--device", std::to_string(i + 1) + ":" +
                                     std::to_string(static_cast<int>(DeviceModels()[i].type))});
    SimProcess sim(args);
    std::string const port = sim.pty();

    ostrel::Channel channel(ostrel::Channel::Serial, port);
    channel.set_update_period(100);
    std::vector<Device*> devices;
    std::vector<std::vector<opcua::NodeId>> ids;
    for (size_t i = 0; i < DeviceModels().size(); ++i) {
        DeviceModel const& row = DeviceModels()[i];
        SCOPED_TRACE(row.display_name);
        std::unique_ptr<Device> probed =
            ostrel::ProbeDevice(ostrel::Channel::Serial, port, static_cast<uint8_t>(i + 1));
        ASSERT_NE(probed, nullptr) << "nothing found at " << i + 1;
        EXPECT_EQ(probed->type(), row.type);
        EXPECT_EQ(probed->address(), i + 1);
        ASSERT_GT(probed->tags_count(), 0u);
        Device* device = probed.release();
        channel.add_child(device);
        devices.push_back(device);
        ids.emplace_back();
        for (size_t k = 0; k < device->tags_count(); ++k) {
            ids.back().emplace_back(1, device->tag(k)->full_name());
            device->BindNodeTag(ids.back().back(), device->tag(k));
        }
    }

    // Polled: each controller publishes Good values, and none of its tags lost the line.
    auto good = [&](size_t i) {
        for (opcua::NodeId const& id : ids[i]) {
            opcua::DataValue const v = devices[i]->data_source().read(id);
            if (v.hasValue() && (!v.hasStatus() || v.getStatus() == opcua::status::Good))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(channel.Start());
    for (size_t i = 0; i < devices.size(); ++i)
        EXPECT_TRUE(eventually([&] { return good(i); }, 20s)) << DeviceModels()[i].display_name;
    channel.Stop();
    for (size_t i = 0; i < devices.size(); ++i)
        for (size_t k = 0; k < ids[i].size(); ++k) {
            opcua::DataValue const v = devices[i]->data_source().read(ids[i][k]);
            EXPECT_FALSE(v.hasStatus() && v.getStatus() == opcua::status::BadCommunicationError)
                << DeviceModels()[i].display_name << " " << devices[i]->tag(k)->full_name();
        }
}

}  // namespace
