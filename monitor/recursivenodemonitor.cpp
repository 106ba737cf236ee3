/*
 * Walks a server's address space level by level, starting from one node. For each group of
 * siblings it reads the node classes in batched Read requests and the hierarchical children in
 * batched Browse requests, then recurses into each node's children in order. Every variable it
 * meets is queued in pendingItems_, which is flushed in groups of up to kBatch. Each flush creates
 * data-change monitored items on subscription_ and then modifies them to their final sampling and
 * queue settings. Only nodes whose creation and modification both succeeded go into
 * monitoredNodes_, and these are never queued again. deliver turns each notification back into a
 * node id for onDataChange_.
 */
#include "monitor/recursivenodemonitor.h"

#include <algorithm>

#include "opcua/client_services.h"
#include "opcua/enums.h"
#include "opcua/exception.h"
#include "opcua/requests.h"
#include "opcua/statuscodes.h"
#include "opcua/structures.h"

namespace ostrel {

namespace {

using opcua::NodeId;

// These are the attribute ids used by the Read and monitored-item requests; kVariableClass is
// compared with the NodeClass value read back.
constexpr uint32_t kNodeClassAttribute = 2;
constexpr uint32_t kValueAttribute = 13;
constexpr int32_t kVariableClass = 2;
// Marks a node whose NodeClass could not be read; walk neither monitors nor browses such a node.
constexpr int kUnreadable = -1;
// Nodes per Read and Browse request, items per CreateMonitoredItems and ModifyMonitoredItems.
constexpr std::size_t kBatch = 1000;
// The server's tree below a controller is a few levels deep; a cycle of references must not
// walk for ever.
constexpr int kMaxDepth = 64;

// The NodeClass attribute of each node, kUnreadable where the read failed.
std::vector<int> read_node_classes(opcua::Client& client, std::vector<NodeId> const& nodes) {
    // Every entry starts unreadable. So a batch whose request throws, fails, or returns the wrong
    // count leaves all of its nodes at kUnreadable.
    std::vector<int> classes(nodes.size(), kUnreadable);
    for (std::size_t first = 0; first < nodes.size(); first += kBatch) {
        // Example: 2500 nodes give batches of 1000, 1000 and 500.
        std::size_t const n = std::min(kBatch, nodes.size() - first);
        opcua::ReadRequest request;
        // A maxAge of 0 asks the server for a current value instead of a cached one.
        request.maxAge = 0;
        request.timestampsToReturn = opcua::TimestampsToReturn::Neither;
        for (std::size_t i = 0; i < n; ++i)
            request.nodesToRead.push_back(
                opcua::ReadValueId{nodes[first + i], kNodeClassAttribute, {}, {}});
        try {
            opcua::ReadResponse const response = opcua::services::read(client, request);
            // With a mismatched count the results could not be paired with their nodes, so the
            // whole batch is skipped.
            if (response.responseHeader.serviceResult.isBad() || response.results.size() != n)
                continue;
            for (std::size_t i = 0; i < n; ++i) {
                opcua::DataValue const& value = response.results[i];
                // Only a good scalar Int32 is taken as the class; any other result keeps the node
                // unreadable.
                if (value.getStatus().isGood() && value.getValue().isScalar() &&
                    value.getValue().isType<int32_t>())
                    classes[first + i] = value.getValue().getScalar<int32_t>();
            }
        } catch (opcua::BadStatus const&) {  // these nodes stay unreadable
        }
    }
    return classes;
}

opcua::BrowseDescription child_browse(NodeId const& node) {
    opcua::BrowseDescription d;
    d.nodeId = node;
    d.browseDirection = opcua::BrowseDirection::Forward;
    d.referenceTypeId = NodeId(0, 33U);  // HierarchicalReferences
    d.includeSubtypes = true;
    // A nodeClassMask of 0 returns children of every class; walk reads their classes afterwards.
    d.nodeClassMask = 0;
    d.resultMask = 0x3C;  // node class, browse name, display name, type definition
    return d;
}

struct Children {
    bool ok = false;
    std::vector<NodeId> nodes;
};

// Appends the targets on this server; true when the result asks for more by a continuation
// point that brought progress.
bool take_references(opcua::BrowseResult& result, Children& out) {
    // ok reflects the latest page only, so a bad continuation page marks the whole node as failed,
    // even though earlier pages were already appended.
    out.ok = result.statusCode.isGood();
    if (!out.ok)
        return false;
    // References to other servers are dropped: only local node ids are walked.
    for (auto const& reference : result.references)
        if (reference.nodeId.isLocal())
            out.nodes.push_back(reference.nodeId.getNodeId());
    // A server that hands out continuation points without references would keep us forever.
    if (!result.continuationPoint.empty() && result.references.empty()) {
        out.ok = false;
        return false;
    }
    // True only for a good page that still holds a continuation point; browse_rest then follows
    // it.
    return !result.continuationPoint.empty();
}

// The children of one node along hierarchical references, following its continuation point.
void browse_rest(opcua::Client& client, opcua::ByteString point, Children& out) {
    for (;;) {
        opcua::BrowseNextRequest next;
        // Points are not released, because the next page is still wanted.
        next.releaseContinuationPoints = false;
        next.continuationPoints.push_back(std::move(point));
        opcua::BrowseNextResponse response = opcua::services::browseNext(client, next);
        if (response.responseHeader.serviceResult.isBad() || response.results.size() != 1) {
            out.ok = false;
            return;
        }
        // Stops at the last page, or at a failed or empty one; take_references has already set ok
        // for each case.
        if (!take_references(response.results[0], out))
            return;
        // This page's point replaces the one just used, for the following request.
        point = std::move(response.results[0].continuationPoint);
    }
}

std::vector<Children> browse_children(opcua::Client& client, std::vector<NodeId> const& nodes) {
    // Entries start with ok false, so the nodes of a failed batch count as having no children to
    // walk.
    std::vector<Children> children(nodes.size());
    for (std::size_t first = 0; first < nodes.size(); first += kBatch) {
        std::size_t const n = std::min(kBatch, nodes.size() - first);
        opcua::BrowseRequest request;
        // A value of 0 lets the server choose how many references it returns per node; the rest
        // come through continuation points.
        request.requestedMaxReferencesPerNode = 0;
        for (std::size_t i = 0; i < n; ++i)
            request.nodesToBrowse.push_back(child_browse(nodes[first + i]));
        try {
            opcua::BrowseResponse response = opcua::services::browse(client, request);
            if (response.responseHeader.serviceResult.isBad() || response.results.size() != n)
                continue;
            for (std::size_t i = 0; i < n; ++i) {
                Children& out = children[first + i];
                opcua::BrowseResult& result = response.results[i];
                try {
                    // The server keeps few continuation points per session: a node that found
                    // none left is browsed again on its own.
                    if (result.statusCode == opcua::status::BadNoContinuationPoints)
                        result = opcua::services::browseAll(client, child_browse(nodes[first + i]));
                    if (take_references(result, out))
                        browse_rest(client, std::move(result.continuationPoint), out);
                } catch (opcua::BadStatus const&) {
                    // A failure while following one node's pages marks only that node.
                    out.ok = false;
                }
            }
        } catch (opcua::BadStatus const&) {  // these nodes are skipped
        }
    }
    return children;
}

// Items are created sampling at 250 ms with a queue of 1; flushItems then changes each created
// item to the settings of item_modification.
opcua::MonitoredItemCreateRequest item_request(NodeId const& node) {
    opcua::MonitoredItemCreateRequest item;
    item.itemToMonitor = opcua::ReadValueId{node, kValueAttribute, {}, {}};
    item.monitoringMode = opcua::MonitoringMode::Reporting;
    item.requestedParameters.clientHandle = 0;  // the client stack sets its own
    item.requestedParameters.samplingInterval = 250.0;
    item.requestedParameters.queueSize = 1;
    item.requestedParameters.discardOldest = true;
    return item;
}

opcua::MonitoredItemModifyRequest item_modification(uint32_t monitoredItemId) {
    opcua::MonitoredItemModifyRequest item;
    item.monitoredItemId = monitoredItemId;
    item.requestedParameters.clientHandle = 0;
    item.requestedParameters.samplingInterval = 150.0;
    item.requestedParameters.queueSize = 10;
    item.requestedParameters.discardOldest = true;
    return item;
}

}  // namespace

RecursiveNodeMonitor::RecursiveNodeMonitor(opcua::Client& client) : client_(&client) {}

void RecursiveNodeMonitor::browseAndMonitorRecursive(NodeId const& node) {
    // Fewer than kBatch items may still be pending after the walk, and this last flush creates
    // them.
    walk({node}, 0);
    flushItems();
}

void RecursiveNodeMonitor::walk(std::vector<NodeId> const& nodes, int depth) {
    // Checked at each level, so stop ends the walk before the next group of siblings is read.
    if (stopping_)
        return;
    std::vector<int> const classes = read_node_classes(*client_, nodes);
    std::vector<NodeId> readable;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (classes[i] != kUnreadable)
            readable.push_back(nodes[i]);
    // Only readable nodes are browsed, so children holds one entry per readable node, in the same
    // order.
    std::vector<Children> const children = browse_children(*client_, readable);
    // k advances only past readable nodes, which keeps it aligned with children.
    std::size_t k = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (classes[i] == kUnreadable)
            continue;
        // A variable is queued and still browsed, so a variable's own child nodes get monitored
        // too.
        if (classes[i] == kVariableClass)
            queueItem(nodes[i]);
        Children const& below = children[k++];
        // Children of a level at depth kMaxDepth are not walked, so a reference cycle ends after
        // 64 nested calls.
        if (below.ok && !below.nodes.empty() && depth < kMaxDepth)
            walk(below.nodes, depth + 1);
    }
}

void RecursiveNodeMonitor::queueItem(NodeId const& node) {
    // A node already monitored or already queued is skipped, so a node reached along two paths
    // gets one item. The pending search is linear, over at most kBatch entries.
    if (monitoredNodes_.count(node) ||
        std::find(pendingItems_.begin(), pendingItems_.end(), node) != pendingItems_.end())
        return;
    pendingItems_.push_back(node);
    // Flushing during the walk keeps each create request within kBatch items.
    if (pendingItems_.size() >= kBatch)
        flushItems();
}

void RecursiveNodeMonitor::flushItems() {
    std::vector<NodeId> nodes;
    // Swapping empties the queue first, so nodes dropped by an early return or a failure are not
    // tried again.
    nodes.swap(pendingItems_);
    // With no subscription, or once stopping, the queued nodes are discarded.
    if (nodes.empty() || !subscription_ || stopping_)
        return;
    uint32_t const subscriptionId = subscription_->subscriptionId();
    std::vector<opcua::MonitoredItemCreateRequest> items;
    items.reserve(nodes.size());
    for (NodeId const& node : nodes)
        items.push_back(item_request(node));
    try {
        std::vector<opcua::MonitoredItemCreateResult> const created =
            opcua::services::createMonitoredItemsDataChange(
                *client_, subscriptionId, opcua::TimestampsToReturn::Both, items,
                [this](uint32_t sub, uint32_t item, opcua::DataValue const& value) {
                    deliver(sub, item, value);
                });
        opcua::ModifyMonitoredItemsRequest modify;
        modify.subscriptionId = subscriptionId;
        modify.timestampsToReturn = opcua::TimestampsToReturn::Both;
        // Pointers into nodes pair each modify result with its node; nodes outlives them within
        // this call.
        std::vector<NodeId const*> modified;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Items the server refused to create are left out of the modification and are never
            // recorded.
            if (created[i].statusCode.isBad())
                continue;
            modify.itemsToModify.push_back(item_modification(created[i].monitoredItemId));
            modified.push_back(&nodes[i]);
        }
        if (modified.empty())
            return;
        opcua::ModifyMonitoredItemsResponse const response =
            opcua::services::modifyMonitoredItems(*client_, modify);
        // When the call fails or returns a different count, no node of this batch is recorded.
        if (response.responseHeader.serviceResult.isBad() ||
            response.results.size() != modified.size())
            return;
        // Only items that were both created and modified are recorded, so later queueItem calls
        // skip them.
        for (std::size_t i = 0; i < modified.size(); ++i)
            if (response.results[i].statusCode.isGood())
                monitoredNodes_.insert(*modified[i]);
    } catch (opcua::BadStatus const&) {  // these nodes stay unrecorded
    }
}

void RecursiveNodeMonitor::deliver(uint32_t subscriptionId, uint32_t monitoredItemId,
                                   opcua::DataValue const& value) {
    // Runs inside the client's loop: nothing may leave it.
    try {
        // The node id is looked up from the subscription and item ids on every notification; a
        // failure in the lookup drops that notification.
        NodeId const node =
            opcua::MonitoredItem<opcua::Client>(*client_, subscriptionId, monitoredItemId).nodeId();
        if (onDataChange_)
            onDataChange_(node, value);
    } catch (...) {
    }
}

}  // namespace ostrel
