#include "opcua/client_services.h"

#include "opcua/client_impl.h"

namespace opcua::services {

namespace {

/// Sends the request and turns its answer into a Result on the loop.
template <typename Response, typename Result, typename Request, typename Convert>
std::future<Result> requestThen(Client& client, Request request, Convert convert) {
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    client.impl().submit(detail::Box::scalar(std::move(request)), client.getConfig().timeout, true,
                         [promise, convert](StatusCode noAnswer, DecodedMessage* answer) {
                             std::promise<Response> inner;
                             std::future<Response> response = inner.get_future();
                             Client::Impl::settle(inner, noAnswer, answer);
                             try {
                                 promise->set_value(convert(response.get()));
                             } catch (...) {
                                 promise->set_exception(std::current_exception());
                             }
                         });
    client.impl().ensureProgress(future);
    return future;
}

ReadRequest attributeRead(const NodeId& id, AttributeId attribute, TimestampsToReturn timestamps) {
    ReadRequest request;
    request.maxAge = 0;
    request.timestampsToReturn = timestamps;
    request.nodesToRead.push_back(ReadValueId{id, static_cast<uint32_t>(attribute), {}, {}});
    return request;
}

DataValue attributeResult(ReadResponse&& response) {
    DataValue bad;
    if (response.responseHeader.serviceResult.isBad()) {
        bad.setStatus(response.responseHeader.serviceResult);
        return bad;
    }
    if (response.results.size() != 1) {
        bad.setStatus(status::BadUnexpectedError);
        return bad;
    }
    return std::move(response.results[0]);
}

WriteRequest attributeWrite(const NodeId& id, AttributeId attribute, const DataValue& value) {
    WriteRequest request;
    request.nodesToWrite.push_back(WriteValue{id, static_cast<uint32_t>(attribute), {}, value});
    return request;
}

StatusCode singleResult(const ResponseHeader& header, const std::vector<StatusCode>& results) {
    if (header.serviceResult.isBad()) return header.serviceResult;
    return results.size() == 1 ? results[0] : status::BadUnexpectedError;
}

}  // namespace

ReadResponse read(Client& client, const ReadRequest& request) {
    return client.impl().request<ReadResponse>(request);
}

std::future<ReadResponse> readAsync(Client& client, const ReadRequest& request) {
    return client.impl().requestAsync<ReadResponse>(request);
}

WriteResponse write(Client& client, const WriteRequest& request) {
    return client.impl().request<WriteResponse>(request);
}

std::future<WriteResponse> writeAsync(Client& client, const WriteRequest& request) {
    return client.impl().requestAsync<WriteResponse>(request);
}

DataValue readAttribute(Client& client, const NodeId& id, AttributeId attribute, TimestampsToReturn timestamps) {
    return attributeResult(read(client, attributeRead(id, attribute, timestamps)));
}

std::future<DataValue> readAttributeAsync(Client& client, const NodeId& id, AttributeId attribute,
                                          TimestampsToReturn timestamps) {
    return requestThen<ReadResponse, DataValue>(client, attributeRead(id, attribute, timestamps),
                                                [](ReadResponse&& r) { return attributeResult(std::move(r)); });
}

StatusCode writeAttribute(Client& client, const NodeId& id, AttributeId attribute, const DataValue& value) {
    const WriteResponse response = write(client, attributeWrite(id, attribute, value));
    return singleResult(response.responseHeader, response.results);
}

std::future<StatusCode> writeAttributeAsync(Client& client, const NodeId& id, AttributeId attribute,
                                            const DataValue& value) {
    return requestThen<WriteResponse, StatusCode>(client, attributeWrite(id, attribute, value), [](WriteResponse&& r) {
        return singleResult(r.responseHeader, r.results);
    });
}

BrowseResponse browse(Client& client, const BrowseRequest& request) {
    return client.impl().request<BrowseResponse>(request);
}

BrowseNextResponse browseNext(Client& client, const BrowseNextRequest& request) {
    return client.impl().request<BrowseNextResponse>(request);
}

BrowseResult browseAll(Client& client, const BrowseDescription& description, uint32_t maxReferencesPerNode) {
    BrowseResult all;
    ByteString continuationPoint;
    // Takes one answer; true when a continuation point asks for more.
    auto take = [&](StatusCode serviceResult, std::vector<BrowseResult>& results) {
        if (serviceResult.isBad()) {
            all.statusCode = serviceResult;
            return false;
        }
        if (results.size() != 1) {
            all.statusCode = status::BadUnexpectedError;
            return false;
        }
        BrowseResult& result = results[0];
        all.statusCode = result.statusCode;
        const bool progress = !result.references.empty();
        for (auto& reference : result.references) all.references.push_back(std::move(reference));
        continuationPoint = std::move(result.continuationPoint);
        if (result.statusCode.isBad() || continuationPoint.empty()) return false;
        // A server that hands out continuation points without references would keep us forever.
        if (!progress) {
            all.statusCode = status::BadContinuationPointInvalid;
            return false;
        }
        return true;
    };

    BrowseRequest request;
    request.requestedMaxReferencesPerNode = maxReferencesPerNode;
    request.nodesToBrowse.push_back(description);
    BrowseResponse first = browse(client, request);
    bool more = take(first.responseHeader.serviceResult, first.results);
    while (more) {
        BrowseNextRequest next;
        next.releaseContinuationPoints = false;
        next.continuationPoints.push_back(continuationPoint);
        BrowseNextResponse response = browseNext(client, next);
        more = take(response.responseHeader.serviceResult, response.results);
    }
    return all;
}

CreateSubscriptionResponse createSubscription(Client& client, const CreateSubscriptionRequest& request) {
    CreateSubscriptionResponse response = client.impl().request<CreateSubscriptionResponse>(request);
    if (response.responseHeader.serviceResult.isGood())
        client.impl().addSubscription(response.subscriptionId, response.revisedPublishingInterval,
                                      response.revisedMaxKeepAliveCount);
    return response;
}

ModifySubscriptionResponse modifySubscription(Client& client, const ModifySubscriptionRequest& request) {
    ModifySubscriptionResponse response = client.impl().request<ModifySubscriptionResponse>(request);
    if (response.responseHeader.serviceResult.isGood())
        client.impl().updateSubscription(request.subscriptionId, response.revisedPublishingInterval,
                                         response.revisedMaxKeepAliveCount);
    return response;
}

ModifySubscriptionResponse modifySubscription(Client& client, uint32_t subscriptionId,
                                              const SubscriptionParameters& parameters) {
    ModifySubscriptionRequest request;
    request.subscriptionId = subscriptionId;
    request.requestedPublishingInterval = parameters.publishingInterval;
    request.requestedLifetimeCount = parameters.lifetimeCount;
    request.requestedMaxKeepAliveCount = parameters.maxKeepAliveCount;
    request.maxNotificationsPerPublish = parameters.maxNotificationsPerPublish;
    request.priority = parameters.priority;
    return modifySubscription(client, request);
}

DeleteSubscriptionsResponse deleteSubscriptions(Client& client, const DeleteSubscriptionsRequest& request) {
    DeleteSubscriptionsResponse response = client.impl().request<DeleteSubscriptionsResponse>(request);
    if (response.responseHeader.serviceResult.isGood()) {
        for (std::size_t i = 0; i < request.subscriptionIds.size() && i < response.results.size(); ++i)
            if (response.results[i].isGood()) client.impl().dropSubscription(request.subscriptionIds[i]);
    }
    return response;
}

StatusCode deleteSubscription(Client& client, uint32_t subscriptionId) {
    DeleteSubscriptionsRequest request;
    request.subscriptionIds.push_back(subscriptionId);
    const DeleteSubscriptionsResponse response = deleteSubscriptions(client, request);
    return singleResult(response.responseHeader, response.results);
}

TransferSubscriptionsResponse transferSubscriptions(Client& client, const TransferSubscriptionsRequest& request) {
    return client.impl().request<TransferSubscriptionsResponse>(request);
}

MonitoredItemCreateResult createMonitoredItemDataChange(Client& client, uint32_t subscriptionId,
                                                        TimestampsToReturn timestamps,
                                                        const MonitoredItemCreateRequest& item,
                                                        DataChangeNotificationCallback onDataChange,
                                                        DeleteMonitoredItemCallback onDelete) {
    return createMonitoredItemsDataChange(client, subscriptionId, timestamps, {item}, std::move(onDataChange),
                                          std::move(onDelete))[0];
}

std::vector<MonitoredItemCreateResult> createMonitoredItemsDataChange(
    Client& client, uint32_t subscriptionId, TimestampsToReturn timestamps,
    const std::vector<MonitoredItemCreateRequest>& items, const DataChangeNotificationCallback& onDataChange,
    const DeleteMonitoredItemCallback& onDelete) {
    Client::Impl& impl = client.impl();
    CreateMonitoredItemsRequest request;
    request.subscriptionId = subscriptionId;
    request.timestampsToReturn = timestamps;
    request.itemsToCreate = items;
    std::vector<uint32_t> handles;
    handles.reserve(items.size());
    for (auto& item : request.itemsToCreate) {
        handles.push_back(impl.registerItem(subscriptionId, item.itemToMonitor, onDataChange, onDelete));
        item.requestedParameters.clientHandle = handles.back();
    }
    // The items are confirmed on the loop as their answer is taken, before any notification that
    // follows the answer can be delivered.
    using Results = std::vector<MonitoredItemCreateResult>;
    auto promise = std::make_shared<std::promise<Results>>();
    std::future<Results> future = promise->get_future();
    impl.submit(detail::Box::scalar(std::move(request)), client.getConfig().timeout, true,
                [&impl, handles, promise](StatusCode noAnswer, DecodedMessage* answer) {
                    std::promise<CreateMonitoredItemsResponse> inner;
                    std::future<CreateMonitoredItemsResponse> settled = inner.get_future();
                    Client::Impl::settle(inner, noAnswer, answer);
                    try {
                        CreateMonitoredItemsResponse response = settled.get();
                        Results results(handles.size());
                        for (std::size_t i = 0; i < handles.size(); ++i) {
                            if (response.responseHeader.serviceResult.isBad())
                                results[i].statusCode = response.responseHeader.serviceResult;
                            else if (response.results.size() != handles.size())
                                results[i].statusCode = status::BadUnexpectedError;
                            else
                                results[i] = std::move(response.results[i]);
                            if (results[i].statusCode.isBad())
                                impl.dropItem(handles[i], false);
                            else
                                impl.confirmItem(handles[i], results[i].monitoredItemId);
                        }
                        promise->set_value(std::move(results));
                    } catch (...) {
                        for (const uint32_t handle : handles) impl.dropItem(handle, false);
                        promise->set_exception(std::current_exception());
                    }
                });
    return impl.await(std::move(future));
}

ModifyMonitoredItemsResponse modifyMonitoredItems(Client& client, const ModifyMonitoredItemsRequest& request) {
    ModifyMonitoredItemsRequest modified = request;
    for (auto& item : modified.itemsToModify) {
        if (const uint32_t handle = client.impl().clientHandleOf(request.subscriptionId, item.monitoredItemId))
            item.requestedParameters.clientHandle = handle;
    }
    return client.impl().request<ModifyMonitoredItemsResponse>(std::move(modified));
}

DeleteMonitoredItemsResponse deleteMonitoredItems(Client& client, const DeleteMonitoredItemsRequest& request) {
    DeleteMonitoredItemsResponse response = client.impl().request<DeleteMonitoredItemsResponse>(request);
    if (response.responseHeader.serviceResult.isGood()) {
        for (std::size_t i = 0; i < request.monitoredItemIds.size() && i < response.results.size(); ++i) {
            if (response.results[i].isBad()) continue;
            if (const uint32_t handle =
                    client.impl().clientHandleOf(request.subscriptionId, request.monitoredItemIds[i]))
                client.impl().dropItem(handle, true);
        }
    }
    return response;
}

StatusCode deleteMonitoredItem(Client& client, uint32_t subscriptionId, uint32_t monitoredItemId) {
    DeleteMonitoredItemsRequest request;
    request.subscriptionId = subscriptionId;
    request.monitoredItemIds.push_back(monitoredItemId);
    const DeleteMonitoredItemsResponse response = deleteMonitoredItems(client, request);
    return singleResult(response.responseHeader, response.results);
}

}  // namespace opcua::services
