#include "opcua/client_subscription.h"

#include "opcua/client_impl.h"
#include "opcua/client_services.h"

namespace opcua {

NodeId MonitoredItem<Client>::nodeId() const {
    Client::Impl::ItemEntry entry;
    if (!client_->impl().findItem(subscriptionId_, monitoredItemId_, entry))
        throw BadStatus(status::BadMonitoredItemIdInvalid);
    return entry.nodeId;
}

AttributeId MonitoredItem<Client>::attributeId() const {
    Client::Impl::ItemEntry entry;
    if (!client_->impl().findItem(subscriptionId_, monitoredItemId_, entry))
        throw BadStatus(status::BadMonitoredItemIdInvalid);
    return static_cast<AttributeId>(entry.attributeId);
}

void MonitoredItem<Client>::setMonitoringParameters(MonitoringParameters& parameters, TimestampsToReturn timestamps) {
    ModifyMonitoredItemsRequest request;
    request.subscriptionId = subscriptionId_;
    request.timestampsToReturn = timestamps;
    request.itemsToModify.push_back(MonitoredItemModifyRequest{monitoredItemId_, parameters});
    const ModifyMonitoredItemsResponse response = services::modifyMonitoredItems(*client_, request);
    response.responseHeader.serviceResult.throwIfBad();
    if (response.results.size() != 1) throw BadStatus(status::BadUnexpectedError);
    response.results[0].statusCode.throwIfBad();
    parameters.samplingInterval = response.results[0].revisedSamplingInterval;
    parameters.queueSize = response.results[0].revisedQueueSize;
}

void MonitoredItem<Client>::deleteMonitoredItem() {
    services::deleteMonitoredItem(*client_, subscriptionId_, monitoredItemId_).throwIfBad();
}

std::vector<MonitoredItem<Client>> Subscription<Client>::getMonitoredItems() const {
    std::vector<MonitoredItem<Client>> result;
    for (uint32_t id : client_->impl().monitoredItemIds(subscriptionId_))
        result.emplace_back(*client_, subscriptionId_, id);
    return result;
}

void Subscription<Client>::setSubscriptionParameters(SubscriptionParameters& parameters) {
    const ModifySubscriptionResponse response = services::modifySubscription(*client_, subscriptionId_, parameters);
    response.responseHeader.serviceResult.throwIfBad();
    parameters.publishingInterval = response.revisedPublishingInterval;
    parameters.lifetimeCount = response.revisedLifetimeCount;
    parameters.maxKeepAliveCount = response.revisedMaxKeepAliveCount;
}

MonitoredItem<Client> Subscription<Client>::subscribeDataChange(const NodeId& id, AttributeId attribute,
                                                                MonitoringMode mode, MonitoringParameters& parameters,
                                                                DataChangeNotificationCallback onDataChange,
                                                                TimestampsToReturn timestamps) {
    MonitoredItemCreateRequest item;
    item.itemToMonitor.nodeId = id;
    item.itemToMonitor.attributeId = static_cast<uint32_t>(attribute);
    item.monitoringMode = mode;
    item.requestedParameters = parameters;
    const MonitoredItemCreateResult result =
        services::createMonitoredItemDataChange(*client_, subscriptionId_, timestamps, item, std::move(onDataChange));
    result.statusCode.throwIfBad();
    parameters.samplingInterval = result.revisedSamplingInterval;
    parameters.queueSize = result.revisedQueueSize;
    return MonitoredItem<Client>(*client_, subscriptionId_, result.monitoredItemId);
}

void Subscription<Client>::deleteSubscription() {
    services::deleteSubscription(*client_, subscriptionId_).throwIfBad();
}

}  // namespace opcua
