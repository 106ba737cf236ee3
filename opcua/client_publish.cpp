// The client's subscriptions: the registry of subscriptions and monitored items, the queue of
// Publish requests with their acknowledgements, and the delivery of notifications
// (IEC 62541-4 clause 5.13.5).

#include <algorithm>

#include "opcua/client_impl.h"

namespace opcua {

uint32_t Client::Impl::registerItem(uint32_t subscriptionId, const ReadValueId& item,
                                    DataChangeNotificationCallback onDataChange, DeleteMonitoredItemCallback onDelete) {
    std::lock_guard<std::mutex> lock(registryMutex);
    uint32_t handle = nextClientHandle++;
    if (handle == 0) handle = nextClientHandle++;
    ItemEntry& entry = items[handle];
    entry.subscriptionId = subscriptionId;
    entry.nodeId = item.nodeId;
    entry.attributeId = item.attributeId;
    if (onDataChange)
        entry.onDataChange = std::make_shared<const DataChangeNotificationCallback>(std::move(onDataChange));
    entry.onDelete = std::move(onDelete);
    return handle;
}

void Client::Impl::confirmItem(uint32_t clientHandle, uint32_t monitoredItemId) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = items.find(clientHandle);
    if (it == items.end()) return;
    it->second.monitoredItemId = monitoredItemId;
    handles[{it->second.subscriptionId, monitoredItemId}] = clientHandle;
}

void Client::Impl::dropItem(uint32_t clientHandle, bool notify) {
    ItemEntry entry;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = items.find(clientHandle);
        if (it == items.end()) return;
        entry = std::move(it->second);
        items.erase(it);
        handles.erase({entry.subscriptionId, entry.monitoredItemId});
    }
    if (notify && entry.onDelete) try {
            entry.onDelete(entry.subscriptionId, entry.monitoredItemId);
        } catch (...) {  // a callback's failure must not end the loop
        }
}

uint32_t Client::Impl::clientHandleOf(uint32_t subscriptionId, uint32_t monitoredItemId) const {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = handles.find({subscriptionId, monitoredItemId});
    return it == handles.end() ? 0 : it->second;
}

bool Client::Impl::findItem(uint32_t subscriptionId, uint32_t monitoredItemId, ItemEntry& out) const {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = handles.find({subscriptionId, monitoredItemId});
    if (it == handles.end()) return false;
    const ItemEntry& entry = items.at(it->second);
    out.subscriptionId = entry.subscriptionId;
    out.monitoredItemId = entry.monitoredItemId;
    out.nodeId = entry.nodeId;
    out.attributeId = entry.attributeId;
    return true;
}

void Client::Impl::addSubscription(uint32_t subscriptionId, double publishingInterval, uint32_t maxKeepAliveCount) {
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        subscriptions[subscriptionId] = SubscriptionEntry{publishingInterval, maxKeepAliveCount};
    }
    post([this] {
        publishLimit = std::max<uint32_t>(1, config.publishRequests);
        fillPublish();
    });
}

void Client::Impl::updateSubscription(uint32_t subscriptionId, double publishingInterval, uint32_t maxKeepAliveCount) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = subscriptions.find(subscriptionId);
    if (it != subscriptions.end()) it->second = SubscriptionEntry{publishingInterval, maxKeepAliveCount};
}

void Client::Impl::dropSubscription(uint32_t subscriptionId) {
    std::vector<uint32_t> gone;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        subscriptions.erase(subscriptionId);
        for (const auto& [handle, entry] : items)
            if (entry.subscriptionId == subscriptionId) gone.push_back(handle);
    }
    for (uint32_t handle : gone) dropItem(handle, true);
}

std::vector<uint32_t> Client::Impl::subscriptionIds() const {
    std::lock_guard<std::mutex> lock(registryMutex);
    std::vector<uint32_t> ids;
    for (const auto& entry : subscriptions) ids.push_back(entry.first);
    return ids;
}

std::vector<uint32_t> Client::Impl::monitoredItemIds(uint32_t subscriptionId) const {
    std::lock_guard<std::mutex> lock(registryMutex);
    std::vector<uint32_t> ids;
    for (const auto& [key, handle] : handles)
        if (key.first == subscriptionId) ids.push_back(key.second);
    return ids;
}

void Client::Impl::clearSubscriptions() {
    std::lock_guard<std::mutex> lock(registryMutex);
    subscriptions.clear();
    items.clear();
    handles.clear();
}

std::chrono::milliseconds Client::Impl::publishTimeout() const {
    // The server holds each queued request until it has data or a keep-alive is due, and
    // answers one per cycle: the last of them may wait for all the others' cycles.
    double longest = 0;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        for (const auto& [id, s] : subscriptions)
            longest = std::max(longest, s.publishingInterval * std::max<uint32_t>(1, s.maxKeepAliveCount));
    }
    return config.timeout + std::chrono::milliseconds(static_cast<int64_t>(longest * (publishLimit + 1)));
}

void Client::Impl::fillPublish() {
    if (publishPaused || !channel || !channel->isOpen() || !sessionActivated) return;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        if (subscriptions.empty()) return;
    }
    const auto timeout = publishTimeout();
    while (publishOutstanding < publishLimit && channel && channel->isOpen()) {
        PublishRequest request;
        request.requestHeader.authenticationToken = authenticationToken;
        request.requestHeader.timeoutHint = static_cast<uint32_t>(timeout.count());
        request.subscriptionAcknowledgements = std::move(acknowledgements);
        acknowledgements.clear();
        ++publishOutstanding;
        channel->send(&request, typeOf<PublishRequest>(), timeout,
                      [this](StatusCode noAnswer, DecodedMessage* answer) { onPublishResponse(noAnswer, answer); });
    }
}

void Client::Impl::onPublishResponse(StatusCode noAnswer, DecodedMessage* answer) {
    if (publishOutstanding > 0) --publishOutstanding;
    // Only a request that timed out is sent again; a closed channel, a stop or a request that
    // could not be sent ends the queue until the next session, run or subscription.
    if (noAnswer.isBad()) {
        if (noAnswer == status::BadTimeout) fillPublish();
        return;
    }
    auto* response = answer->get<PublishResponse>();
    StatusCode result = status::BadUnknownResponse;
    if (response)
        result = response->responseHeader.serviceResult;
    else if (const auto* fault = answer->get<ServiceFault>())
        result = fault->responseHeader.serviceResult;
    if (result.isBad()) {
        if (result == status::BadTooManyPublishRequests) {
            publishLimit = std::max<uint32_t>(1, publishOutstanding);
            if (publishOutstanding == 0) fillPublish();
        } else if (result == status::BadTimeout) {
            fillPublish();
        } else if (result == status::BadSessionIdInvalid || result == status::BadSessionClosed ||
                   result == status::BadSessionNotActivated) {
            // The server dropped the session: for this client that is the end of the connection.
            if (channel) channel->close(result);
            channel.reset();
            onChannelLost(result);
        }
        return;  // BadNoSubscription: nothing to publish until a subscription is created
    }
    NotificationMessage& message = response->notificationMessage;
    // A keep-alive carries no notifications, and its sequence number is not to be acknowledged.
    if (!message.notificationData.empty())
        acknowledgements.push_back(SubscriptionAcknowledgement{response->subscriptionId, message.sequenceNumber});
    dispatch(response->subscriptionId, message);
    fillPublish();
}

void Client::Impl::dispatch(uint32_t subscriptionId, NotificationMessage& message) {
    struct Delivery {
        std::shared_ptr<const DataChangeNotificationCallback> callback;
        uint32_t monitoredItemId;
        const DataValue* value;
    };
    std::vector<Delivery> deliveries;
    for (const ExtensionObject& data : message.notificationData) {
        if (const auto* changes = data.getDecodedData<DataChangeNotification>()) {
            // The registry is locked once per message; the callbacks run outside the lock, since
            // they may ask the client about their items.
            deliveries.clear();
            deliveries.reserve(changes->monitoredItems.size());
            {
                std::lock_guard<std::mutex> lock(registryMutex);
                for (const MonitoredItemNotification& change : changes->monitoredItems) {
                    auto it = items.find(change.clientHandle);
                    if (it == items.end() || it->second.subscriptionId != subscriptionId || !it->second.onDataChange)
                        continue;
                    deliveries.push_back({it->second.onDataChange, it->second.monitoredItemId, &change.value});
                }
            }
            for (const Delivery& d : deliveries) {
                try {
                    (*d.callback)(subscriptionId, d.monitoredItemId, *d.value);
                } catch (...) {  // a callback's failure must not end the loop
                }
            }
        } else if (const auto* statusChange = data.getDecodedData<StatusChangeNotification>()) {
            // Bad: the subscription has ended at the server (its lifetime ran out); transferred:
            // it is another session's now (IEC 62541-4 clause 5.13.7).
            if (statusChange->status.isBad() || statusChange->status == status::GoodSubscriptionTransferred)
                dropSubscription(subscriptionId);
        }
    }
}

}  // namespace opcua
