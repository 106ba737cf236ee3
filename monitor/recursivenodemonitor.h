#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "opcua/client.h"
#include "opcua/client_subscription.h"
#include "opcua/datavalue.h"
#include "opcua/nodeid.h"

namespace ostrel {

// Walks the address space below one node of the program's own server and puts a data-change
// monitored item on the Value attribute of every variable it meets; each change goes, with the
// variable's node id, to one callback. The walk and the item set-up run on the calling thread,
// before the client's loop runs on a thread of its own.
class RecursiveNodeMonitor {
public:
    explicit RecursiveNodeMonitor(opcua::Client& client);

    // Monitors `node` if it is a variable, then every node below it, depth first. Failures of
    // the stack end only the node they concern.
    void browseAndMonitorRecursive(opcua::NodeId const& node);
    // Ends a walk on its way at its next step; callable from any thread.
    void stop() { stopping_ = true; }

    opcua::Client* client_;
    std::function<void(opcua::NodeId const&, opcua::DataValue const&)> onDataChange_;
    // Called, from the thread that processes the client's traffic, when the connection is lost.
    std::function<void()> onDisconnected_;
    std::shared_ptr<opcua::Subscription<opcua::Client>> subscription_;
    std::unordered_set<opcua::NodeId> monitoredNodes_;

private:
    // Sibling nodes are read and browsed together, and the items are created in batches, so that
    // a controller with thousands of tags costs a few hundred round trips instead of tens of
    // thousands; the order of the walk and of the items stays depth first.
    void walk(std::vector<opcua::NodeId> const& nodes, int depth);
    void queueItem(opcua::NodeId const& node);
    void flushItems();
    void deliver(uint32_t subscriptionId, uint32_t monitoredItemId, opcua::DataValue const& value);

    std::vector<opcua::NodeId> pendingItems_;
    std::atomic<bool> stopping_{false};
};

}  // namespace ostrel
