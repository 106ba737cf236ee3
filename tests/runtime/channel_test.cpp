// The channel node (its element, the free serial ports) and its runtime: transmitters per line
// and per controller, reserve routes, journals, the polling thread, its stop and the clock
// broadcast.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <pugixml.hpp>
#include <stdexcept>

#include "controller_port.h"
#include "journal_scope.h"
#include "model/device_data_source.h"
#include "pty_pair.h"
#include "runtime/serial_link.h"
#include "runtime/serial_transmitter.h"
#include "runtime/tcp_transmitter.h"
#include "scripted_link.h"
#include "server_object_fixture.h"
#include "sim_process.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;

// Joins every attribute as name=value with single spaces in document order, so one string
// comparison checks both the values and their order; an element without attributes gives an empty
// string.
std::string attributes_of(pugi::xml_node const& node) {
    std::string text;
    for (pugi::xml_attribute a : node.attributes())
        text += std::string(text.empty() ? "" : " ") + a.name() + "=" + a.value();
    return text;
}

// A default Channel is expected to save exactly five attributes, in this order: its name, type 0,
// an empty link name, a poll period of 300 and a clock period of 0. The test also pins the table
// of clock periods to nine entries and checks the label stored under one key.
TEST(ChannelNode, SaveWritesTheAttributesInOrder) {
    pugi::xml_document doc;
    pugi::xml_node element = doc.append_child("Channel");
    Channel().Save(element);
    EXPECT_EQ(attributes_of(element),
              "Name=Channel Type=0 LinkName= UpdatePeriod=300 TimeSyncPeriod=0");
    EXPECT_EQ(Channel::TimeSyncPeriods.size(), 9U);
    EXPECT_EQ(Channel::TimeSyncPeriods.at(604800000), "1 неделя");
}

// Each case loads one element into a fresh Channel and checks four fields. Missing attributes keep
// the defaults, and "0500" reads as decimal 500. The unknown attribute Other is ignored, and
// lower-case names such as type or updateperiod do not match, so that case keeps type 0 and period
// 300.
TEST(ChannelNode, LoadCases) {
    struct Case {
        char const* xml;
        int type;
        char const* link;
        unsigned update;
        unsigned sync;
    };
    // The second case shows a non-numeric period: UpdatePeriod="fast" leaves 0 rather than the
    // default 300, while type and clock period stay 0.
    Case const cases[] = {
        {R"(<Channel Type="1"/>)", 1, "", 300, 0},
        {R"(<Channel UpdatePeriod="fast"/>)", 0, "", 0, 0},
        {R"(<Channel Type="2" LinkName="/dev/ttyS4" UpdatePeriod="0500" TimeSyncPeriod="3600000"
            Other="9"/>)",
         2, "/dev/ttyS4", 500, 3600000},
        {R"(<Channel type="1" updateperiod="5"/>)", 0, "", 300, 0},
    };
    // A new document and a new channel for each case, so no field set by one case can leak into
    // the next.
    for (Case const& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml)) << c.xml;
        Channel channel;
        channel.Load(doc.first_child());
        EXPECT_EQ(static_cast<int>(channel.type()), c.type) << c.xml;
        EXPECT_EQ(channel.link_name(), c.link) << c.xml;
        EXPECT_EQ(channel.update_period(), c.update) << c.xml;
        EXPECT_EQ(channel.time_sync_period(), c.sync) << c.xml;
    }
}

// effective_update_period is expected to clamp the stored value into 100..999999999. So 0 and 99
// give 100, values inside the range pass unchanged, and 4000000000 gives 999999999. Only the
// effective value is checked here, not what set_update_period stored.
TEST(ChannelNode, PollPeriodIsHeldToTheDialogRange) {
    std::pair<unsigned, unsigned> const cases[] = {{0, 100},
                                                   {99, 100},
                                                   {100, 100},
                                                   {300, 300},
                                                   {999999999, 999999999},
                                                   {4000000000u, 999999999}};
    for (auto const& [set, used] : cases) {
        Channel channel;
        channel.set_update_period(set);
        EXPECT_EQ(channel.effective_update_period(), used) << set;
    }
}

// GetSerialNames is expected to leave out ports claimed by other serial channels and by serial
// reserve routes within reserve_count. It keeps the asker's own port. Channel C is Ethernet, so
// its link name /dev/ttyS2 stays free.
TEST(ChannelNode, SerialNamesLeaveOutPortsInUse) {
    OpcUAServer root;
    Channel* first = add_channel(root, "A", Channel::Serial, "/dev/ttyS0");
    Channel* second = add_channel(root, "B", Channel::Serial, "/dev/ttyS1");
    Channel* net = add_channel(root, "C", Channel::Ethernet, "/dev/ttyS2");
    Device* device = add_device(*net, "D", Device::Type::ZGK);
    // In a reserve entry, the first field 0 marks a serial route, as the Ethernet remark on the
    // next entries contrasts.
    auto settings = device->route_settings();
    settings.is_reserve = true;
    settings.reserve_count = 2;
    settings.reserves[0] = {0, "/dev/ttyS5", 1};
    settings.reserves[1] = {1, "/dev/ttyS6", 1};  // Ethernet: takes no port
    settings.reserves[2] = {0, "/dev/ttyS7", 1};  // beyond the count
    device->set_route_settings(settings);

    auto has = [](std::list<std::string> const& names, char const* port) {
        return std::find(names.begin(), names.end(), port) != names.end();
    };
    // Worked count: every port minus two. /dev/ttyS1 is held by channel B and /dev/ttyS5 by D's
    // first reserve route. /dev/ttyS0 is the asking channel's own port, so it stays.
    std::list<std::string> names = first->GetSerialNames(first);
    EXPECT_EQ(names.size(), SerialLink::names().size() - 2);
    EXPECT_TRUE(has(names, "/dev/ttyS0"));
    EXPECT_FALSE(has(names, "/dev/ttyS1"));
    EXPECT_FALSE(has(names, "/dev/ttyS5"));
    EXPECT_TRUE(has(names, "/dev/ttyS2"));
    EXPECT_TRUE(has(names, "/dev/ttyS6"));
    EXPECT_TRUE(has(names, "/dev/ttyS7"));
    // When the device itself is the asker, its own reserve port stays listed, just as a channel's
    // own port does.
    EXPECT_TRUE(has(second->GetSerialNames(device), "/dev/ttyS5"));
    // With the reserve switched off, the routes no longer claim ports, so /dev/ttyS5 is free for
    // every asker.
    settings.is_reserve = false;
    device->set_route_settings(settings);
    EXPECT_TRUE(has(second->GetSerialNames(second), "/dev/ttyS5"));
}

// A controller that only counts what the channel asks of it, and can fail its poll cycle.
class CountingDevice : public Device {
public:
    void Update() override {
        ++polls;
        if (throw_in_update)
            throw std::runtime_error("controller fault");
    }
    bool Start() override {
        ++starts;
        return true;
    }
    void Stop() override { ++stops; }
    // Atomic because the polling thread increments it while the test thread reads it inside
    // eventually. starts, stops and throw_in_update are only touched around Start and Stop.
    std::atomic<int> polls{0};
    int starts = 0;
    int stops = 0;
    bool throw_in_update = false;
};

// The loopback Ethernet name makes the channel build a TCP transmitter for this controller, as the
// transmitter counts in the tests below rely on.
CountingDevice* add_counting(Channel& channel, std::string const& name) {
    auto* device = new CountingDevice();
    device->set_name(name);
    device->set_ethernet_name("127.0.0.1");
    channel.add_child(device);
    return device;
}

// Empty fixture that only groups the runtime tests under one name.
class ChannelRuntime : public ::testing::Test {};

// The faulty controller throws from Update. The channel is expected to absorb the exception, still
// poll the next controller, and call Start and Stop once per controller. After a Stop, the same
// channel must be able to start again.
TEST_F(ChannelRuntime, ControllerFaultDoesNotEndPollingAndStopIsPrompt) {
    RefusingControllerPort const nobody;  // every exchange fails at once
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    // The longest period there is: Stop must not wait for the sleep to end.
    channel->set_update_period(999999999);
    CountingDevice* faulty = add_counting(*channel, "A");
    CountingDevice* healthy = add_counting(*channel, "B");
    faulty->throw_in_update = true;
    ASSERT_TRUE(channel->Start());
    EXPECT_TRUE(channel->is_polling());
    EXPECT_EQ(channel->tcp_transmitters().size(), 2U);
    // Controllers are polled in the order they were added, so by the time B has been polled, A's
    // throwing Update has already run.
    EXPECT_TRUE(eventually([&] { return healthy->polls >= 1; }));
    channel->Stop();
    EXPECT_FALSE(channel->is_polling());
    // Exactly one poll each, because the huge period keeps a second cycle from starting before
    // Stop.
    EXPECT_EQ(faulty->polls, 1);
    EXPECT_EQ(healthy->polls, 1);
    EXPECT_EQ(faulty->starts, 1);
    EXPECT_EQ(faulty->stops, 1);
    // Stop releases the per-controller TCP transmitters that Start made.
    EXPECT_TRUE(channel->tcp_transmitters().empty());

    // 100 is the smallest period the channel accepts, so four polls of B come quickly after the
    // restart.
    channel->set_update_period(100);
    ASSERT_TRUE(channel->Start());
    EXPECT_TRUE(eventually([&] { return healthy->polls >= 4; }));
    channel->Stop();
}

// A controller whose group query throws: each exception is a failed cycle of that controller,
// so the second in a row marks every tag bad, and three cycles of rest follow.
TEST_F(ChannelRuntime, ControllerExceptionCountsAsAFailedCycle) {
    RefusingControllerPort const nobody;
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    // The shortest period, so that several failed cycles and the rest after them fit within
    // eventually's wait.
    channel->set_update_period(Channel::kMinUpdatePeriod);
    struct ThrowingController : Device {
        using Device::UpdateStates;
        // Ping always succeeds, so every failure the channel sees comes from the throwing query.
        bool Ping() override { return true; }
        // The cycle number is raised before Device::Update runs, so each query records the cycle
        // it fell in.
        void Update() override {
            ++cycle;
            Device::Update();
        }
        bool UpdateStates(std::list<Tag*>&) override {
            queried_in.push_back(cycle);
            ++queries;
            throw std::runtime_error("garbled answer");
        }
        int cycle = 0;                // the polling thread's, read after Stop
        std::vector<int> queried_in;  // likewise
        std::atomic<int> queries{0};
    };
    auto* device = new ThrowingController();
    device->set_name("A");
    device->set_ethernet_name("127.0.0.1");
    channel->add_child(device);
    // One input tag and one general tag, so the status check below covers more than one kind of
    // tag.
    std::pair<int, int> const kinds[] = {{Tag::Input, 0}, {Tag::General, 2}};
    for (auto [type, variable] : kinds)
        device->add_tag(std::make_unique<Tag>(type, variable, opcua::ua::DataTypeId::Byte,
                                              opcua::AccessLevel::CurrentRead, 1, "F", "T", "",
                                              Tag::Active));
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(eventually([&] { return device->queries >= 3; }));
    channel->Stop();
    ASSERT_GE(device->queried_in.size(), 3U);
    // Worked: the queries in cycles 1 and 2 both throw. The second failure in a row starts the
    // rest, so cycles 3, 4 and 5 make no query and the third query lands in cycle 6.
    EXPECT_EQ(std::vector<int>(device->queried_in.begin(), device->queried_in.begin() + 3),
              (std::vector<int>{1, 2, 6}));
    // Each tag is bound under a new node id and read through the data source, which shows the
    // status a client would get.
    for (size_t k = 0; k < device->tags_count(); ++k) {
        opcua::NodeId const id(1, "tag" + std::to_string(k));
        device->data_source().bind_tag(id, device->tag(k));
        EXPECT_EQ(device->data_source().read(id).getStatus(), opcua::status::BadCommunicationError)
            << k;
    }
}

// Stop waits for the exchange in progress, not for the rest of the controller's cycle: the later
// exchanges of that cycle fail without being sent, however many the model makes.
TEST_F(ChannelRuntime, StopWaitsForOneExchangeOfTheCycle) {
    // Binding to port 0 lets the system choose a free TCP port, which sim.port() then reports.
    SimProcess sim({"--tcp", "127.0.0.1:0", "--fault", "silence"});
    ControllerPort const controllers(sim.port());
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    // The longest period, so only the cycle already running can count.
    channel->set_update_period(Channel::kMaxUpdatePeriod);
    // Twenty exchanges per cycle whatever they bring; the stop is asked after the first.
    struct ChattyController : Device {
        // After the first exchange it raises first_done and waits until the channel reports
        // Stopping. The other nineteen exchanges therefore run while a stop is pending, and
        // ++cycles still runs, which shows Update finished rather than being cut off.
        void Update() override {
            for (int i = 0; i < 20; ++i) {
                std::vector<uint8_t> request = Request(CMD_GET_STATES);
                Exchange(InternalTransmitter(), request, 1);
                if (i == 0) {
                    first_done = true;
                    eventually([this] { return Stopping(); });
                }
            }
            ++cycles;
        }
        std::atomic<bool> first_done{false};
        std::atomic<int> cycles{0};
    };
    auto* device = new ChattyController();
    device->set_name("A");
    device->set_ethernet_name("127.0.0.1");
    channel->add_child(device);
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(eventually([&] { return device->first_done.load(); }));
    channel->Stop();
    // Exactly one cycle: the channel neither started another nor abandoned this one.
    EXPECT_EQ(device->cycles, 1);
    // Once every connection is closed the simulator has printed every request it got.
    EXPECT_TRUE(eventually([&] {
        // Counts the connections first, then waits for as many disconnections, so every request
        // line has been printed before it is counted below.
        size_t const connected = sim.wait_count("connected", 1);
        return connected > 0 && sim.wait_count("disconnected", connected) == connected;
    }));
    // Only the first of the twenty requests reached the simulator; the later ones failed before
    // they were sent.
    EXPECT_EQ(sim.wait_lines("request", 1).size(), 1U);
}

// A stop seen between two controllers ends the cycle there: no later controller and no clock
// broadcast.
TEST_F(ChannelRuntime, StopBetweenControllersEndsTheCycleAtOnce) {
    RefusingControllerPort const nobody;
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    // A clock period is set so that a broadcast would otherwise be due, which makes its absence
    // below meaningful.
    channel->set_time_sync_period(3600000);
    struct StopInUpdate : CountingDevice {
        void Update() override {
            CountingDevice::Update();
            // Clearing the running flag from inside the polling thread stands for a stop that
            // arrives between two controllers.
            static_cast<Channel*>(parent())->set_running(false);
        }
    };
    // The third of five controllers sees the stop.
    std::vector<CountingDevice*> devices;
    StopInUpdate* stopper = nullptr;
    // C is built directly so it can be a StopInUpdate; D and E are added after it and must never
    // be polled.
    for (char const* name : {"A", "B", "C", "D", "E"}) {
        if (std::string(name) == "C") {
            stopper = new StopInUpdate();
            stopper->set_ethernet_name("127.0.0.1");
            channel->add_child(stopper);
            devices.push_back(stopper);
        } else {
            devices.push_back(add_counting(*channel, name));
        }
    }
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(eventually([&] { return stopper->polls == 1; }));
    channel->Stop();
    // A and B ran before the stop, and D and E never ran.
    EXPECT_EQ(devices[0]->polls, 1);
    EXPECT_EQ(devices[1]->polls, 1);
    EXPECT_EQ(devices[3]->polls, 0);
    EXPECT_EQ(devices[4]->polls, 0);
    // last_sync still holds INT64_MAX, which the test takes to mean no broadcast was made.
    EXPECT_EQ(channel->last_sync(), INT64_MAX) << "no broadcast after a stop";
}

// Start is expected to build, per controller with the reserve on, one transmitter per route.
// Routes on the same serial port share one object, and a route on the channel's own port reuses
// the main serial transmitter. An Ethernet route gets its own. A controller with the reserve off
// gets no entry at all.
TEST_F(ChannelRuntime, ReserveRoutesShareTransmittersPerPort) {
    PtyPair main_line, other_line;
    RefusingControllerPort const nobody;
    OpcUAServer root;
    Channel* channel = add_channel(root, "Line", Channel::Serial, main_line.slave_path);
    struct Route {
        int type;
        std::string name;
    };
    struct Case {
        char const* name;
        bool is_reserve;
        std::vector<Route> routes;
        std::vector<int> same_as;  // per entry: the entry it shares with, -1 none, -2 the main line
    };
    // Worked: in "one serial port twice", entry 1 has same_as 0, so both routes hold the same
    // object. Entry 0 has -1, so it must still differ from the main line's transmitter.
    std::vector<Case> const cases = {
        {"one serial port twice",
         true,
         {{0, other_line.slave_path}, {0, other_line.slave_path}},
         {-1, 0}},
        {"the channel's own port",
         true,
         {{0, main_line.slave_path}, {0, other_line.slave_path}},
         {-2, -1}},
        {"Ethernet route", true, {{1, "127.0.0.1"}}, {-1}},
        {"reserve off", false, {{0, other_line.slave_path}}, {}},
    };
    std::vector<CountingDevice*> devices;
    for (Case const& c : cases) {
        CountingDevice* device = add_counting(*channel, c.name);
        auto settings = device->route_settings();
        settings.is_reserve = c.is_reserve;
        // The count comes from the routes, so no entry past the ones given is used.
        settings.reserve_count = static_cast<int>(c.routes.size());
        for (size_t j = 0; j < c.routes.size(); ++j)
            settings.reserves[j] = {c.routes[j].type, c.routes[j].name, 1};
        device->set_route_settings(settings);
        devices.push_back(device);
    }
    ASSERT_TRUE(channel->Start());
    ASSERT_TRUE(channel->serial_transmitter());
    for (size_t i = 0; i < cases.size(); ++i) {
        Case const& c = cases[i];
        auto found = channel->reserve_transmitters().find(devices[i]);
        if (!c.is_reserve) {
            EXPECT_EQ(found, channel->reserve_transmitters().end()) << c.name;
            continue;
        }
        ASSERT_NE(found, channel->reserve_transmitters().end()) << c.name;
        auto const& list = found->second;
        ASSERT_EQ(list.size(), c.same_as.size()) << c.name;
        for (size_t j = 0; j < list.size(); ++j) {
            ASSERT_TRUE(list[j]) << c.name;
            if (c.same_as[j] == -2)
                EXPECT_EQ(list[j], channel->serial_transmitter()) << c.name;
            else if (c.same_as[j] >= 0)
                EXPECT_EQ(list[j], list[static_cast<size_t>(c.same_as[j])]) << c.name;
            else
                EXPECT_NE(list[j], channel->serial_transmitter()) << c.name;
        }
    }
    // Stop must drop the main transmitter and every reserve list.
    channel->Stop();
    EXPECT_FALSE(channel->serial_transmitter());
    EXPECT_TRUE(channel->reserve_transmitters().empty());
}

// Start must throw both when the main port cannot be opened and when only a reserve port fails.
// After the throw the channel is not polling and no controller has started. Stop then releases
// what was already made and still calls each controller's Stop once.
TEST_F(ChannelRuntime, PortThatCannotBeOpenedRaisesAndStopReleasesWhatWasMade) {
    PtyPair line;
    OpcUAServer root;
    for (bool main_fails : {true, false}) {
        // Each pass makes a new channel under the same root, with a different name and main port.
        Channel* channel = add_channel(root, main_fails ? "Bad" : "BadReserve", Channel::Serial,
                                       main_fails ? "/dev/no-such-tty" : line.slave_path);
        CountingDevice* device = add_counting(*channel, "A");
        auto settings = device->route_settings();
        settings.is_reserve = true;
        settings.reserves[0] = {0, "/dev/no-such-tty-either", 1};
        device->set_route_settings(settings);
        EXPECT_ANY_THROW(channel->Start()) << main_fails;
        EXPECT_FALSE(channel->is_polling());
        EXPECT_EQ(device->starts, 0);
        channel->Stop();
        EXPECT_FALSE(channel->serial_transmitter());
        EXPECT_TRUE(channel->reserve_transmitters().empty());
        EXPECT_EQ(device->stops, 1);
    }
}

// The channel runs without a root: a ScriptedLink records every write, and the controller is given
// a reserve entry that is the main transmitter itself.
TEST_F(ChannelRuntime, ClockBroadcastIsDueAfterItsPeriod) {
    Channel channel;
    auto link = std::make_unique<ScriptedLink>();
    ScriptedLink* wire = link.get();
    channel.set_serial_transmitter(std::make_shared<SerialTransmitter>(std::move(link)));
    CountingDevice device;
    channel.set_reserve_transmitters(&device, {channel.serial_transmitter()});

    // A period of 0 means the broadcast is never due, so nothing is written.
    channel.SynchronizeTime();
    EXPECT_TRUE(wire->writes.empty()) << "period 0 never broadcasts";
    channel.set_time_sync_period(1000);
    // The first call with a period is due at once. It writes on the main line and once more
    // through the reserve entry, giving 2 writes.
    channel.SynchronizeTime();
    // The first check is due at once; the reserve entry standing for the same line sends again.
    EXPECT_EQ(wire->writes.size(), 2U);
    // Called again at once, the period has not passed, so the count stays at 2.
    channel.SynchronizeTime();
    EXPECT_EQ(wire->writes.size(), 2U);
    // The current steady_clock time in nanoseconds, the base the test uses for set_last_sync.
    int64_t const now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Worked: the last sync is placed 1001 ms ago (1001 × 1000000 ns). That exceeds the 1000 ms
    // period, so the broadcast is due and adds 2 writes, making 4.
    channel.set_last_sync(now - 1001 * 1000000LL);
    channel.SynchronizeTime();
    EXPECT_EQ(wire->writes.size(), 4U);
    // Clears the entry keyed by the local device and the main transmitter before the locals are
    // destroyed, the device first.
    channel.set_reserve_transmitters(&device, {});
    channel.set_serial_transmitter(nullptr);
}

// directory_iterator gives no fixed order, so callers compare against at most one file name.
std::vector<std::string> journal_files(JournalScope const& journals) {
    std::vector<std::string> files;
    for (auto const& entry : std::filesystem::directory_iterator(journals.dir))
        files.push_back(entry.path().filename().string());
    return files;
}

// Two Ethernet controllers get two TCP transmitters, no serial one, and one connection each. Only
// B has logging on, so only its journal exists, named by its Ethernet name and controller name.
TEST_F(ChannelRuntime, PollsTheSimulatorOverTcpWithOneConnectionPerController) {
    JournalScope journals;
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    ControllerPort const controllers(sim.port());
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    for (char const* name : {"A", "B"}) {
        Device* device =
            add_device(*channel, name, Device::Type::ZGK, [](Tag const&) { return true; });
        device->set_ethernet_name("127.0.0.1");
        device->set_logging_enabled(*name == 'B');
    }
    ASSERT_TRUE(channel->Start());
    EXPECT_EQ(channel->tcp_transmitters().size(), 2U);
    EXPECT_FALSE(channel->serial_transmitter());
    EXPECT_EQ(sim.wait_count("connected", 2), 2U);
    EXPECT_GE(sim.wait_count("request", 4), 4U);
    channel->Stop();
    EXPECT_EQ(sim.wait_count("disconnected", 2), 2U);
    EXPECT_EQ(journal_files(journals), std::vector<std::string>{"127.0.0.1_B.log"});
}

// A channel of many Ethernet controllers runs one polling thread and one I/O thread, and holds
// one descriptor per connection besides the few of its I/O context, however many there are.
TEST_F(ChannelRuntime, ManyTcpControllersShareOneIoThread) {
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    ControllerPort const controllers(sim.port());
    size_t const kControllers = 60;
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    for (size_t i = 0; i < kControllers; ++i)
        add_device(*channel, "C" + std::to_string(i), Device::Type::ZGK)
            ->set_ethernet_name("127.0.0.1");
    // Baselines are taken before Start, so the checks below measure only what the channel adds.
    size_t const threads = thread_count();
    size_t const descriptors = open_descriptors();
    ASSERT_TRUE(channel->Start());
    EXPECT_EQ(sim.wait_count("connected", kControllers), kControllers);
    EXPECT_LE(thread_count(), threads + 2);
    // Worked: 60 connections plus at most four descriptors of the I/O context.
    EXPECT_LE(open_descriptors(), descriptors + kControllers + 4);
    channel->Stop();
    // After Stop, the thread count must return to the baseline, and so must the descriptor count.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count();
    EXPECT_EQ(open_descriptors(), descriptors);
}

// A serial channel over the simulator's pty, with two controllers told apart only by their
// addresses 1 and 2.
TEST_F(ChannelRuntime, PollsTheSimulatorOverAPtyWithOneJournalPerController) {
    JournalScope journals;
    SimProcess sim({"--pty", "--device", "1:ZGK", "--device", "2:ZGK"});
    std::string const port = sim.pty();
    OpcUAServer root;
    Channel* channel = add_channel(root, "Line", Channel::Serial, port);
    Device* a = add_device(*channel, "A", Device::Type::ZGK, [](Tag const&) { return true; });
    Device* b = add_device(*channel, "B", Device::Type::ZGK, [](Tag const&) { return true; });
    a->set_address(1);
    b->set_address(2);
    a->set_logging_enabled(true);
    ASSERT_TRUE(channel->Start());
    EXPECT_TRUE(channel->tcp_transmitters().empty());
    // The trailing space keeps "request 1 " from matching a line for address 10 or above.
    EXPECT_GE(sim.wait_count("request 1 ", 1), 1U);
    EXPECT_GE(sim.wait_count("request 2 ", 1), 1U);
    channel->Stop();
    // Serial journals are named by the last part of the port path plus the controller name, and
    // only A has logging on.
    std::string const base = port.substr(port.rfind('/') + 1);
    EXPECT_EQ(journal_files(journals), std::vector<std::string>{base + "_A.log"});
}

}  // namespace
}  // namespace ostrel
