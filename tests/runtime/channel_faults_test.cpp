// Channels under faults, with the controller simulator: the clock broadcast never stalls
// polling, a trickling controller costs its own cycles only, a stop ends what is under way, a
// port that does not exist is named, and tags that name no point are never Good.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "controller_port.h"
#include "model/device_data_source.h"
#include "runtime/tcp_transmitter.h"
#include "server_object_fixture.h"
#include "sim_beside_trickler.h"
#include "sim_process.h"
#include "trickle_peer.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Tag* add_tag(Device& device, Tag::Type type, int variable, unsigned number) {
    auto tag = std::make_unique<Tag>(type, variable, opcua::ua::DataTypeId::Float,
                                     opcua::AccessLevel::CurrentRead, number, "F",
                                     "T" + std::to_string(device.tags_count()), "", Tag::Active);
    Tag* made = tag.get();
    device.add_tag(std::move(tag));
    return made;
}

// What the data source serves for a tag, read as an OPC UA client would.
opcua::DataValue served(Device& device, Tag* tag) {
    opcua::NodeId const id(1, device.name() + "." + tag->name());
    device.data_source().bind_tag(id, tag);
    return device.data_source().read(id);
}

opcua::StatusCode status_of(Device& device, Tag* tag) {
    return served(device, tag).getStatus();
}

struct Polled {
    Device* device;
    Tag* tag;
};

Polled add_zgk(Channel& channel, std::string const& name, std::string const& address) {
    Device* device = add_device(channel, name, Device::Type::ZGK);
    device->set_ethernet_name(address);
    return {device, add_tag(*device, Tag::Input, 0, 1)};
}

// Ends a channel and tells how long that took.
Clock::duration timed_stop(Channel& channel) {
    auto const t0 = Clock::now();
    channel.Stop();
    return Clock::now() - t0;
}

// With twenty controllers and a broadcast every second, each broadcast round is a burst of
// writes: three rounds come within a few seconds (waiting for answers took 11 s a round), and
// every controller is polled between two rounds.
TEST(ChannelFaults, ClockBroadcastDoesNotStallPolling) {
    constexpr size_t kControllers = 20;
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    ControllerPort const controllers(sim.port());
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    channel->set_update_period(300);
    channel->set_time_sync_period(1000);
    for (size_t i = 0; i < kControllers; ++i)
        add_zgk(*channel, "C" + std::to_string(i), "127.0.0.1");
    ASSERT_TRUE(channel->Start());
    size_t const broadcasts = sim.wait_count("request 0 3 ", 3 * kControllers, 15s);
    EXPECT_EQ(broadcasts, 3 * kControllers);
    auto const stop_took = timed_stop(*channel);
    EXPECT_LT(stop_took, 5s);

    // Between the end of the first round and the start of the third: two cycles or more.
    std::vector<std::string> const requests = sim.wait_lines("request ", 0);
    std::vector<size_t> at;
    for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i].rfind("request 0 3 ", 0) == 0)
            at.push_back(i);
    ASSERT_GE(at.size(), 3 * kControllers);
    size_t const polls = at[2 * kControllers] - at[kControllers - 1] - 1 - kControllers;
    EXPECT_GE(polls, 2 * kControllers);
}

// A controller that sends a byte every 0.4 s: its tries fail, its tags go bad after its failed
// cycles, its neighbour keeps being polled, and a stop ends the try under way.
TEST(ChannelFaults, TricklingControllerCostsOnlyItsOwnCycles) {
    // The trickler takes the simulator's port on another loopback address.
    SimBesideTrickler const peers = sim_beside_trickler(400ms);
    auto const& sim = peers.sim;
    auto const& trickler = peers.trickler;
    ASSERT_TRUE(trickler);
    ControllerPort const controllers(trickler->port());
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    channel->set_update_period(100);
    Polled const bad = add_zgk(*channel, "Trickle", "127.0.0.2");
    Polled const good = add_zgk(*channel, "Healthy", "127.0.0.1");
    ASSERT_TRUE(channel->Start());

    EXPECT_TRUE(eventually(
        [&] { return status_of(*bad.device, bad.tag) == opcua::status::BadCommunicationError; },
        15s));
    size_t const before = sim->wait_lines("request ", 0).size();
    EXPECT_GE(sim->wait_count("request ", before + 3, 10s), before + 3);
    EXPECT_EQ(status_of(*good.device, good.tag), opcua::status::Good);
    // A stop now lands in a trickled try most of the time; it ends the try.
    EXPECT_TRUE(eventually([&] { return trickler->received() > 0; }));
    auto const stop_took = timed_stop(*channel);
    EXPECT_LT(stop_took, 1s);
}

// A port that does not exist still fails the start, and the message says which channel, which
// controller (for a reserve route) and which port.
TEST(ChannelFaults, AbsentSerialPortIsNamed) {
    struct Case {
        char const* name;
        Channel::Type type;
        std::string main_port, reserve_port;
        std::vector<std::string> named;
    } const cases[] = {
        {"main line",
         Channel::Serial,
         "/dev/ostrel-none-1",
         "",
         {"\"Line\"", "/dev/ostrel-none-1"}},
        {"reserve route",
         Channel::Ethernet,
         "",
         "/dev/ostrel-none-2",
         {"\"Line\"", "\"Boiler\"", "reserve route 1", "/dev/ostrel-none-2"}},
    };
    RefusingControllerPort const nobody;
    for (Case const& c : cases) {
        OpcUAServer root;
        Channel* channel = add_channel(root, "Line", c.type, c.main_port);
        Device* device = add_device(*channel, "Boiler", Device::Type::ZGK);
        device->set_ethernet_name("127.0.0.1");
        if (!c.reserve_port.empty()) {
            auto settings = device->route_settings();
            settings.is_reserve = true;
            settings.reserve_count = 1;
            settings.reserves[0].type = 0;
            settings.reserves[0].name = c.reserve_port;
            device->set_route_settings(settings);
        }
        std::string message;
        try {
            channel->Start();
        } catch (std::exception const& e) {
            message = e.what();
        }
        channel->Stop();
        EXPECT_FALSE(channel->is_polling()) << c.name;
        for (std::string const& part : c.named)
            EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find("No such file"), std::string::npos) << c.name << ": " << message;
    }
}

// Tags whose number names no point of the ZGK publish BadConfigurationError once the controller
// answers; a valid tag beside them is Good with a value.
TEST(ChannelFaults, TagsWithoutAPointAreNeverGood) {
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    ControllerPort const controllers(sim.port());
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    channel->set_update_period(100);
    Polled const zgk = add_zgk(*channel, "Z", "127.0.0.1");
    struct Case {
        Tag::Type type;
        int variable;
        unsigned number;
    } const cases[] = {
        {Tag::Input, 0, 0},   {Tag::Input, 0, 0xFFFFFFFFU}, {Tag::Input, 0, 99},
        {Tag::Input, 0, 25},  {Tag::Input, 1, 0},           {Tag::Input, 1, 99},
        {Tag::Output, 0, 0},  {Tag::Output, 0, 26},         {Tag::Output, 1, 0},
        {Tag::General, 9, 1},
    };
    std::vector<Tag*> tags;
    for (Case const& c : cases)
        tags.push_back(add_tag(*zgk.device, c.type, c.variable, c.number));
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(eventually([&] { return status_of(*zgk.device, zgk.tag) == opcua::status::Good; }));
    channel->Stop();
    EXPECT_TRUE(served(*zgk.device, zgk.tag).hasValue());
    for (size_t i = 0; i < tags.size(); ++i) {
        opcua::DataValue const dv = served(*zgk.device, tags[i]);
        EXPECT_EQ(dv.getStatus(), opcua::status::BadConfigurationError)
            << cases[i].type << " " << cases[i].variable << " " << cases[i].number;
        EXPECT_FALSE(dv.hasValue()) << i;
    }
}

}  // namespace
}  // namespace ostrel
