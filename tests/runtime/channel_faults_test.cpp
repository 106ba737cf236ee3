// Channels under faults, with the controller simulator: the clock broadcast never stalls
// polling and reaches reserve routes that come up late, a trickling controller costs its own cycles
// only, a stop ends what is under way, a port that does not exist is named, and tags that name no
// point are never Good.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "controller_port.h"
#include "journal_scope.h"
#include "model/device_data_source.h"
#include "runtime/tcp_frame.h"
#include "runtime/tcp_transmitter.h"
#include "server_object_fixture.h"
#include "sim_beside.h"
#include "sim_process.h"
#include "temp_dir.h"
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

// A TCP port on one loopback address that refuses connections until `listen`, then takes one
// and reads what comes on it.
class LateListener {
public:
    LateListener(std::string const& address, uint16_t port)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int const on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot bind " + address);
    }
    ~LateListener() {
        if (peer_ >= 0)
            ::close(peer_);
        ::close(fd_);
    }
    LateListener(LateListener const&) = delete;
    LateListener& operator=(LateListener const&) = delete;

    void listen() { ::listen(fd_, 4); }
    // What the first connection has sent once it holds `n` bytes; less when none came in `within`.
    std::vector<uint8_t> first_bytes(size_t n, std::chrono::milliseconds within) {
        auto const deadline = Clock::now() + within;
        std::vector<uint8_t> got;
        auto const left = [&] {
            return static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                       .count()));
        };
        if (peer_ < 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left()) != 1)
                return got;
            peer_ = ::accept(fd_, nullptr, nullptr);
        }
        while (peer_ >= 0 && got.size() < n) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, left()) != 1)
                break;
            uint8_t buffer[256];
            ssize_t const r = ::read(peer_, buffer, sizeof buffer);
            if (r <= 0)
                break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

private:
    int fd_;
    int peer_ = -1;
};

// Reserve routes whose peers come up after the start get the clock broadcast once they are
// there: the broadcast's one try reconnects a route that failed, as an exchange's tries do
// (before, a route that failed once was never tried again, since nothing else asks it while the
// main route answers).
TEST(ChannelFaults, ClockBroadcastReachesReserveRoutesThatComeUpLate) {
    using LateListeners = std::array<LateListener, 2>;
    auto const peers = sim_beside([](uint16_t port) {
        return std::unique_ptr<LateListeners>(
            new LateListeners{{{"127.0.0.2", port}, {"127.0.0.3", port}}});
    });
    ASSERT_TRUE(peers.beside);
    SimProcess& sim = *peers.sim;
    LateListeners& late = *peers.beside;
    ControllerPort const controllers(sim.port());
    OpcUAServer root;
    Channel* channel = add_channel(root, "Net", Channel::Ethernet);
    channel->set_update_period(100);
    channel->set_time_sync_period(500);
    Polled const polled = add_zgk(*channel, "C", "127.0.0.1");
    auto settings = polled.device->route_settings();
    settings.is_reserve = true;
    settings.reserve_count = 2;
    settings.reserves[0] = {Channel::Ethernet, "127.0.0.2", 1};
    settings.reserves[1] = {Channel::Ethernet, "127.0.0.3", 1};
    polled.device->set_route_settings(settings);
    ASSERT_TRUE(channel->Start());
    // The second broadcast on the main route: the reserve routes were refused in the first round.
    ASSERT_EQ(sim.wait_count("request 0 3 ", 2, 15s), 2u);
    for (LateListener& listener : late)
        listener.listen();
    std::vector<uint8_t> const frame_start = encode_tcp_frame({0, Device::CMD_SET_TIME});
    for (size_t i = 0; i < late.size(); ++i) {
        std::vector<uint8_t> const got = late[i].first_bytes(frame_start.size(), 15s);
        ASSERT_GE(got.size(), frame_start.size()) << "reserve route " << i + 1;
        // The frame's length field differs from the two-byte payload's: compare around it.
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4, frame_start.begin())) << i + 1;
        EXPECT_EQ(got[8], 0) << i + 1;
        EXPECT_EQ(got[9], Device::CMD_SET_TIME) << i + 1;
    }
    EXPECT_EQ(status_of(*polled.device, polled.tag), opcua::status::Good);
    channel->Stop();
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
    // A stop aimed at a try: the trickler has just been asked again, so an exchange is under
    // way, with its other tries still to come; the stop ends it.
    size_t const asked = trickler->received();
    EXPECT_TRUE(eventually([&] { return trickler->received() > asked; }));
    auto const stop_took = timed_stop(*channel);
    EXPECT_LT(stop_took, 1s);
}

// On a serial bus a station that answers 800 ms late, after its 500 ms timeout, beside healthy
// ones that keep the line busy: its late answers die in the line's guard after its unanswered
// tries. No neighbour shows them as its own (each neighbour's written output reads back as
// written whenever it is Good, the late one's never was written), and every write to a
// neighbour, which acknowledges it at once, is Good.
TEST(ChannelFaults, ALateStationsAnswerIsNeverItsNeighbours) {
    constexpr int kNeighbours = 4;
    std::vector<std::string> args{"--pty", "--fault",         "delay", "--delay",
                                  "800",   "--fault-address", "1"};
    for (int address = 1; address <= 1 + kNeighbours; ++address)
        args.insert(args.end(), {"--device", std::to_string(address) + ":ZGK"});
    SimProcess sim(args);
    std::string const pty = sim.pty();
    OpcUAServer root;
    Channel* line = add_channel(root, "Bus", Channel::Serial, pty);
    line->set_update_period(100);
    auto const first_output = [](Tag const& t) {
        return t.type_ == Tag::Output && t.variable_ == 0 && t.number_ == 1;
    };
    add_device(*line, "Late", Device::Type::ZGK, first_output)->set_address(1);
    std::vector<Polled> neighbours;
    for (int i = 0; i < kNeighbours; ++i) {
        Device* d = add_device(*line, "N" + std::to_string(i), Device::Type::ZGK, first_output);
        d->set_address(static_cast<uint8_t>(2 + i));
        neighbours.push_back({d, find_tag(*d, first_output)});
        ASSERT_NE(neighbours.back().tag, nullptr);
    }
    ASSERT_TRUE(line->Start());
    auto const reads = [&](Polled const& p, uint8_t value) {
        opcua::DataValue const v = served(*p.device, p.tag);
        return v.getStatus() == opcua::status::Good && v.hasValue() &&
               v.getValue().getScalar<uint8_t>() == value;
    };
    auto const write = [](Polled const& p) {
        return p.device->Write(p.tag, opcua::Variant::fromScalar(uint8_t{1}));
    };
    for (Polled const& p : neighbours) {
        ASSERT_TRUE(eventually([&] { return reads(p, 0); }, 15s));
        ASSERT_EQ(write(p), opcua::status::Good);
        ASSERT_TRUE(eventually([&] { return reads(p, 1); }, 15s));
    }

    // Through two dozen of the late station's tries, writes to the neighbours between the polls.
    size_t const asked = sim.wait_lines("request 1 ", 0).size();
    auto const deadline = Clock::now() + 60s;
    for (size_t i = 0;
         sim.wait_lines("request 1 ", 0).size() < asked + 24 && Clock::now() < deadline; ++i) {
        EXPECT_EQ(write(neighbours[i % kNeighbours]), opcua::status::Good) << i;
        for (Polled const& p : neighbours) {
            opcua::DataValue const v = served(*p.device, p.tag);
            if (v.getStatus() == opcua::status::Good) {
                ASSERT_EQ(v.getValue().getScalar<uint8_t>(), 1) << p.device->name();
            }
        }
    }
    EXPECT_GE(sim.wait_lines("request 1 ", 0).size(), asked + 24);
    line->Stop();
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

// One journalled try: the command byte sent and the try's index within its exchange.
struct JournalledTry {
    int command;
    int index;
};
std::vector<JournalledTry> journalled_tries(std::vector<std::string> const& lines) {
    std::vector<JournalledTry> tries;
    for (std::string const& line : lines) {
        std::istringstream in(line);
        std::string word, result, reserve, current, send;
        int index = -1, address = -1, command = -1;
        if (in >> word >> result >> word >> index >> word >> reserve >> word >> current >> send >>
            address >> command)
            tries.push_back({command, index});
    }
    return tries;
}

enum class Bus { Tcp, Serial };

// A client writing back to back to a silent controller while its channel polls it and a
// neighbour: the poll and the writes take the line a try at a time, so that a poll try waits
// for one write try at most (on the serial bus, once a try went unanswered, none: the exchange
// keeps the line for the rest of its tries), and once a poll cycle of the controller failed
// every write makes one try; the controller still reads Bad and the neighbour Good.
class SilentControllerWrites : public ::testing::TestWithParam<Bus> {};

TEST_P(SilentControllerWrites, TakeTheLineATryAtATime) {
    constexpr int kSetOut = 0x12, kVersion = 0x86;
    JournalScope journals;
    OpcUAServer root;
    Channel* channel = nullptr;
    Polled healthy{}, silent{};
    SimBesideTrickler peers;
    std::unique_ptr<SimProcess> bus;
    std::unique_ptr<ControllerPort> controllers;
    if (GetParam() == Bus::Tcp) {
        // The silent controller takes connections and never answers.
        peers = sim_beside_trickler(std::chrono::hours(1));
        ASSERT_TRUE(peers.trickler);
        controllers = std::make_unique<ControllerPort>(peers.trickler->port());
        channel = add_channel(root, "Net", Channel::Ethernet);
        healthy = add_zgk(*channel, "Healthy", "127.0.0.1");
        silent = add_zgk(*channel, "Silent", "127.0.0.2");
    } else {
        // Nobody answers at the silent controller's address.
        bus = std::make_unique<SimProcess>(std::vector<std::string>{"--pty", "--device", "1:ZGK"});
        channel = add_channel(root, "Bus", Channel::Serial, bus->pty());
        healthy = add_zgk(*channel, "Healthy", "");
        silent = add_zgk(*channel, "Silent", "");
        silent.device->set_address(2);
    }
    channel->set_update_period(100);
    silent.device->set_error_try_count(3);
    silent.device->set_logging_enabled(true);
    auto out =
        std::make_unique<Tag>(Tag::Output, 0, opcua::ua::DataTypeId::Byte,
                              opcua::AccessLevel::CurrentRead, 1, "F", "Out", "", Tag::Active);
    Tag* const output = out.get();
    silent.device->add_tag(std::move(out));
    ASSERT_TRUE(channel->Start());
    Log::start();

    std::atomic<bool> writing{true};
    std::atomic<int> writes{0}, refused{0};
    std::thread writer([&] {
        while (writing) {
            refused += silent.device->Write(output, opcua::Variant::fromScalar(uint8_t{1})) ==
                       opcua::status::BadCommunicationError;
            ++writes;
        }
    });
    EXPECT_TRUE(eventually(
        [&] {
            return status_of(*silent.device, silent.tag) == opcua::status::BadCommunicationError;
        },
        60s));
    // Past the rest and through the next failing cycles, until every tag is marked bad again.
    int const at_bad = writes;
    opcua::DateTime const first_bad = served(*silent.device, silent.tag).getSourceTimestamp();
    EXPECT_TRUE(eventually(
        [&] {
            opcua::DataValue const v = served(*silent.device, silent.tag);
            return v.getStatus() == opcua::status::BadCommunicationError &&
                   v.getSourceTimestamp().get() != first_bad.get() && writes >= at_bad + 4;
        },
        60s));
    writing = false;
    writer.join();
    EXPECT_EQ(refused.load(), writes.load());
    EXPECT_EQ(status_of(*healthy.device, healthy.tag), opcua::status::Good);
    channel->Stop();
    Log::stop();

    std::vector<std::string> files;
    for (auto const& entry : std::filesystem::directory_iterator(journals.dir))
        if (entry.path().filename().string().find("_Silent") != std::string::npos)
            files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    std::vector<JournalledTry> const tries = journalled_tries(journals.texts(files[0]));
    // Between two tries of one poll exchange, one write try at most.
    int polls_begun = 0;
    size_t last_poll = 0;
    bool after_third_cycle = false;
    for (size_t i = 0; i < tries.size(); ++i) {
        JournalledTry const& t = tries[i];
        if (t.command == kVersion) {
            if (t.index > 0) {
                EXPECT_LE(i - last_poll, 2u) << "poll try " << i;
            }
            last_poll = i;
            if (t.index == 0)
                after_third_cycle = ++polls_begun >= 3;
        } else if (t.command == kSetOut && after_third_cycle) {
            EXPECT_EQ(t.index, 0) << "write try " << i;  // one try per write
        }
    }
    EXPECT_GE(polls_begun, 3);
}

INSTANTIATE_TEST_SUITE_P(Lines, SilentControllerWrites, ::testing::Values(Bus::Tcp, Bus::Serial),
                         [](auto const& info) {
                             return std::string(info.param == Bus::Tcp ? "Tcp" : "SerialPty");
                         });

// The processor time this process has taken so far, its threads together.
Clock::duration processor_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const of = [](timeval const& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return std::chrono::duration_cast<Clock::duration>(of(usage.ru_utime) + of(usage.ru_stime));
}

// A serial line whose device goes away (the far end of its pty closed, as an unplugged adapter
// leaves it) waits asleep: its controller reads Bad as for a silence and the channel's threads
// take next to no processor time. A new device at the same path (a new pty behind the link, as
// an adapter plugged back in gets) brings the controller back Good without a restart.
TEST(SerialLineGone, WaitsAsleepAndTakesItsDeviceUpAgain) {
    TempDir dir;
    std::string const path = dir.file("bus");
    std::vector<std::string> const args{"--pty", "--link", path, "--device", "1:ZGK"};
    auto sim = std::make_unique<SimProcess>(args);
    sim->pty();
    OpcUAServer root;
    Channel* channel = add_channel(root, "Bus", Channel::Serial, path);
    channel->set_update_period(100);
    Polled const polled = add_zgk(*channel, "Plant", "");
    polled.device->set_address(1);
    polled.device->set_error_try_count(3);
    ASSERT_TRUE(channel->Start());
    EXPECT_TRUE(eventually([&] { return status_of(*polled.device, polled.tag).isGood(); }, 30s));

    sim.reset();  // the far end hangs up
    EXPECT_TRUE(eventually(
        [&] {
            return status_of(*polled.device, polled.tag) == opcua::status::BadCommunicationError;
        },
        60s));
    // A spinning thread takes most of a processor, even on a machine loaded twice over; one that
    // waits asleep takes a few milliseconds.
    constexpr std::chrono::milliseconds kWatched = 3s;
    auto const used_before = processor_time();
    std::this_thread::sleep_for(kWatched);  // the span measured, not a wait for a condition
    auto const used = processor_time() - used_before;
    EXPECT_LT(used, kWatched / 6)
        << std::chrono::duration_cast<std::chrono::milliseconds>(used).count()
        << " ms of processor time";
    EXPECT_EQ(status_of(*polled.device, polled.tag), opcua::status::BadCommunicationError);

    sim = std::make_unique<SimProcess>(args);  // a device again at the same path
    sim->pty();
    EXPECT_TRUE(eventually([&] { return status_of(*polled.device, polled.tag).isGood(); }, 60s));
    channel->Stop();
}

}  // namespace
}  // namespace ostrel
