// A client's Write of many values to one controller goes whole: every value is written, in the
// request's order, and each is answered Good once the controller has acknowledged it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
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

// Whether every value of `read` comes to read Good: the controller polled, its outputs known.
bool eventuallyAllGood(opcua::Client& client, opcua::ReadRequest const& read) {
    return eventually(
        [&] {
            auto const values = opcua::services::read(client, read).results;
            return values.size() == read.nodesToRead.size() &&
                   std::all_of(values.begin(), values.end(),
                               [](opcua::DataValue const& v) { return v.getStatus().isGood(); });
        },
        15s);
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
        ASSERT_TRUE(eventuallyAllGood(client, read));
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

// One Write of a ZGK's 25 outputs, the controller silent from just after the first or the tenth
// value is acknowledged: the values before keep their Good, the one that went unanswered and
// every later one are BadCommunicationError, and the silent controller gets no more write frames
// than the tries of that one write: the rest of the request fails without a try of its own.
TEST(WriteRequest, TheRestOfARequestFailsOnceItsControllerStopsAnswering) {
    constexpr size_t kValues = 25;
    constexpr int kTries = 3;
    struct Case {
        Channel::Type line;
        size_t answered;  // values acknowledged before the controller falls silent
    } const cases[] = {
        {Channel::Serial, 1},
        {Channel::Serial, 10},
        {Channel::Ethernet, 1},
        {Channel::Ethernet, 10},
    };
    for (Case const& c : cases) {
        bool const serial = c.line == Channel::Serial;
        SCOPED_TRACE(std::string(serial ? "serial" : "tcp") + ", silent after " +
                     std::to_string(c.answered));
        std::vector<std::string> args{serial ? "--pty" : "--tcp"};
        if (!serial)
            args.push_back("127.0.0.1:0");
        for (std::string const& a :
             {std::string("--device"), std::string("1:ZGK"), std::string("--fault"),
              std::string("silence"), std::string("--fault-after-writes"),
              std::to_string(c.answered)})
            args.push_back(a);
        SimProcess sim(args);
        std::unique_ptr<ControllerPort> controllers;
        std::string link;
        if (serial)
            link = sim.pty();
        else
            controllers = std::make_unique<ControllerPort>(sim.port());
        OpcUAServer root;
        root.port_ = 0;
        Channel* channel = add_channel(root, "Line", c.line, link);
        channel->set_update_period(100);
        Device* device = add_device(*channel, "Plant", Device::Type::ZGK, [](Tag const& t) {
            return t.type_ == Tag::Output && t.variable_ == 0 && writable(t);
        });
        device->set_error_try_count(kTries);
        if (serial)
            device->set_address(1);
        else
            device->set_ethernet_name("127.0.0.1");
        std::vector<Tag*> outputs;
        for (size_t k = 0; k < device->tags_count(); ++k)
            if (Tag* tag = device->tag(k); tag && tag->status_ == Tag::Active)
                outputs.push_back(tag);
        ASSERT_EQ(outputs.size(), kValues);
        ASSERT_TRUE(root.start(nullptr)) << root.last_error();

        opcua::WriteRequest request;
        opcua::ReadRequest read;
        for (Tag const* tag : outputs) {
            opcua::NodeId const id(1, device->path() + "." + tag->folder_ + "." + tag->name());
            request.nodesToWrite.push_back(
                opcua::WriteValue{id,
                                  static_cast<uint32_t>(opcua::AttributeId::Value),
                                  {},
                                  opcua::DataValue::fromScalar(uint8_t{1})});
            opcua::ReadValueId value;
            value.nodeId = id;
            value.attributeId = static_cast<uint32_t>(opcua::AttributeId::Value);
            read.nodesToRead.push_back(value);
        }
        opcua::ClientConfig patient;
        patient.timeout = 60s;
        opcua::Client client(patient);
        client.connect("opc.tcp://127.0.0.1:" + std::to_string(root.server_->getPort()));
        ASSERT_TRUE(eventuallyAllGood(client, read));
        opcua::WriteResponse const response = opcua::services::write(client, request);
        ASSERT_EQ(response.results.size(), kValues);
        for (size_t i = 0; i < kValues; ++i)
            EXPECT_EQ(response.results[i],
                      i < c.answered ? opcua::status::Good : opcua::status::BadCommunicationError)
                << i;
        root.stop();

        // The simulator prints a request as it comes: the acknowledged ones, then the tries of
        // the first that went unanswered, in the request's order.
        std::vector<std::string> sent;
        EXPECT_TRUE(eventually([&] {
            sent = written(sim, {Device::CMD_SET_OUT});
            return sent.size() >= c.answered + 1;
        }));
        EXPECT_LE(sent.size(), c.answered + kTries);
        for (size_t i = 0; i < sent.size(); ++i) {
            size_t const item = std::min(i, c.answered);
            EXPECT_EQ(sent[i], " " + std::to_string(Device::CMD_SET_OUT) + " " +
                                   std::to_string(outputs[item]->number_ - 1) + " 1")
                << i;
        }
    }
}

}  // namespace
}  // namespace ostrel
