// MonitoredItem service set (IEC 62541-4 clause 5.12): data changes of attributes.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <cmath>
#include <memory>

#include "opcua/address_space_attributes.h"
#include "opcua/server_channel.h"
#include "opcua/server_connection.h"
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
    monitored->sample(context.server.space, context.server.nowMs());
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

/// Serves the items [begin, end) of a call into its response's results.
template <typename Request, typename Response>
using ServeItems = void (*)(ServiceContext& context, detail::Subscription& sub, const Request& request,
                            Response& response, std::size_t begin, std::size_t end);

// A call on more items than a slice takes: served a slice at a time, each in a turn of the loop
// of its own, so that other clients' requests are served in between; the answer, its results
// in the order of the items, leaves with the last slice. Its connection reads no further
// request meanwhile, so that it holds one such call at most.
template <typename Request, typename Response>
struct SlicedCall : std::enable_shared_from_this<SlicedCall<Request, Response>> {
    Server::Impl* server = nullptr;
    NodeId sessionToken;
    const Session* session = nullptr;
    const ServerChannel* channel = nullptr;
    std::weak_ptr<ServerConnection> connection;
    std::function<void(const void*, const TypeDescriptor&)> reply;
    uint32_t subscriptionId = 0;
    Request request;  // a copy: the message it came in is gone after the first slice
    Response response;
    std::size_t next = 0;
    std::size_t count = 0;
    ServeItems<Request, Response> serve = nullptr;

    void postNext() {
        boost::asio::post(server->io, [self = this->shared_from_this()] { self->serveNext(); });
    }

    void serveNext() {
        // A session closed, or gone from the channel the call came on, has no one to answer.
        auto it = server->sessions.find(sessionToken);
        if (it == server->sessions.end() || it->second.get() != session || session->channel != channel) return done();
        detail::Subscription* sub = it->second->subscription(subscriptionId);
        if (!sub) {
            // Deleted (or transferred) meanwhile: its items went with it.
            response = Response();
            response.responseHeader.serviceResult = status::BadSubscriptionIdInvalid;
            reply(&response, typeOf<Response>());
            return done();
        }
        ServiceContext context(*server, nullptr);
        context.session = it->second.get();
        const std::size_t end = std::min(count, next + server->config.limits().monitoredItemsPerSlice);
        serve(context, *sub, request, response, next, end);
        next = end;
        if (next < count) return postNext();
        reply(&response, typeOf<Response>());
        done();
    }

    void done() {
        if (auto held = connection.lock()) held->letRequestsGo();
    }
};

/// Serves a call on `count` items: at once when they fit one slice, else in slices (the call
/// deferred).
template <typename Request, typename Response>
void serveItems(ServiceContext& context, detail::Subscription& sub, const Request& request, Response& response,
                std::size_t count, ServeItems<Request, Response> serve) {
    const std::size_t slice = std::max<std::size_t>(1, context.server.config.limits().monitoredItemsPerSlice);
    if (count <= slice || !context.channel || !context.reply) return serve(context, sub, request, response, 0, count);
    auto call = std::make_shared<SlicedCall<Request, Response>>();
    call->server = &context.server;
    call->sessionToken = context.session->authenticationToken();
    call->session = context.session;
    call->channel = context.channel;
    call->connection = context.channel->connection().weak_from_this();
    call->reply = context.reply;
    call->subscriptionId = sub.id();
    call->request = request;
    call->count = count;
    call->serve = serve;
    call->response.results.reserve(count);
    serve(context, sub, call->request, call->response, 0, slice);
    call->next = slice;
    context.channel->connection().holdRequests();
    context.deferred = true;
    call->postNext();
}

void createSlice(ServiceContext& context, detail::Subscription& sub, const CreateMonitoredItemsRequest& request,
                 CreateMonitoredItemsResponse& response, std::size_t begin, std::size_t end) {
    std::size_t room = itemRoom(context, sub, end - begin);
    for (std::size_t i = begin; i < end; ++i)
        response.results.push_back(createOne(context, sub, request.timestampsToReturn, request.itemsToCreate[i], room));
}

void modifySlice(ServiceContext& context, detail::Subscription& sub, const ModifyMonitoredItemsRequest& request,
                 ModifyMonitoredItemsResponse& response, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const MonitoredItemModifyRequest& change = request.itemsToModify[i];
        MonitoredItemModifyResult result;
        detail::MonitoredItem* item = sub.item(change.monitoredItemId);
        // Nodes stay in the store as long as the server: an item's node is always there.
        const NodeBase* node = item ? context.server.space.find(item->item().nodeId) : nullptr;
        Revised revised{};
        if (!item || !node) {
            result.statusCode = status::BadMonitoredItemIdInvalid;
        } else {
            result.statusCode = reviseParameters(context.server, sub, *node, item->item().attributeId,
                                                 change.requestedParameters, revised);
        }
        if (result.statusCode.isGood()) {
            item->setParameters(revised.samplingInterval, revised.queueSize, change.requestedParameters.discardOldest,
                                revised.criteria, request.timestampsToReturn);
            sub.itemChanged(*item);
            result.revisedSamplingInterval = revised.samplingInterval;
            result.revisedQueueSize = revised.queueSize;
        }
        response.results.push_back(std::move(result));
    }
}

void deleteSlice(ServiceContext& context, detail::Subscription& sub, const DeleteMonitoredItemsRequest& request,
                 DeleteMonitoredItemsResponse& response, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
        response.results.push_back(sub.items().erase(request.monitoredItemIds[i]) ? status::Good
                                                                                  : status::BadMonitoredItemIdInvalid);
    // What many items took goes back to the system, not only to the allocator.
    if (end == request.monitoredItemIds.size() && end >= Server::Impl::kReleaseAfterItems)
        context.server.releaseMemorySoon();
}

void setModeSlice(ServiceContext&, detail::Subscription& sub, const SetMonitoringModeRequest& request,
                  SetMonitoringModeResponse& response, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        detail::MonitoredItem* item = sub.item(request.monitoredItemIds[i]);
        if (item) {
            item->setMode(request.monitoringMode);
            sub.itemChanged(*item);
        }
        response.results.push_back(item ? status::Good : status::BadMonitoredItemIdInvalid);
    }
}

}  // namespace

void createMonitoredItems(ServiceContext& context, const CreateMonitoredItemsRequest& request,
                          CreateMonitoredItemsResponse& response) {
    const std::size_t count = request.itemsToCreate.size();
    detail::Subscription* sub = subscriptionFor(context, request.subscriptionId, count, response);
    if (!sub) return;
    if (!validTimestamps(request.timestampsToReturn)) {
        response.responseHeader.serviceResult = status::BadTimestampsToReturnInvalid;
        return;
    }
    response.results.reserve(count);
    serveItems(context, *sub, request, response, count, &createSlice);
}

void modifyMonitoredItems(ServiceContext& context, const ModifyMonitoredItemsRequest& request,
                          ModifyMonitoredItemsResponse& response) {
    const std::size_t count = request.itemsToModify.size();
    detail::Subscription* sub = subscriptionFor(context, request.subscriptionId, count, response);
    if (!sub) return;
    if (!validTimestamps(request.timestampsToReturn)) {
        response.responseHeader.serviceResult = status::BadTimestampsToReturnInvalid;
        return;
    }
    serveItems(context, *sub, request, response, count, &modifySlice);
}

void deleteMonitoredItems(ServiceContext& context, const DeleteMonitoredItemsRequest& request,
                          DeleteMonitoredItemsResponse& response) {
    const std::size_t count = request.monitoredItemIds.size();
    detail::Subscription* sub = subscriptionFor(context, request.subscriptionId, count, response);
    if (!sub) return;
    serveItems(context, *sub, request, response, count, &deleteSlice);
}

void setMonitoringMode(ServiceContext& context, const SetMonitoringModeRequest& request,
                       SetMonitoringModeResponse& response) {
    const std::size_t count = request.monitoredItemIds.size();
    detail::Subscription* sub = subscriptionFor(context, request.subscriptionId, count, response);
    if (!sub) return;
    if (!validMode(request.monitoringMode)) {
        response.responseHeader.serviceResult = status::BadMonitoringModeInvalid;
        return;
    }
    serveItems(context, *sub, request, response, count, &setModeSlice);
}

}  // namespace opcua::services
