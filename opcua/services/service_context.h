#pragma once
// What a service handler of the server gets: the server, the channel and session the request
// came on, and a way to answer later (Publish).

#include <cstdint>
#include <functional>
#include <string>

#include "opcua/requests.h"
#include "opcua/server_impl.h"
#include "opcua/server_session.h"

namespace opcua {

class ServerChannel;

struct ServiceContext {
    ServiceContext(Server::Impl& s, ServerChannel* c) : server(s), channel(c) {}

    Server::Impl& server;
    ServerChannel* channel = nullptr;  ///< null for requests that do not come over the network
    Session* session = nullptr;        ///< set for the services that need an activated session
    std::string endpointUrl;           ///< as the client named it in its Hello
    /// A handler that answers later sets this and calls `reply` then (on the server's thread).
    bool deferred = false;
    std::function<void(const void* response, const TypeDescriptor& type)> reply;
};

/// One entry of the dispatch table: a request type, its response type, its handler. Every
/// request passes the channel's checks of its entry (a session where needsSession) on its
/// header alone, then goes to `serveEncoded` when the entry has one, else to `handle` decoded.
struct ServiceEntry {
    const TypeDescriptor* request;
    const TypeDescriptor* response;
    bool needsSession;
    void (*handle)(ServiceContext& context, const void* request, void* response);
    /// Serves the request from its encoding (`request` stands after the request header) into
    /// the response's (`response` after its header, held open by the caller), with no request or
    /// response object between; returns the service result (a bad one drops what was encoded).
    /// Throws BadStatus for a body that does not decode.
    StatusCode (*serveEncoded)(ServiceContext& context, Decoder& request, Encoder& response) = nullptr;
};

/// The entry for a request's binary encoding id; null for services the server does not offer.
const ServiceEntry* findService(uint32_t binaryEncodingId) noexcept;

namespace services {

// Handlers, one group per service set (one source file each).
void getEndpoints(ServiceContext&, const GetEndpointsRequest&, GetEndpointsResponse&);
void findServers(ServiceContext&, const FindServersRequest&, FindServersResponse&);
std::vector<EndpointDescription> endpointsFor(const Server::Impl& server, const std::string& url);
ApplicationDescription applicationDescription(const Server::Impl& server, const std::string& url);

void createSession(ServiceContext&, const CreateSessionRequest&, CreateSessionResponse&);
void activateSession(ServiceContext&, const ActivateSessionRequest&, ActivateSessionResponse&);
void closeSession(ServiceContext&, const CloseSessionRequest&, CloseSessionResponse&);

void read(ServiceContext&, const ReadRequest&, ReadResponse&);
void write(ServiceContext&, const WriteRequest&, WriteResponse&);

void browse(ServiceContext&, const BrowseRequest&, BrowseResponse&);
void browseNext(ServiceContext&, const BrowseNextRequest&, BrowseNextResponse&);
void translateBrowsePaths(ServiceContext&, const TranslateBrowsePathsToNodeIdsRequest&,
                          TranslateBrowsePathsToNodeIdsResponse&);
void registerNodes(ServiceContext&, const RegisterNodesRequest&, RegisterNodesResponse&);
void unregisterNodes(ServiceContext&, const UnregisterNodesRequest&, UnregisterNodesResponse&);

void createSubscription(ServiceContext&, const CreateSubscriptionRequest&, CreateSubscriptionResponse&);
void modifySubscription(ServiceContext&, const ModifySubscriptionRequest&, ModifySubscriptionResponse&);
void deleteSubscriptions(ServiceContext&, const DeleteSubscriptionsRequest&, DeleteSubscriptionsResponse&);
void setPublishingMode(ServiceContext&, const SetPublishingModeRequest&, SetPublishingModeResponse&);
void publish(ServiceContext&, const PublishRequest&, PublishResponse&);
void republish(ServiceContext&, const RepublishRequest&, RepublishResponse&);
void transferSubscriptions(ServiceContext&, const TransferSubscriptionsRequest&, TransferSubscriptionsResponse&);

void createMonitoredItems(ServiceContext&, const CreateMonitoredItemsRequest&, CreateMonitoredItemsResponse&);
void modifyMonitoredItems(ServiceContext&, const ModifyMonitoredItemsRequest&, ModifyMonitoredItemsResponse&);
void deleteMonitoredItems(ServiceContext&, const DeleteMonitoredItemsRequest&, DeleteMonitoredItemsResponse&);
void setMonitoringMode(ServiceContext&, const SetMonitoringModeRequest&, SetMonitoringModeResponse&);

}  // namespace services

}  // namespace opcua
