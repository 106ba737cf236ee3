// A client's Write of many values to one controller goes whole: every value is written, in the
// request's order, and each is answered Good once the controller has acknowledged it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "controller_port.h"
#include "eventually.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/server.h"
#include "runtime/write_worker.h"
#include "server_object_fixture.h"
#include "sim_process.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;

bool writable(Tag const& t) {
    return (static_cast<uint8_t>(t.access_level_) &
            static_cast<uint8_t>(opcua::AccessLevel::CurrentWrite)) != 0;
}

// The requests the simulator received that carry one of `commands`, their address byte left out.
std::vector<std::string> written(SimProcess& sim, std::vector<uint8_t> const& commands) {
    std::vector<std::string> found;
    for (std::string const& line : sim.wait_lines("request ", 0)) {
        size_t const command = line.find(' ', 8);
        if (command == std::string::npos)
            continue;
        for (uint8_t c : commands) {
            std::string const token = " " + std::to_string(c) + " ";
            if (line.compare(command, token.size(), token) == 0)
                found.push_back(line.substr(command));
        }
    }
    return found;
}

// One Write of 100 outputs, far more than a controller's queue takes as separate requests: all
// Good, and the simulator receives each output's command, in the request's order.
TEST(WriteRequest, AWriteOfManyValuesGoesWhole) {
    constexpr size_t kValues = 100;
    struct Case {
        Device::Type type;
        int variable;  // the output's written variable
        std::vector<uint8_t> commands;
        bool one_byte;  // the value goes as one byte, after the point index
    } const cases[] = {
        {Device::Type::Ostrel7M, 0, {Device::CMD_SET_OUT}, true},
        {Device::Type::Ostrel7_3, 0, {Device::CMD_SET_OUT}, true},
        {Device::Type::Ostrel300, 1, {Device::CMD_SET_OUT, 0x14}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        SimProcess sim(
            {"--tcp", "127.0.0.1:0", "--device", "1:" + std::to_string(static_cast<int>(c.type))});
        ControllerPort const controllers(sim.port());
        OpcUAServer root;
        root.port_ = 0;
        Channel* net = add_channel(root, "Net", Channel::Ethernet);
        Device* device = add_device(*net, "Plant", c.type, [&c](Tag const& t) {
            return t.type_ == Tag::Output && t.variable_ == c.variable && writable(t);
        });
        device->set_ethernet_name("127.0.0.1");
        std::vector<Tag*> outputs;
        for (size_t k = 0; k < device->tags_count() && outputs.size() < kValues; ++k)
            if (Tag* tag = device->tag(k); tag && tag->status_ == Tag::Active)
                outputs.push_back(tag);
        ASSERT_EQ(outputs.size(), kValues);
        ASSERT_TRUE(root.start(nullptr)) << root.last_error();

        opcua::WriteRequest request;
        std::vector<std::string> expected;
        for (size_t i = 0; i < kValues; ++i) {
            Tag const& tag = *outputs[i];
            uint8_t const value = static_cast<uint8_t>(i % 3 == 0);
            request.nodesToWrite.push_back(opcua::WriteValue{
                opcua::NodeId(1, device->path() + "." + tag.folder_ + "." + tag.name()),
                static_cast<uint32_t>(opcua::AttributeId::Value),
                {},
                c.one_byte ? opcua::DataValue::fromScalar(value)
                           : opcua::DataValue::fromScalar(static_cast<float>(value))});
            expected.push_back(" " + std::to_string(Device::CMD_SET_OUT) + " " +
                               std::to_string(tag.number_ - 1) + " " + std::to_string(value));
        }
        opcua::ClientConfig patient;
        patient.timeout = 60s;
        opcua::Client client(patient);
        client.connect("opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort()));
        // Written once the controller has been polled: before, it is not known which of its
        // groups are switched on, and a write to one not known to be is refused unsent.
        opcua::ReadRequest read;
        for (auto const& value : request.nodesToWrite) {
            opcua::ReadValueId id;
            id.nodeId = value.nodeId;
            id.attributeId = static_cast<uint32_t>(opcua::AttributeId::Value);
            read.nodesToRead.push_back(id);
        }
        ASSERT_TRUE(eventually(
            [&] {
                auto const values = opcua::services::read(client, read).results;
                return values.size() == kValues &&
                       std::all_of(values.begin(), values.end(), [](opcua::DataValue const& v) {
                           return v.getStatus().isGood();
                       });
            },
            15s));
        opcua::WriteResponse const response = opcua::services::write(client, request);
        ASSERT_EQ(response.results.size(), kValues);
        for (size_t i = 0; i < kValues; ++i)
            EXPECT_EQ(response.results[i], opcua::status::Good) << i;
        root.stop();

        // Every acknowledged write was sent once; where its bytes are known, in order. The
        // simulator's lines are read some time after it answered.
        std::vector<std::string> sent;
        EXPECT_TRUE(eventually([&] {
            sent = written(sim, c.commands);
            return sent.size() >= kValues;
        }));
        EXPECT_EQ(sent.size(), kValues);
        if (c.one_byte) {
            EXPECT_EQ(sent, expected);
        }
    }
}

}  // namespace
}  // namespace ostrel
