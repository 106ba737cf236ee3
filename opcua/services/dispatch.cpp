// The table from a request's binary encoding id to its handler (IEC 62541-4 service sets).
#include <algorithm>
#include <array>

#include "opcua/services/service_context.h"

namespace opcua {

namespace {

// Restores the typed request and response from the untyped pointers the dispatcher passes, so
// every handler fits one function-pointer type; the pointers must really point at Req and Resp.
template <typename Req, typename Resp, void (*F)(ServiceContext&, const Req&, Resp&)>
void adapt(ServiceContext& context, const void* request, void* response) {
    F(context, *static_cast<const Req*>(request), *static_cast<Resp*>(response));
}

// Builds one table row from a typed handler; serveEncoded, when given, is a second path that works
// on the encoded message directly, and null means only the typed handler exists.
template <typename Req, typename Resp, void (*F)(ServiceContext&, const Req&, Resp&)>
ServiceEntry entry(bool needsSession, StatusCode (*serveEncoded)(ServiceContext&, Decoder&, Encoder&) = nullptr) {
    // Brace initialisation is positional, so this order must follow the field order of
    // ServiceEntry.
    return {&typeOf<Req>(), &typeOf<Resp>(), needsSession, &adapt<Req, Resp, F>, serveEncoded};
}

// The Read over the wire: decoded, looked up and encoded a block at a time (serveReadEncoded).
StatusCode readEncoded(ServiceContext& context, Decoder& request, Encoder& response) {
    Server::Impl& server = context.server;
    // The node limit per request comes from the configuration, and the encoded read works in the
    // server's readScratch.
    return services::serveReadEncoded(server.space, server.config.limits().maxNodesPerRequest, request, response,
                                      server.readScratch);
}

// Holds every served request type, sorted by binary encoding id so that findService can
// binary-search it.
struct Table {
    std::vector<ServiceEntry> entries;

    // Entries marked false are served without a session: endpoints, server discovery and the three
    // session calls; Read is the only entry with an encoded path.
    Table() {
        using namespace services;
        entries = {
            entry<GetEndpointsRequest, GetEndpointsResponse, getEndpoints>(false),
            entry<FindServersRequest, FindServersResponse, findServers>(false),
            entry<CreateSessionRequest, CreateSessionResponse, createSession>(false),
            entry<ActivateSessionRequest, ActivateSessionResponse, activateSession>(false),
            entry<CloseSessionRequest, CloseSessionResponse, closeSession>(false),
            entry<ReadRequest, ReadResponse, read>(true, readEncoded),
            entry<WriteRequest, WriteResponse, write>(true),
            entry<BrowseRequest, BrowseResponse, browse>(true),
            entry<BrowseNextRequest, BrowseNextResponse, browseNext>(true),
            entry<TranslateBrowsePathsToNodeIdsRequest, TranslateBrowsePathsToNodeIdsResponse, translateBrowsePaths>(
                true),
            entry<RegisterNodesRequest, RegisterNodesResponse, registerNodes>(true),
            entry<UnregisterNodesRequest, UnregisterNodesResponse, unregisterNodes>(true),
            entry<CreateSubscriptionRequest, CreateSubscriptionResponse, createSubscription>(true),
            entry<ModifySubscriptionRequest, ModifySubscriptionResponse, modifySubscription>(true),
            entry<DeleteSubscriptionsRequest, DeleteSubscriptionsResponse, deleteSubscriptions>(true),
            entry<SetPublishingModeRequest, SetPublishingModeResponse, setPublishingMode>(true),
            entry<PublishRequest, PublishResponse, publish>(true),
            entry<RepublishRequest, RepublishResponse, republish>(true),
            entry<TransferSubscriptionsRequest, TransferSubscriptionsResponse, transferSubscriptions>(true),
            entry<CreateMonitoredItemsRequest, CreateMonitoredItemsResponse, createMonitoredItems>(true),
            entry<ModifyMonitoredItemsRequest, ModifyMonitoredItemsResponse, modifyMonitoredItems>(true),
            entry<DeleteMonitoredItemsRequest, DeleteMonitoredItemsResponse, deleteMonitoredItems>(true),
            entry<SetMonitoringModeRequest, SetMonitoringModeResponse, setMonitoringMode>(true),
        };
        // Needed because the entries are listed by service set, not by id, and lower_bound
        // requires ascending ids.
        std::sort(entries.begin(), entries.end(), [](const ServiceEntry& a, const ServiceEntry& b) {
            return a.request->binaryEncodingId < b.request->binaryEncodingId;
        });
    }
};

}  // namespace

const ServiceEntry* findService(uint32_t binaryEncodingId) noexcept {
    // Built once on the first call; C++ makes this initialisation thread-safe, and later calls
    // reuse it.
    static const Table table;
    // Finds the first entry whose id is not below the one asked for, e.g. ids {10, 20} and a
    // lookup of 15 lands on 20.
    auto it = std::lower_bound(table.entries.begin(), table.entries.end(), binaryEncodingId,
                               [](const ServiceEntry& e, uint32_t id) { return e.request->binaryEncodingId < id; });
    // That landing point counts only on an exact match, so 15 gives null, as does an id past the
    // last entry.
    return it != table.entries.end() && it->request->binaryEncodingId == binaryEncodingId ? &*it : nullptr;
}

}  // namespace opcua
