/*
 * Tests the device's data source as the OPC UA server uses it. BindNodeTag ties a node to a tag,
 * update stores a polled value on the tag, and read_callback and write_callback serve the node.
 * The fixture makes one output tag and binds it before each test, so a bound node reads
 * BadWaitingForInitialData until a value is published. A write changes the value read back only
 * when the device's Write accepts it.
 */
#include "model/device_data_source.h"

#include <gtest/gtest.h>

#include "model/device.h"

namespace {

using ostrel::Device;
using ostrel::Tag;

// Accepts a write of 1 and refuses anything else, standing in for the controller's answer.
class Probe : public Device {
public:
    // Every call is counted, so a test can tell whether the data source passed a write on to the
    // device; only a uint8_t scalar of 1 is answered Good.
    opcua::StatusCode Write(Tag*, opcua::Variant const& v) override {
        ++writes;
        return v.isType<uint8_t>() && v.getScalar<uint8_t>() == 1 ? opcua::status::Good
                                                                  : opcua::status::Bad;
    }
    int writes = 0;
};

// CreateTags with OutputTags and point 1 makes tag 0, which is bound to the node ending in
// OUT-1.CV; the unbound node id is given no binding.
struct DataSource : ::testing::Test {
    DataSource() {
        device.CreateTags(Device::OutputTags, 1, "", Tag::Active, "", "");
        tag = device.tag(0);
        device.BindNodeTag(bound, tag);
    }
    // The flag asks for a source timestamp, and the third argument of the callback is passed as
    // nullptr.
    opcua::StatusCode read(opcua::NodeId const& id, opcua::DataValue& out, bool ts) {
        return device.read_callback()(id, out, nullptr, ts);
    }
    Probe device;
    Tag* tag = nullptr;
    opcua::NodeId const bound{1, "Merovan.Ch.Probe.OUT-1.CV"};
    opcua::NodeId const unbound{1, "Merovan.Ch.Probe.nothing"};
};

// An unbound node reads Good with an empty mask, and only a source timestamp is set when one is
// asked for. A write to it returns BadNodeIdUnknown without reaching Write.
TEST_F(DataSource, UnboundNode) {
    opcua::DataValue out;
    EXPECT_EQ(read(unbound, out, false), opcua::status::Good);
    EXPECT_EQ(out.mask(), 0);
    EXPECT_EQ(read(unbound, out, true), opcua::status::Good);
    EXPECT_TRUE(out.hasSourceTimestamp());
    EXPECT_FALSE(out.hasValue());
    EXPECT_FALSE(out.hasStatus());

    EXPECT_EQ(device.write_callback()(unbound, opcua::DataValue::fromScalar(uint8_t{1}), nullptr),
              opcua::status::BadNodeIdUnknown);
    EXPECT_EQ(device.writes, 0);
}

TEST_F(DataSource, UnpublishedTagWaitsForInitialData) {
    opcua::DataValue out;
    EXPECT_EQ(read(bound, out, false), opcua::status::BadWaitingForInitialData);
    EXPECT_FALSE(out.hasValue());
}

TEST_F(DataSource, PublishReadWrite) {
    opcua::DataValue polled = opcua::DataValue::fromScalar(uint8_t{0});
    polled.setStatus(opcua::status::Good);
    device.data_source().update(tag, polled);
    // Neither the tag's own value object nor an update with a null tag may change the published 0
    // that the read below expects.
    device.data_source().update(tag, tag->value_);  // its own value object: no change
    device.data_source().update(nullptr, polled);

    opcua::DataValue out;
    EXPECT_EQ(read(bound, out, false), opcua::status::Good);
    EXPECT_EQ(out.getValue().getScalar<uint8_t>(), 0);

    // A refused write leaves the polled value; an acknowledged one reads back.
    EXPECT_EQ(device.write_callback()(bound, opcua::DataValue::fromScalar(uint8_t{7}), nullptr),
              opcua::status::Bad);
    EXPECT_EQ(device.data_source().read(bound).getValue().getScalar<uint8_t>(), 0);
    EXPECT_EQ(device.write_callback()(bound, opcua::DataValue::fromScalar(uint8_t{1}), nullptr),
              opcua::status::Good);
    EXPECT_EQ(device.data_source().read(bound).getValue().getScalar<uint8_t>(), 1);
    // Two calls: the refused write of 7 and the accepted write of 1 both reached the device.
    EXPECT_EQ(device.writes, 2);
}

}  // namespace
