#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "controller_port.h"
#include "eventually.h"
#include "model/device_data_source.h"
#include "model/zgk.h"
#include "runtime/channel.h"
#include "runtime/tcp_transmitter.h"
#include "sim_process.h"

namespace {

using ostrel::Tag;
namespace status = opcua::status;
using namespace std::chrono_literals;

struct Line {
    char const* name;
    bool tcp;
    char const* write_line;  // what the simulator prints for the output write
};

class ZgkEndToEnd : public ::testing::TestWithParam<Line> {};

// A ZGK on the simulator: its inputs, outputs and acknowledgement published with their
// qualities by the channel's own polling thread, and an output write reaching the controller.
TEST_P(ZgkEndToEnd, PublishesAndWrites) {
    Line const& line = GetParam();
    // Input 3 on (state 5), input 4 sensor failure ('K'), input 5 off line ('I'), output 7 on.
    std::vector<std::string> args = {"--state", "2=5",  "--state", "3=75",
                                     "--state", "4=73", "--state", "30=1"};
    if (line.tcp) {
        args.insert(args.begin(), {"--tcp", "127.0.0.1:0"});
    } else {
        args.insert(args.begin(), "--pty");
    }
    SimProcess sim(args);
    std::optional<ControllerPort> controllers;

    ostrel::Channel channel;
    channel.set_update_period(100);
    auto* zgk = new ostrel::ZGK;
    channel.add_child(zgk);
    if (line.tcp) {
        controllers.emplace(sim.port());
        channel.set_type(ostrel::Channel::Ethernet);
        zgk->set_ethernet_name("127.0.0.1");
    } else {
        channel.set_type(ostrel::Channel::Serial);
        channel.set_link_name(sim.pty());
    }
    zgk->CreateTags();
    zgk->SetTagsStatus(Tag::Available, Tag::Active, nullptr);
    std::vector<opcua::NodeId> ids;
    for (size_t i = 0; i < zgk->tags_count(); ++i) {
        ids.emplace_back(1, zgk->tag(i)->full_name());
        zgk->BindNodeTag(ids.back(), zgk->tag(i));
    }
    auto read = [&](size_t i) { return zgk->data_source().read(ids[i]); };
    // Tag slots: input n has STATUS at 2(n-1) and CV at 2(n-1)+1; output n CV at 47 + n.
    size_t const in3_status = 4, in3 = 5, in4 = 7, in5 = 9, in1 = 1, out7 = 54, out8 = 55, ack = 73;

    channel.Start();
    ASSERT_TRUE(eventually([&] { return read(ack).hasValue(); })) << "nothing published";

    struct Expect {
        size_t slot;
        opcua::StatusCode quality;
        std::optional<opcua::Variant> value;
    } const expected[] = {
        {in1, status::Good, opcua::Variant::fromScalar(0.0f)},
        {in3, status::Good, opcua::Variant::fromScalar(1.0f)},
        {in3_status, status::Good, opcua::Variant::fromScalar(uint8_t{5})},
        {in4, status::BadSensorFailure, std::nullopt},
        {in5, status::BadOutOfService, std::nullopt},
        {out7, status::Good, opcua::Variant::fromScalar(uint8_t{1})},
        {out8, status::Good, opcua::Variant::fromScalar(uint8_t{0})},
        {ack, status::Good, opcua::Variant::fromScalar(uint8_t{0})},
    };
    for (Expect const& e : expected) {
        opcua::DataValue const dv = read(e.slot);
        EXPECT_EQ(dv.getStatus(), e.quality) << zgk->tag(e.slot)->full_name();
        EXPECT_EQ(dv.hasValue(), e.value.has_value()) << zgk->tag(e.slot)->full_name();
        if (e.value && dv.hasValue()) {
            EXPECT_EQ(dv.getValue(), *e.value) << zgk->tag(e.slot)->full_name();
        }
        EXPECT_TRUE(dv.hasSourceTimestamp());
    }

    // Output 8 switched on by a client: acknowledged, seen by the controller, polled back.
    opcua::DataValue const on(opcua::Variant::fromScalar(uint8_t{1}));
    EXPECT_EQ(zgk->write_callback()(ids[out8], on, nullptr), status::Good);
    EXPECT_TRUE(sim.wait_line(line.write_line).has_value());
    EXPECT_TRUE(eventually([&] {
        opcua::DataValue const dv = read(out8);
        return dv.hasValue() && dv.getValue() == on.getValue();
    }));
    channel.Stop();
}

INSTANTIATE_TEST_SUITE_P(Lines, ZgkEndToEnd,
                         ::testing::Values(Line{"Tcp", true, "request 0 18 7 1"},
                                           Line{"Pty", false, "request 1 18 7 1"}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
