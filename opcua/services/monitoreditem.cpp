// MonitoredItem service set (IEC 62541-4 clause 5.12): data changes of attributes.
#include <algorithm>
#include <cmath>

#include "opcua/address_space_attributes.h"
#include "opcua/services/service_context.h"

namespace opcua::services {

namespace {

struct Revised {
    double samplingInterval;
    uint32_t queueSize;
    detail::DataChangeCriteria criteria;
};

bool validTimestamps(TimestampsToReturn t) {
    return t == TimestampsToReturn::Source || t == TimestampsToReturn::Server || t == TimestampsToReturn::Both ||
           t == TimestampsToReturn::Neither;
}

bool validMode(MonitoringMode m) {
    return m == MonitoringMode::Disabled || m == MonitoringMode::Sampling || m == MonitoringMode::Reporting;
}

// Items sample at their own interval, between publishing cycles too, queueing the changes; a
// negative interval asks for the publishing interval (IEC 62541-4 clause 5.12.1.2).
StatusCode reviseParameters(const Server::Impl& server, const detail::Subscription& sub, const NodeBase& node,
                            uint32_t attributeId, const MonitoringParameters& p, Revised& out) {
    const auto& limits = server.config.limits();
    const double publishing = sub.settings().publishingInterval;
    double sampling = p.samplingInterval;
    if (!std::isfinite(sampling) || sampling < 0) sampling = publishing;
    // No faster than the node's source can bring a new value: a controller's tag carries its
    // channel's poll period as its MinimumSamplingInterval (IEC 62541-4 clause 5.12.1.2).
    if (node.nodeClass == NodeClass::Variable && attributeId == static_cast<uint32_t>(AttributeId::Value))
        sampling = std::max(sampling, static_cast<const VariableNode&>(node).minimumSamplingInterval);
    out.samplingInterval = std::max(sampling, limits.minSamplingIntervalMs);
    out.queueSize = std::clamp<uint32_t>(p.queueSize, 1, limits.maxQueueSize);
    return detail::acceptDataChangeFilter(server.space, node, attributeId, p.filter, out.criteria);
}

// False for an item on the EventNotifier attribute of a node that is no event notifier. Such an
// item monitors events, which only a node with its SubscribeToEvents bit set offers (IEC 62541-4
// clause 5.12.1.1); on any other node the attribute is none to monitor: BadAttributeIdInvalid, of
// the codes clause 5.12.2.4 gives the operation.
bool eventItemAllowed(const NodeBase& node, const ReadValueId& item) {
    if (item.attributeId != static_cast<uint32_t>(AttributeId::EventNotifier)) return true;
    uint8_t notifier = 0;
    if (node.nodeClass == NodeClass::Object) notifier = static_cast<const ObjectNode&>(node).eventNotifier;
    if (node.nodeClass == NodeClass::View) notifier = static_cast<const ViewNode&>(node).eventNotifier;
    return (notifier & 1U) != 0;  // SubscribeToEvents (IEC 62541-3 clause 8.59)
}

// Items the session, its address and the whole server may still take, for a call that asks for
// `wanted`: the tightest of the four limits. An address holds its share of the server's items at
// most, so that the sessions of one host cannot take them all; short of that share, or of the
// total, sessions whose client has gone give theirs up first (of that address, or of any).
std::size_t itemRoom(ServiceContext& context, const detail::Subscription& sub, std::size_t wanted) {
    Server::Impl& server = context.server;
    const auto& limits = server.config.limits();
    const PeerAddress& peer = context.session->peer;
    auto left = [](std::size_t limit, std::size_t used) { return used >= limit ? 0 : limit - used; };
    std::size_t room = std::min({wanted, left(limits.maxMonitoredItemsPerSubscription, sub.itemCount()),
                                 left(limits.maxMonitoredItemsPerSession, context.session->itemCount())});
    const std::size_t share = left(limits.peerShare(limits.maxMonitoredItems), server.monitoredItemCount(peer));
    room = std::min(room, share < room ? server.freeItemsOfDetachedSessions(room, peer) : share);
    const std::size_t all = left(limits.maxMonitoredItems, server.monitoredItemCount());
    return std::min(room, all < room ? server.freeItemsOfDetachedSessions(room) : all);
}

MonitoredItemCreateResult createOne(ServiceContext& context, detail::Subscription& sub, TimestampsToReturn timestamps,
                                    const MonitoredItemCreateRequest& request, std::size_t& room) {
    MonitoredItemCreateResult result;
    const ReadValueId& item = request.itemToMonitor;
    const NodeBase* node = context.server.space.find(item.nodeId);
    NumericRange range;
    Revised revised{};
    if (!node) {
        result.statusCode = status::BadNodeIdUnknown;
    } else if (!hasAttribute(node->nodeClass, item.attributeId) || !eventItemAllowed(*node, item)) {
        result.statusCode = status::BadAttributeIdInvalid;
    } else if (!item.indexRange.empty() && !NumericRange::tryParse(item.indexRange, range)) {
        result.statusCode = status::BadIndexRangeInvalid;
    } else if (!validMode(request.monitoringMode)) {
        result.statusCode = status::BadMonitoringModeInvalid;
    } else if (room == 0) {
        result.statusCode = status::BadTooManyMonitoredItems;
    } else {
        result.statusCode =
            reviseParameters(context.server, sub, *node, item.attributeId, request.requestedParameters, revised);
    }
    if (result.statusCode.isBad()) return result;
    --room;
    const uint32_t id = sub.newItemId(context.server.kernelRandom);
    auto monitored = std::make_unique<detail::MonitoredItem>(id, request, timestamps, std::move(range));
    monitored->countIn(&sub.queued());
    const auto& p = request.requestedParameters;
    monitored->setParameters(revised.samplingInterval, revised.queueSize, p.discardOldest, revised.criteria,
                             timestamps);
    // The first sample is the initial value the client gets with the next publish.
    monitored->sample(context.server.space, Server::Impl::nowMs());
    const detail::MonitoredItem& added = *sub.items().emplace(id, std::move(monitored)).first->second;
    sub.itemChanged(added);
    result.monitoredItemId = id;
    result.revisedSamplingInterval = revised.samplingInterval;
    result.revisedQueueSize = revised.queueSize;
    return result;
}

template <typename Response>
detail::Subscription* subscriptionFor(ServiceContext& context, uint32_t id, std::size_t count, Response& response) {
    detail::Subscription* sub = context.session->subscription(id);
    StatusCode fault = status::Good;
    if (!sub)
        fault = status::BadSubscriptionIdInvalid;
    else if (count == 0)
        fault = status::BadNothingToDo;
    else if (count > context.server.config.limits().maxMonitoredItemsPerCall)
        fault = status::BadTooManyOperations;
    response.responseHeader.serviceResult = fault;
    return fault.isGood() ? sub : nullptr;
}

}  // namespace

void createMonitoredItems(ServiceContext& context, const CreateMonitoredItemsRequest& request,
                          CreateMonitoredItemsResponse& response) {
    detail::Subscription* sub =
        subscriptionFor(context, request.subscriptionId, request.itemsToCreate.size(), response);
    if (!sub) return;
    if (!validTimestamps(request.timestampsToReturn)) {
        response.responseHeader.serviceResult = status::BadTimestampsToReturnInvalid;
        return;
    }
    response.results.reserve(request.itemsToCreate.size());
    std::size_t room = itemRoom(context, *sub, request.itemsToCreate.size());
    for (const auto& item : request.itemsToCreate)
        response.results.push_back(createOne(context, *sub, request.timestampsToReturn, item, room));
}

void modifyMonitoredItems(ServiceContext& context, const ModifyMonitoredItemsRequest& request,
                          ModifyMonitoredItemsResponse& response) {
    detail::Subscription* sub =
        subscriptionFor(context, request.subscriptionId, request.itemsToModify.size(), response);
    if (!sub) return;
    if (!validTimestamps(request.timestampsToReturn)) {
        response.responseHeader.serviceResult = status::BadTimestampsToReturnInvalid;
        return;
    }
    for (const auto& change : request.itemsToModify) {
        MonitoredItemModifyResult result;
        detail::MonitoredItem* item = sub->item(change.monitoredItemId);
        // Nodes stay in the store as long as the server: an item's node is always there.
        const NodeBase* node = item ? context.server.space.find(item->item().nodeId) : nullptr;
        Revised revised{};
        if (!item || !node) {
            result.statusCode = status::BadMonitoredItemIdInvalid;
        } else {
            result.statusCode = reviseParameters(context.server, *sub, *node, item->item().attributeId,
                                                 change.requestedParameters, revised);
        }
        if (result.statusCode.isGood()) {
            item->setParameters(revised.samplingInterval, revised.queueSize, change.requestedParameters.discardOldest,
                                revised.criteria, request.timestampsToReturn);
            sub->itemChanged(*item);
            result.revisedSamplingInterval = revised.samplingInterval;
            result.revisedQueueSize = revised.queueSize;
        }
        response.results.push_back(std::move(result));
    }
}

void deleteMonitoredItems(ServiceContext& context, const DeleteMonitoredItemsRequest& request,
                          DeleteMonitoredItemsResponse& response) {
    detail::Subscription* sub =
        subscriptionFor(context, request.subscriptionId, request.monitoredItemIds.size(), response);
    if (!sub) return;
    for (uint32_t id : request.monitoredItemIds)
        response.results.push_back(sub->items().erase(id) ? status::Good : status::BadMonitoredItemIdInvalid);
    // What many items took goes back to the system, not only to the allocator.
    if (request.monitoredItemIds.size() >= Server::Impl::kReleaseAfterItems) context.server.releaseMemorySoon();
}

void setMonitoringMode(ServiceContext& context, const SetMonitoringModeRequest& request,
                       SetMonitoringModeResponse& response) {
    detail::Subscription* sub =
        subscriptionFor(context, request.subscriptionId, request.monitoredItemIds.size(), response);
    if (!sub) return;
    if (!validMode(request.monitoringMode)) {
        response.responseHeader.serviceResult = status::BadMonitoringModeInvalid;
        return;
    }
    for (uint32_t id : request.monitoredItemIds) {
        detail::MonitoredItem* item = sub->item(id);
        if (item) {
            item->setMode(request.monitoringMode);
            sub->itemChanged(*item);
        }
        response.results.push_back(item ? status::Good : status::BadMonitoredItemIdInvalid);
    }
}

}  // namespace opcua::services
