#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "opcua/types.h"

namespace opcua {

/// Settings of a Server: one opc.tcp endpoint, security policy None, anonymous access.
class ServerConfig {
public:
    /// The certificate is accepted for interface compatibility; with security policy None the
    /// server sends none.
    explicit ServerConfig(uint16_t port = 4840, ByteString certificate = {});

    uint16_t getPort() const noexcept { return port_; }
    void setPort(uint16_t port) noexcept { port_ = port; }
    /// Address the listening socket binds to; empty means every interface.
    const std::string& getBindAddress() const noexcept { return bindAddress_; }
    void setBindAddress(std::string address) { bindAddress_ = std::move(address); }

    const std::string& getApplicationName() const noexcept { return applicationName_; }
    void setApplicationName(std::string name) { applicationName_ = std::move(name); }
    const std::string& getApplicationUri() const noexcept { return applicationUri_; }
    void setApplicationUri(std::string uri) { applicationUri_ = std::move(uri); }
    const std::string& getProductUri() const noexcept { return productUri_; }
    void setProductUri(std::string uri) { productUri_ = std::move(uri); }
    const std::string& getManufacturerName() const noexcept { return manufacturerName_; }
    void setManufacturerName(std::string name) { manufacturerName_ = std::move(name); }
    const std::string& getSoftwareVersion() const noexcept { return softwareVersion_; }
    void setSoftwareVersion(std::string version) { softwareVersion_ = std::move(version); }

    /// Resource limits; every one is enforced, so that no peer can make the server grow without
    /// bound.
    struct Limits {
        std::size_t maxConnections = 100;  ///< each carries at most one secure channel
        /// Connections whose handshake is under way (no session activated yet), those waiting
        /// for a connection slot among them.
        std::size_t maxHandshakes = 50;
        std::size_t maxSessions = 100;
        /// Sessions one secure channel may carry (a client normally needs one), so that one
        /// connection cannot take the session table.
        std::size_t maxSessionsPerChannel = 4;
        /// What one peer address keeps of each table (connections, handshakes, sessions, the
        /// bytes of unfinished messages), in percent of the table. An address may use more while
        /// the table has room; once it is full, what gives way for a newcomer belongs to the
        /// address holding the most beyond its share, and never to one within its share. The
        /// clients of one host (the configurator's live monitor and a SCADA beside it) share
        /// one address, so the share is a generous one. Monitored items and the values queued
        /// for Publish cannot give way without their client losing data unseen: of those, an
        /// address holds its share at most, table full or not.
        std::size_t peerSharePercent = 25;
        /// One address's share of a table of `size` entries (at least one).
        std::size_t peerShare(std::size_t size) const noexcept {
            return std::max<std::size_t>(1, size * peerSharePercent / 100);
        }
        /// Within the entries of one address, a newcomer from that same address takes the place
        /// of a handshake first (the oldest), then of a connection or session whose client has
        /// gone this long without a request (the quietest), and of none busier; a connection that
        /// finds no room waits up to a handshake step for it. A newcomer from another address
        /// takes that of the address most beyond its share, busy or not.
        uint32_t minIdleToMakeRoomMs = 2'000;
        std::size_t maxSubscriptionsPerSession = 100;
        std::size_t maxMonitoredItemsPerSubscription = 25'000;
        /// A share well below the server's total: a handful of sessions cannot take every item.
        std::size_t maxMonitoredItemsPerSession = 25'000;
        std::size_t maxMonitoredItems = 500'000;  ///< of all sessions together
        /// Items one CreateMonitoredItems (Modify, Delete, SetMonitoringMode) may name; kept so
        /// that one call holds the server's thread for a few milliseconds at most.
        std::size_t maxMonitoredItemsPerCall = 1'000;
        std::size_t maxPublishRequestsPerSession = 20;
        /// Values the items' queues may hold for Publish, of one session and of all together
        /// (an address its share of these). Past either, an item that holds values already drops
        /// its oldest for each new one, with the overflow bit, as a full queue does.
        std::size_t maxQueuedValuesPerSession = 100'000;
        std::size_t maxQueuedValues = 1'000'000;
        std::size_t maxNotificationsQueuedPerSubscription = 1000;  ///< retransmission queue
        std::size_t maxBrowseContinuationPoints = 20;
        std::size_t maxNodesPerRequest = 100'000;
        uint32_t maxMessageSize = 16 * 1024 * 1024;
        uint32_t maxChunkCount = 4096;
        uint32_t receiveBufferSize = 65535;
        uint32_t sendBufferSize = 65535;
        uint32_t maxSecureChannelLifetimeMs = 3'600'000;
        /// A session whose client has gone holds its items this long at most (unless a newcomer
        /// needs its room first).
        double maxSessionTimeoutMs = 300'000;
        double minPublishingIntervalMs = 10;
        /// The fastest an item samples: common clients ask 100 ms and slower, and one sample
        /// handed to thousands of items costs the loop a millisecond or more.
        double minSamplingIntervalMs = 50;
        /// The longest a subscription lives without a Publish request (its lifetime count is
        /// revised to it, and the keep-alive count to a third of that).
        double maxSubscriptionLifetimeMs = 3'600'000;
        uint32_t maxReferencesPerBrowseNode = 1000;
        uint32_t maxQueueSize = 1'000;  ///< of one item; common clients ask 1 to 1,000
        /// Time a connection has for each step of its handshake (Hello, OpenSecureChannel,
        /// CreateSession, ActivateSession); one that stalls is closed.
        uint32_t handshakeStepTimeoutMs = 10'000;
        /// Largest message a channel without an activated session may send in several chunks
        /// (CreateSession and ActivateSession need far less).
        uint32_t maxMessageSizeBeforeSession = 64 * 1024;
        /// What the chunks of unfinished messages may take on all connections together. When a
        /// chunk would exceed it, the largest of the address holding the most beyond its share
        /// gives way (it is closed), so that peers sitting on unfinished messages cannot lock
        /// out a newcomer.
        std::size_t maxUnfinishedMessageBytes = 64 * 1024 * 1024;
        /// What one connection's unfinished message may take of that budget.
        std::size_t maxUnfinishedMessageBytesPerConnection = 16 * 1024 * 1024;
        /// Time an unfinished message has for its next chunk, and for all of it; one that takes
        /// longer is given up and its connection closed.
        uint32_t unfinishedMessageChunkTimeoutMs = 5'000;
        uint32_t unfinishedMessageTimeoutMs = 30'000;
    };
    Limits& limits() noexcept { return limits_; }
    const Limits& limits() const noexcept { return limits_; }

private:
    uint16_t port_;
    std::string bindAddress_;
    std::string applicationName_ = "OPC UA Server";
    std::string applicationUri_ = "urn:opcua:server";
    std::string productUri_ = "urn:opcua:server";
    std::string manufacturerName_;
    std::string softwareVersion_ = "1.0.0";
    Limits limits_;
};

}  // namespace opcua
