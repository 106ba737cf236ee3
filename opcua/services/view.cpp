/*
 * Serves the View service set twice over. The first group takes the public Server and runs each
 * lookup inside withAddressSpace, for local callers: browse, child lookup and path translation,
 * with no continuation points. The second group holds the session handlers; they read server.space
 * directly and keep continuation points in the session's list. For each point, guard records what
 * the node's reference list looked like, and unchanged lets browseNext check it again later. page
 * fills one result from the point's position.
 */
#include "opcua/services/view.h"

#include <algorithm>
#include <cstdint>

#include "opcua/address_space_browse.h"
#include "opcua/server.h"

namespace opcua::services {

// Gathers every reference first, then truncates; maxReferences 0 keeps them all. Example: 25
// references with a limit of 10 gives the first 10, and the other 15 are dropped with no way to
// fetch them.
BrowseResult browse(Server& server, const BrowseDescription& description, uint32_t maxReferences) {
    BrowseResult result;
    server.withAddressSpace(
        [&](AddressSpace& space) { result.statusCode = browseReferences(space, description, result.references); });
    if (maxReferences != 0 && result.references.size() > maxReferences) result.references.resize(maxReferences);
    return result;
}

std::vector<ReferenceDescription> browseAll(Server& server, const BrowseDescription& description) {
    BrowseResult result = browse(server, description);
    // A bad browse status is thrown here instead of being returned with an empty list.
    result.statusCode.throwIfBad();
    return std::move(result.references);
}

NodeId findChild(Server& server, const NodeId& parent, std::string_view name) {
    NodeId child;
    server.withAddressSpace([&](AddressSpace& space) { child = space.findChild(parent, name); });
    return child;
}

BrowsePathResult translateBrowsePathToNodeIds(Server& server, const BrowsePath& path) {
    BrowsePathResult result;
    server.withAddressSpace([&](AddressSpace& space) { result = translateBrowsePath(space, path); });
    return result;
}

// Each name becomes one step over hierarchical references, subtypes included. An empty browsePath
// gives a path with no elements, which is then translated from origin alone.
BrowsePathResult browseSimplifiedBrowsePath(Server& server, const NodeId& origin,
                                            const std::vector<QualifiedName>& browsePath) {
    BrowsePath path;
    path.startingNode = origin;
    for (const auto& name : browsePath) {
        RelativePathElement element;
        element.referenceTypeId = NodeId(ua::ReferenceTypeId::HierarchicalReferences);
        element.includeSubtypes = true;
        element.targetName = name;
        path.relativePath.elements.push_back(std::move(element));
    }
    return translateBrowsePathToNodeIds(server, path);
}

BrowseResponse browse(Server& server, const BrowseRequest& request) {
    BrowseResponse response;
    response.responseHeader.requestHandle = request.requestHeader.requestHandle;
    // The loop below does nothing for an empty request. Unlike the session handler, this path sets
    // no limit on how many nodes one request may browse.
    if (request.nodesToBrowse.empty()) response.responseHeader.serviceResult = status::BadNothingToDo;
    for (const auto& description : request.nodesToBrowse)
        response.results.push_back(browse(server, description, request.requestedMaxReferencesPerNode));
    return response;
}

}  // namespace opcua::services

#include "opcua/services/service_context.h"
#include "opcua/ua/nodeids.h"

namespace opcua::services {

namespace {

// The node's reference list as a cursor sees it: a list that changed (or a node that was
// replaced) makes the cursor's position meaningless.
void guard(const AddressSpace& space, Session::ContinuationPoint& point) {
    // Records the node's pointer and its reference buffer's address and size, so that unchanged
    // can compare them later; a missing node is recorded as null with count 0.
    const NodeBase* node = space.find(point.description.nodeId);
    point.node = node;
    point.references = node ? node->references.data() : nullptr;
    point.referenceCount = node ? node->references.size() : 0;
}

bool unchanged(const AddressSpace& space, const Session::ContinuationPoint& point) {
    const NodeBase* node = space.find(point.description.nodeId);
    // The point is stale if the node is gone or replaced, if its reference buffer moved, or if its
    // size changed. Example: adding one reference without a reallocation still fails the size
    // check.
    return node && node == point.node && node->references.data() == point.references &&
           node->references.size() == point.referenceCount;
}

// Builds one page of at most `max` references from `point.position` on. True when references
// are left for a next page.
bool page(Server::Impl& server, Session::ContinuationPoint& point, BrowseResult& result) {
    // Uses the limit and the starting position stored in the point, so each call resumes where the
    // point stands.
    result.statusCode =
        browseReferencesFrom(server.space, point.description, point.position, point.maxReferences, result.references);
    if (result.statusCode.isBad()) return false;
    const NodeBase* node = server.space.find(point.description.nodeId);
    // More pages remain only while position is still below the node's current reference count; a
    // node that can no longer be found ends the browse.
    return node && point.position < node->references.size();
}

}  // namespace

void browse(ServiceContext& context, const BrowseRequest& request, BrowseResponse& response) {
    Server::Impl& server = context.server;
    const auto& limits = server.config.limits();
    // Only the default view (a null view id) is served; any other view refuses the whole request.
    if (!request.view.viewId.isNull()) {
        response.responseHeader.serviceResult = status::BadViewIdUnknown;
        return;
    }
    if (request.nodesToBrowse.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    if (request.nodesToBrowse.size() > limits.maxNodesPerRequest) {
        response.responseHeader.serviceResult = status::BadTooManyOperations;
        return;
    }
    uint32_t max = request.requestedMaxReferencesPerNode;
    // Example with a limit of 1000: a request of 0 or 5000 pages at 1000, and a request of 200
    // pages at 200.
    if (max == 0 || max > limits.maxReferencesPerBrowseNode) max = limits.maxReferencesPerBrowseNode;
    auto& points = context.session->continuationPoints();
    response.results.resize(request.nodesToBrowse.size());
    for (std::size_t i = 0; i < request.nodesToBrowse.size(); ++i) {
        BrowseResult& result = response.results[i];
        Session::ContinuationPoint point;
        point.description = request.nodesToBrowse[i];
        point.maxReferences = max;
        // A node whose references fit in one page, or whose browse failed, keeps its result and
        // gets no continuation point.
        if (!page(server, point, result)) continue;
        // When the session's table is full, the page already built is thrown away, so the client
        // gets no references for that node, only BadNoContinuationPoints.
        if (points.size() >= limits.maxBrowseContinuationPoints) {
            result = BrowseResult();
            result.statusCode = status::BadNoContinuationPoints;
            continue;
        }
        point.id = server.randomBytes(16);
        // The snapshot is taken after the first page, so it matches the list that the stored
        // position refers to.
        guard(server.space, point);
        result.continuationPoint = point.id;
        points.push_back(std::move(point));
    }
}

void browseNext(ServiceContext& context, const BrowseNextRequest& request, BrowseNextResponse& response) {
    if (request.continuationPoints.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    auto& points = context.session->continuationPoints();
    for (const auto& id : request.continuationPoints) {
        BrowseResult result;
        auto it = std::find_if(points.begin(), points.end(), [&](const auto& p) { return p.id == id; });
        if (it == points.end()) {
            result.statusCode = status::BadContinuationPointInvalid;
        } else if (request.releaseContinuationPoints) {
            points.erase(it);
        } else if (!unchanged(context.server.space, *it)) {
            points.erase(it);
            result.statusCode = status::BadContinuationPointInvalid;
        } else if (page(context.server, *it, result)) {
            // The old id is replaced, so a second BrowseNext with it finds nothing and answers
            // BadContinuationPointInvalid.
            it->id = context.server.randomBytes(16);  // a used point is not accepted twice
            result.continuationPoint = it->id;
        } else {
            // Last page served: the point is removed and the result carries no continuation point.
            points.erase(it);
        }
        response.results.push_back(std::move(result));
    }
}

void translateBrowsePaths(ServiceContext& context, const TranslateBrowsePathsToNodeIdsRequest& request,
                          TranslateBrowsePathsToNodeIdsResponse& response) {
    if (request.browsePaths.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    if (request.browsePaths.size() > context.server.config.limits().maxNodesPerRequest) {
        response.responseHeader.serviceResult = status::BadTooManyOperations;
        return;
    }
    // Each path is translated on its own; one that fails only affects its own result.
    for (const auto& path : request.browsePaths)
        response.results.push_back(translateBrowsePath(context.server.space, path));
}

// Registering gives no faster access here: ids are looked up by hash either way, so the
// registered id is the id itself (IEC 62541-4 clause 5.8.5 allows that).
void registerNodes(ServiceContext& context, const RegisterNodesRequest& request, RegisterNodesResponse& response) {
    if (request.nodesToRegister.empty()) {
        response.responseHeader.serviceResult = status::BadNothingToDo;
        return;
    }
    if (request.nodesToRegister.size() > context.server.config.limits().maxNodesPerRequest) {
        response.responseHeader.serviceResult = status::BadTooManyOperations;
        return;
    }
    // The ids are sent back unchanged, so the registered ids are equal to the requested ones.
    response.registeredNodeIds = request.nodesToRegister;
}

void unregisterNodes(ServiceContext& /*context*/, const UnregisterNodesRequest& request,
                     UnregisterNodesResponse& response) {
    // Nothing was kept at registration, so the only check here is for an empty list.
    if (request.nodesToUnregister.empty()) response.responseHeader.serviceResult = status::BadNothingToDo;
}

}  // namespace opcua::services
