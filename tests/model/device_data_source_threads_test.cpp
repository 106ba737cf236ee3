#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/device.h"
#include "model/device_data_source.h"

namespace {

using ostrel::Device;
using ostrel::Tag;

class Probe : public Device {
public:
    opcua::StatusCode Write(Tag*, opcua::Variant const&) override { return opcua::status::Good; }
};

// The polling thread publishes while the server thread reads and writes the same tag: every read
// sees one whole value, the published or the written one.
TEST(DataSourceThreads, PublishReadAndWriteShareOneLock) {
    Probe device;
    device.CreateTags(Device::OutputTags, 1, "", Tag::Active, "", "");
    Tag* tag = device.tag(0);
    opcua::NodeId const id{1, "Merovan.Ch.Probe.OUT-1.CV"};
    device.BindNodeTag(id, tag);
    // Polled once: a written value is shown only on a point whose poll gave it a status.
    device.data_source().update(tag, opcua::DataValue::fromScalar(uint8_t{7}));

    std::atomic<bool> done{false};
    std::thread poller([&] {
        for (int i = 0; i < 5000; ++i)
            device.data_source().update(tag, opcua::DataValue::fromScalar(uint8_t{7}));
        done = true;
    });
    long bad = 0;
    while (!done) {
        ASSERT_EQ(device.data_source().write(id, opcua::DataValue::fromScalar(uint8_t{9})),
                  opcua::status::Good);
        opcua::DataValue const dv = device.data_source().read(id);
        uint8_t const v = dv.getValue().getScalar<uint8_t>();
        bad += v != 7 && v != 9;
    }
    poller.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
