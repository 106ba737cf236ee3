#pragma once
// Handles to a subscription and to a monitored item of a client session (IEC 62541-4 clauses
// 5.12 and 5.13): the connection and the ids; every operation is a service call.

#include <cstdint>
#include <functional>
#include <vector>

#include "opcua/attributeid.h"
#include "opcua/datavalue.h"
#include "opcua/nodeid.h"
#include "opcua/requests.h"

namespace opcua {

class Client;

struct SubscriptionParameters {
    double publishingInterval = 500.0;  ///< ms
    uint32_t lifetimeCount = 10000;
    uint32_t maxKeepAliveCount = 10;
    uint32_t maxNotificationsPerPublish = 0;  ///< 0: no limit
    uint8_t priority = 0;
};

/// Called on every data change of a monitored item: subscription id, monitored item id, value.
using DataChangeNotificationCallback = std::function<void(uint32_t, uint32_t, const DataValue&)>;
/// Called once when a monitored item is deleted, or goes with its subscription.
using DeleteMonitoredItemCallback = std::function<void(uint32_t, uint32_t)>;

template <typename Connection>
class Subscription;
template <typename Connection>
class MonitoredItem;

template <>
class MonitoredItem<Client> {
public:
    MonitoredItem(Client& client, uint32_t subscriptionId, uint32_t monitoredItemId) noexcept
        : client_(&client), subscriptionId_(subscriptionId), monitoredItemId_(monitoredItemId) {}

    Client& connection() const noexcept { return *client_; }
    uint32_t subscriptionId() const noexcept { return subscriptionId_; }
    uint32_t monitoredItemId() const noexcept { return monitoredItemId_; }

    /// The node the item was created for; BadMonitoredItemIdInvalid when the client knows no
    /// such item.
    NodeId nodeId() const;
    AttributeId attributeId() const;

    /// Modifies sampling interval, filter, queue size and discard policy; the item's own
    /// client handle is kept. Throws BadStatus when the server refuses.
    void setMonitoringParameters(MonitoringParameters& parameters,
                                 TimestampsToReturn timestamps = TimestampsToReturn::Both);
    void deleteMonitoredItem();

    friend bool operator==(const MonitoredItem& a, const MonitoredItem& b) noexcept {
        return a.client_ == b.client_ && a.subscriptionId_ == b.subscriptionId_ &&
               a.monitoredItemId_ == b.monitoredItemId_;
    }
    friend bool operator!=(const MonitoredItem& a, const MonitoredItem& b) noexcept { return !(a == b); }

private:
    Client* client_;
    uint32_t subscriptionId_;
    uint32_t monitoredItemId_;
};

template <>
class Subscription<Client> {
public:
    Subscription(Client& client, uint32_t subscriptionId) noexcept
        : client_(&client), subscriptionId_(subscriptionId) {}

    Client& connection() const noexcept { return *client_; }
    uint32_t subscriptionId() const noexcept { return subscriptionId_; }

    std::vector<MonitoredItem<Client>> getMonitoredItems() const;
    /// Throws BadStatus when the server refuses; the revised values are written back.
    void setSubscriptionParameters(SubscriptionParameters& parameters);
    /// A data-change item on one attribute; throws BadStatus when it cannot be created.
    MonitoredItem<Client> subscribeDataChange(const NodeId& id, AttributeId attribute, MonitoringMode mode,
                                              MonitoringParameters& parameters,
                                              DataChangeNotificationCallback onDataChange,
                                              TimestampsToReturn timestamps = TimestampsToReturn::Both);
    void deleteSubscription();

    friend bool operator==(const Subscription& a, const Subscription& b) noexcept {
        return a.client_ == b.client_ && a.subscriptionId_ == b.subscriptionId_;
    }
    friend bool operator!=(const Subscription& a, const Subscription& b) noexcept { return !(a == b); }

private:
    Client* client_;
    uint32_t subscriptionId_;
};

}  // namespace opcua
