// The start and stop sequences of the server object: success, every kind of failed start leaving
// nothing running, a stop after the server ended by itself, and repeated start and stop leaving
// no thread or descriptor behind, many Ethernet controllers included.

#include <gtest/gtest.h>

#include "controller_port.h"
#include "journal_scope.h"
#include "opcua/server.h"
#include "pty_pair.h"
#include "runtime/tcp_transmitter.h"
#include "server_object_fixture.h"
#include "sim_process.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using namespace std::chrono_literals;

class CancelAt : public ProgressIndicator {
public:
    explicit CancelAt(int slot) : slot_(slot) {}
    void setValue(int) override {}
    int value() const override { return 0; }
    void setRange(int, int) override {}
    bool wasCanceled() const override { return ++asked_ > slot_; }

private:
    int slot_;
    mutable int asked_ = 0;
};

// Controllers on Ethernet whose address refuses at once, so that polling runs without a peer.
class ServerObject : public ::testing::Test {
protected:
    ServerObject() {
        root.port_ = 0;
        net = add_channel(root, "Net", Channel::Ethernet);
        Device* device =
            add_device(*net, "Pump", Device::Type::ZGK, [](Tag const&) { return true; });
        device->set_ethernet_name("127.0.0.1");
    }
    bool any_channel_polling(OpcUAServer& server) {
        for (size_t c = 0; c < server.children_count(); ++c)
            if (static_cast<Channel*>(server.child(c))->is_polling())
                return true;
        return false;
    }

    RefusingControllerPort const nobody;  // before the tree, which stops its channels first
    OpcUAServer root;
    Channel* net = nullptr;
};

TEST_F(ServerObject, StartsOnceAndStops) {
    JournalScope journals;
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    EXPECT_TRUE(root.is_running());
    EXPECT_TRUE(net->is_polling());
    EXPECT_TRUE(Log::running_);
    auto const server = root.server_;
    EXPECT_TRUE(root.start(nullptr));
    EXPECT_EQ(root.server_, server) << "a start while running changes nothing";
    root.stop();
    EXPECT_FALSE(root.is_running());
    EXPECT_FALSE(net->is_polling());
    EXPECT_FALSE(Log::running_);
    EXPECT_FALSE(root.server_thread_.joinable());
    root.stop();
}

// The automatic search keeps a channel for an address where nothing answered: an Ethernet channel
// without controllers opens no link and starts beside the others.
TEST_F(ServerObject, AnEthernetChannelWithoutControllersStartsBesideTheOthers) {
    Channel* empty = add_channel(root, "Empty", Channel::Ethernet);
    ASSERT_TRUE(root.start(nullptr)) << root.last_error();
    EXPECT_TRUE(root.is_running());
    EXPECT_TRUE(net->is_polling());
    EXPECT_EQ(empty->tcp_link_count(), 0U);
    root.stop();
    EXPECT_FALSE(any_channel_polling(root));
}

// The OPC UA server ends by itself while the channels poll: a stop, or the next start, still
// finds and stops everything that start began.
TEST_F(ServerObject, ServerThatEndedByItselfLeavesNothingBehind) {
    JournalScope journals;
    for (bool restart : {false, true}) {
        ASSERT_TRUE(root.start(nullptr));
        root.server_->stop();
        ASSERT_TRUE(eventually([&] { return !root.server_->isRunning(); }));
        if (restart) {
            ASSERT_TRUE(root.start(nullptr)) << root.last_error();
            EXPECT_TRUE(net->is_polling());
        }
        root.stop();
        EXPECT_FALSE(net->is_polling()) << restart;
        EXPECT_FALSE(Log::running_) << restart;
        EXPECT_FALSE(root.server_thread_.joinable()) << restart;
    }
}

TEST_F(ServerObject, FailedStartsLeaveNothingRunning) {
    PtyPair line, spare;
    struct Case {
        char const* name;
        std::function<void(OpcUAServer&, OpcUAServer&)> prepare;  // (the server, a port holder)
        std::function<void(OpcUAServer&, OpcUAServer&)> mend;
        ProgressIndicator* progress;
        bool server_kept;  // a failed or cancelled build keeps the configured server
    };
    CancelAt cancel_first(0), cancel_third(2);
    std::vector<Case> const cases = {
        {"port taken",
         [](OpcUAServer& s, OpcUAServer& holder) {
             holder.port_ = 0;
             ASSERT_TRUE(holder.start(nullptr));
             s.port_ = holder.server_->getPort();
         },
         [](OpcUAServer& s, OpcUAServer& holder) {
             holder.stop();
             s.port_ = 0;
         },
         nullptr, false},
        {"serial port that cannot be opened",
         [&](OpcUAServer& s, OpcUAServer&) {
             add_channel(s, "Line", Channel::Serial, line.slave_path);
             add_channel(s, "Broken", Channel::Serial, "/dev/no-such-tty");
         },
         [&](OpcUAServer& s, OpcUAServer&) {
             static_cast<Channel*>(s.child(2))->set_link_name(spare.slave_path);
         },
         nullptr, false},
        {"cancel at the first slot", {}, {}, &cancel_first, true},
        {"cancel at the third slot", {}, {}, &cancel_third, true},
    };
    for (Case const& c : cases) {
        JournalScope journals;
        OpcUAServer server, holder;
        server.port_ = 0;
        Device* device = add_device(*add_channel(server, "Net", Channel::Ethernet), "Pump",
                                    Device::Type::ZGK, [](Tag const&) { return true; });
        device->set_ethernet_name("127.0.0.1");
        if (c.prepare)
            c.prepare(server, holder);
        EXPECT_FALSE(server.start(c.progress)) << c.name;
        EXPECT_FALSE(server.last_error().empty()) << c.name;
        EXPECT_FALSE(server.is_running()) << c.name;
        EXPECT_EQ(static_cast<bool>(server.server_), c.server_kept) << c.name;
        EXPECT_FALSE(any_channel_polling(server)) << c.name;
        EXPECT_FALSE(Log::running_) << c.name;
        EXPECT_FALSE(server.server_thread_.joinable()) << c.name;
        if (c.mend) {
            c.mend(server, holder);
            EXPECT_TRUE(server.start(nullptr)) << c.name << ": " << server.last_error();
            for (size_t i = 0; i < server.children_count(); ++i)
                EXPECT_TRUE(static_cast<Channel*>(server.child(i))->is_polling()) << c.name << i;
            server.stop();
        }
    }
}

TEST_F(ServerObject, RepeatedStartAndStopLeaveNoThreadOrDescriptor) {
    JournalScope journals;
    // A serial line that answers, so that a stop never waits for a poll's time-outs.
    SimProcess sim({"--pty"});
    Channel* serial = add_channel(root, "Line", Channel::Serial, sim.pty());
    add_device(*serial, "Boiler", Device::Type::ZGK, [](Tag const&) {
        return true;
    })->set_logging_enabled(true);
    // A first round starts what lives for the whole process (the trace printer, for one).
    ASSERT_TRUE(root.start(nullptr));
    root.stop();
    size_t const threads = thread_count();
    size_t const descriptors = open_descriptors();
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(root.start(nullptr)) << round << ": " << root.last_error();
        EXPECT_GT(thread_count(), threads);
        root.stop();
    }
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count();
    EXPECT_EQ(open_descriptors(), descriptors);
}

// A stop of several Ethernet channels of many controllers closes every connection and ends every
// thread for real, not at the process's exit (the configurator starts the server again in the
// same process), and the next start connects every controller again.
TEST(ServerObjectStop, ManyEthernetControllersAreReleasedAndConnectAgain) {
    SimProcess sim({"--tcp", "127.0.0.1:0"});
    ControllerPort const controllers(sim.port());
    size_t const kChannels = 4;
    size_t const kPerChannel = 50;
    OpcUAServer root;
    root.port_ = 0;
    for (size_t c = 0; c < kChannels; ++c) {
        Channel* channel = add_channel(root, "Net" + std::to_string(c), Channel::Ethernet);
        channel->set_update_period(1000);  // every link connects in the first cycle
        for (size_t d = 0; d < kPerChannel; ++d)
            add_device(*channel, "C" + std::to_string(d), Device::Type::ZGK)
                ->set_ethernet_name("127.0.0.1");
    }
    auto const lines = [&](char const* prefix) { return sim.wait_count(prefix, 0, 0ms); };
    // The first round also starts what lives for the whole process.
    size_t threads = 0;
    size_t descriptors = 0;
    for (int round = 0; round < 2; ++round) {
        size_t const expected = lines("connected") + kChannels * kPerChannel;
        ASSERT_TRUE(root.start(nullptr)) << round << ": " << root.last_error();
        ASSERT_GE(sim.wait_count("connected", expected, 20s), expected) << round;
        root.stop();
        EXPECT_TRUE(eventually([&] { return lines("disconnected") == lines("connected"); }))
            << round << ": " << lines("disconnected") << " of " << lines("connected");
        if (round == 0) {
            threads = thread_count();
            descriptors = open_descriptors();
        }
    }
    EXPECT_TRUE(eventually([&] { return thread_count() == threads; })) << thread_count();
    EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace ostrel
