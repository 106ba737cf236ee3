#pragma once
// The services a client calls on its server (IEC 62541-4): attribute, view, subscription and
// monitored item service sets. The client fills in each request header itself (session token,
// request handle, time stamp, timeout hint).
//
// Synchronous calls return the server's answer, a ServiceFault as a response whose service
// result is bad. A request that gets no answer throws BadStatus: BadTimeout after its timeout,
// BadDisconnect when the connection is lost or not open, BadShutdown when the client stops.
// The asynchronous forms give futures that hold the same: the answer, or that exception. They
// are completed by the thread in run(); while run() does not run, the calling thread processes
// the traffic until the answer is in, and the future it gets is already complete.

#include <cstdint>
#include <future>
#include <vector>

#include "opcua/attributeid.h"
#include "opcua/client.h"
#include "opcua/client_subscription.h"
#include "opcua/datavalue.h"
#include "opcua/requests.h"

namespace opcua::services {

// Attribute service set.
ReadResponse read(Client& client, const ReadRequest& request);
std::future<ReadResponse> readAsync(Client& client, const ReadRequest& request);
WriteResponse write(Client& client, const WriteRequest& request);
std::future<WriteResponse> writeAsync(Client& client, const WriteRequest& request);

/// One attribute; the status of the value tells whether the read succeeded (the service
/// result when the service failed).
DataValue readAttribute(Client& client, const NodeId& id, AttributeId attribute,
                        TimestampsToReturn timestamps = TimestampsToReturn::Neither);
std::future<DataValue> readAttributeAsync(Client& client, const NodeId& id, AttributeId attribute,
                                          TimestampsToReturn timestamps = TimestampsToReturn::Neither);
/// The status of the write: the service result when bad, else the operation's result.
StatusCode writeAttribute(Client& client, const NodeId& id, AttributeId attribute, const DataValue& value);
std::future<StatusCode> writeAttributeAsync(Client& client, const NodeId& id, AttributeId attribute,
                                            const DataValue& value);

// View service set.
BrowseResponse browse(Client& client, const BrowseRequest& request);
BrowseNextResponse browseNext(Client& client, const BrowseNextRequest& request);
/// Browses one node, then follows the continuation points with BrowseNext (without releasing)
/// until none is left. Gives every reference in the order received, with the status of the last
/// answer (its service result when that is bad).
BrowseResult browseAll(Client& client, const BrowseDescription& description, uint32_t maxReferencesPerNode = 0);

// Subscription service set.
CreateSubscriptionResponse createSubscription(Client& client, const CreateSubscriptionRequest& request);
ModifySubscriptionResponse modifySubscription(Client& client, const ModifySubscriptionRequest& request);
ModifySubscriptionResponse modifySubscription(Client& client, uint32_t subscriptionId,
                                              const SubscriptionParameters& parameters);
DeleteSubscriptionsResponse deleteSubscriptions(Client& client, const DeleteSubscriptionsRequest& request);
StatusCode deleteSubscription(Client& client, uint32_t subscriptionId);
/// Takes subscriptions of another session over to this client's session. The client does not
/// publish for them: their items' callbacks belong to the client that created them.
TransferSubscriptionsResponse transferSubscriptions(Client& client, const TransferSubscriptionsRequest& request);

// Monitored item service set.
/// Creates one data-change item; the client sets its client handle. The result's status is the
/// service result when that is bad, BadUnexpectedError for an answer without exactly one result.
MonitoredItemCreateResult createMonitoredItemDataChange(Client& client, uint32_t subscriptionId,
                                                        TimestampsToReturn timestamps,
                                                        const MonitoredItemCreateRequest& item,
                                                        DataChangeNotificationCallback onDataChange,
                                                        DeleteMonitoredItemCallback onDelete = {});
/// The same for several items in one request, one result per item in their order.
std::vector<MonitoredItemCreateResult> createMonitoredItemsDataChange(
    Client& client, uint32_t subscriptionId, TimestampsToReturn timestamps,
    const std::vector<MonitoredItemCreateRequest>& items, const DataChangeNotificationCallback& onDataChange,
    const DeleteMonitoredItemCallback& onDelete = {});
/// Items known to the client keep their own client handle, whatever the request says.
ModifyMonitoredItemsResponse modifyMonitoredItems(Client& client, const ModifyMonitoredItemsRequest& request);
DeleteMonitoredItemsResponse deleteMonitoredItems(Client& client, const DeleteMonitoredItemsRequest& request);
StatusCode deleteMonitoredItem(Client& client, uint32_t subscriptionId, uint32_t monitoredItemId);

}  // namespace opcua::services
