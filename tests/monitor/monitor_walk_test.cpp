// The monitor's walk and its client thread against a plain server of our stack, whose tree has
// the shapes the walk must survive: nodes with more children than one Browse answer carries, more
// of them among siblings than the server keeps continuation points, a variable below a variable
// and a node reachable along two paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "monitor/opcuaclient.h"
#include "monitor/recursivenodemonitor.h"
#include "opcua/client.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/services/nodemanagement.h"
#include "server_object_fixture.h"

namespace {

using opcua::NodeId;

class MonitorWalk : public testing::Test {
protected:
    void SetUp() override {
        NodeId const objects(0, 85U);
        add_object(objects, "R");
        for (int f = 0; f < 40; ++f) {
            std::string const folder = "R.F" + std::to_string(f);
            add_object(NodeId(1, "R"), folder);
            for (int v = 0; v < 12; ++v)
                add_variable(NodeId(1, folder), folder + ".V" + std::to_string(v));
        }
        add_object(NodeId(1, "R"), "R.Big");
        for (int v = 0; v < 1200; ++v)
            add_variable(NodeId(1, "R.Big"), "R.Big.V" + std::to_string(v));
        add_variable(NodeId(1, "R"), "R.Var");
        add_variable(NodeId(1, "R.Var"), "R.Var.Sub");
        // F0 also holds F1's first variable.
        opcua::services::addReference(server_, NodeId(1, "R.F0"), NodeId(1, "R.F1.V0"),
                                      NodeId(0, 47U));
        add_object(objects, "Empty");

        thread_ = std::thread([this] {
            try {
                server_.run();
            } catch (opcua::BadStatus const&) {
            }
        });
        ASSERT_TRUE(eventually([this] { return server_.isRunning(); }));
        url_ = "opc.tcp://127.0.0.1:" + std::to_string(server_.getPort());
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
    }

    void add_object(NodeId const& parent, std::string const& id) {
        opcua::services::addObject(server_, parent, NodeId(1, id), id);
    }
    void add_variable(NodeId const& parent, std::string const& id) {
        opcua::VariableAttributes attributes;
        attributes.setValue(opcua::Variant::fromScalar<int32_t>(static_cast<int32_t>(id.size())));
        attributes.setDataType(NodeId(0, 6U));
        opcua::services::addVariable(server_, parent, NodeId(1, id), id, attributes);
    }

    static opcua::ServerConfig small_answers() {
        opcua::ServerConfig config(0);
        config.limits().maxReferencesPerBrowseNode = 10;
        config.limits().maxBrowseContinuationPoints = 2;
        return config;
    }

    opcua::Server server_{small_answers()};
    std::thread thread_;
    std::string url_;
};

}  // namespace

TEST_F(MonitorWalk, EveryVariableAtEveryDepthGetsOneItem) {
    struct Case {
        char const* root;
        size_t items;
        bool subscribed;
    } const cases[] = {
        {"R", 40 * 12 + 1200 + 2, true},
        {"R.Var", 2, true},  // a variable as the root: it, then what is below it
        {"R.F0", 13, true},  // its own twelve and F1's first
        {"Empty", 0, true},
        {"Unknown", 0, true},
        {"R", 0, false},  // no subscription: nothing to create items in
    };
    for (auto const& c : cases) {
        opcua::Client client;
        client.connect(url_);
        ostrel::RecursiveNodeMonitor monitor(client);
        if (c.subscribed)
            monitor.subscription_ =
                std::make_shared<opcua::Subscription<opcua::Client>>(client.createSubscription());
        monitor.browseAndMonitorRecursive(NodeId(1, c.root));
        EXPECT_EQ(monitor.monitoredNodes_.size(), c.items) << c.root;
        if (c.subscribed) {
            EXPECT_EQ(monitor.subscription_->getMonitoredItems().size(), c.items)
                << c.root << ": one item per node, also for the node reached twice";
        }
        for (NodeId const& node : monitor.monitoredNodes_)
            EXPECT_NE(node.getIdentifierAs<std::string>().find(".V"), std::string::npos)
                << node.toString();
    }
}

TEST_F(MonitorWalk, TheClientThreadDeliversEveryChangeAndEndsWithTheConnection) {
    std::mutex mutex;
    std::map<std::string, int> seen;
    {
        ostrel::OpcUAClient client;
        client.monitor_->onDataChange_ = [&](NodeId const& id, opcua::DataValue const& value) {
            std::lock_guard<std::mutex> lock(mutex);
            seen[id.getIdentifierAs<std::string>()] = value.getValue().getScalar<int32_t>();
        };
        client.connect_to_server(url_, NodeId(1, "R.Var"));
        EXPECT_TRUE(client.is_monitoring());
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seen.size() == 2;
        }));
        // The server goes: the loop ends by itself, and the object still goes cleanly (its
        // thread is joined although the client no longer runs).
        server_.stop();
        EXPECT_TRUE(eventually([&] { return !client.is_monitoring(); }));
        EXPECT_TRUE(client.start_failed_);
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen, (std::map<std::string, int>{{"R.Var", 5}, {"R.Var.Sub", 9}}));
}
