#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "opcua/clock.h"
#include "opcua/types.h"

namespace opcua {

/// Settings of a Server: one opc.tcp endpoint, security policy None, anonymous access.
class ServerConfig {
public:
    /// The certificate is accepted for interface compatibility; with security policy None the
    /// server sends none.
    explicit ServerConfig(uint16_t port = 4840, ByteString certificate = {});

    uint16_t getPort() const noexcept { return port_; }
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

    /// Resource limits; every one is enforced, so that no peer can make the server grow without
    /// bound.
    struct Limits {
        /// The tables of what clients hold hold four hosts of 50 clients each at once (a SCADA
        /// PC with its HMI, historian and live monitor behind one address, a terminal server).
        std::size_t maxConnections = 200;  ///< each carries at most one secure channel
        /// Connections whose handshake is under way (no session activated yet).
        std::size_t maxHandshakes = 50;
        std::size_t maxSessions = 200;
        /// Sessions one secure channel may carry (a client normally needs one), so that one
        /// connection cannot take the session table.
        std::size_t maxSessionsPerChannel = 4;
        /// What one peer address holds at most of each table of established state (connections,
        /// sessions, monitored items, queued values), in percent of the table: by default 50
        /// connections and sessions, one host of 50 clients. An established client (its session
        /// activated, on a live channel) is never cut off to make room; a newcomer takes room
        /// only from what nobody uses (a handshake, a connection without an activated session, a
        /// session without its channel), its own address's first, then the oldest of any other
        /// older than handshakeGraceMs; else it is refused at once. Handshakes have proven
        /// nothing: in their table an address may hold more than its share while there is room,
        /// and gives way first beyond it, or beyond a client's pace (handshakePaceAtOnce). Of
        /// the bytes of unfinished messages too an address holds at most its share (never less
        /// than one connection's largest message).
        std::size_t peerSharePercent = 25;
        /// One address's share of a table of `size` entries (at least one).
        std::size_t peerShare(std::size_t size) const noexcept {
            return std::max<std::size_t>(1, size * peerSharePercent / 100);
        }
        /// Longer than a real client's whole handshake takes: what nobody uses gives way to
        /// another address's newcomer once this old.
        uint32_t handshakeGraceMs = 1'000;
        /// A client's pace of connections it does not finish (refused, or closed before a
        /// session is activated; those under way count until it is), per address: this many at
        /// once, and this many more a second. In a full table of handshakes, those of the
        /// address coming most often beyond it give way first, however young, to a newcomer of
        /// an address coming less often; an address beyond it takes room there only from its
        /// own or from addresses coming more often still.
        double handshakePaceAtOnce = 2;
        double handshakePacePerSecond = 0.2;
        std::size_t maxSubscriptionsPerSession = 100;
        std::size_t maxMonitoredItemsPerSubscription = 25'000;
        /// A share well below the server's total: a handful of sessions cannot take every item.
        std::size_t maxMonitoredItemsPerSession = 25'000;
        std::size_t maxMonitoredItems = 500'000;  ///< of all sessions together
        /// Items one CreateMonitoredItems (Modify, Delete, SetMonitoringMode) may name: all a
        /// subscription may hold, as a client that makes them again after a reconnect asks.
        std::size_t maxMonitoredItemsPerCall = 25'000;
        /// A call on more items is served this many at a time, each slice in a turn of the
        /// server's loop of its own, so that one slice holds its thread for a few milliseconds
        /// at most; its connection reads no further request until the call is done.
        std::size_t monitoredItemsPerSlice = 1'000;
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
        /// needs its room first). A session's timeout counts from its client's last request, a
        /// Publish waiting or not.
        double maxSessionTimeoutMs = 300'000;
        double minPublishingIntervalMs = 10;
        /// The fastest an item samples: common clients ask 100 ms and slower, and one sample
        /// handed to thousands of items costs the loop a millisecond or more.
        double minSamplingIntervalMs = 50;
        /// The longest a subscription lives without a Publish request (its lifetime count is
        /// revised to it, and the keep-alive count to a third of that). Its keep-alive comes
        /// within half its session's timeout too, its publishing interval shortened to that
        /// where it is longer: a client answering each keep-alive keeps its session.
        double maxSubscriptionLifetimeMs = 3'600'000;
        uint32_t maxReferencesPerBrowseNode = 1000;
        uint32_t maxQueueSize = 1'000;  ///< of one item; common clients ask 1 to 1,000
        /// Time a connection has for each step of its handshake (Hello after connecting,
        /// OpenSecureChannel after the Hello, CreateSession and ActivateSession after that); one
        /// that stalls is closed, a session not activated in time ends.
        uint32_t handshakeStepTimeoutMs = 3'000;
        /// Largest message a channel without an activated session may send in several chunks
        /// (CreateSession and ActivateSession need far less).
        uint32_t maxMessageSizeBeforeSession = 64 * 1024;
        /// What the chunks of unfinished messages may take on all connections together (an
        /// address its share). When a chunk would exceed either, only the messages of
        /// connections without an activated session give way (they are closed), the newcomer's
        /// own address's first, then the oldest past handshakeGraceMs; else the message is
        /// refused, a ServiceFault with BadTcpNotEnoughResources when it ends, and its
        /// connection goes on. A client's message in chunks is never given up for another's.
        std::size_t maxUnfinishedMessageBytes = 64 * 1024 * 1024;
        /// What one connection's unfinished message may take of that budget; a message beyond
        /// it ends its connection with an Error message.
        std::size_t maxUnfinishedMessageBytesPerConnection = 16 * 1024 * 1024;
        /// Bytes queued for sending: of all connections together (an address its share), and of
        /// one connection (two of the largest messages). A request whose answer does not fit is
        /// answered with BadResourceUnavailable instead; a connection whose queue is full reads
        /// no more requests until its peer takes some. Bulk answers leave an eighth of each
        /// free, for the small ones (one chunk) and the session services' (CreateSession,
        /// ActivateSession, CloseSession, Publish). The total holds back only the addresses
        /// beyond their fair part of it (the total by the addresses with connections): one
        /// within it passes the total (together by the total at most).
        std::size_t maxUnsentBytes = 256 * 1024 * 1024;
        std::size_t maxUnsentBytesPerConnection = 32 * 1024 * 1024;
        /// A connection whose peer has not taken an answer this long after it was queued (what
        /// the system holds for it included) is closed: one that takes a little now and then
        /// holds its answers no longer than one that takes nothing. Its sessions stay for the
        /// client to take up again.
        uint32_t sendDeadlineMs = 30'000;
        /// Time an unfinished message has for its next chunk, and for all of it; one that takes
        /// longer is given up and its connection closed.
        uint32_t unfinishedMessageChunkTimeoutMs = 5'000;
        uint32_t unfinishedMessageTimeoutMs = 30'000;
        /// How often the server looks at every deadline above (session timeouts, handshake
        /// steps, token lifetimes, the send deadline, unfinished messages); a test stepping a
        /// fake clock makes it short, so that a deadline met is noticed at once.
        uint32_t housekeepingPeriodMs = 200;
    };
    Limits& limits() noexcept { return limits_; }
    const Limits& limits() const noexcept { return limits_; }

    /// The clock every deadline of the server reads: the steady clock, or in a test a fake one
    /// that the test steps (it must outlive the server). The timers still wake the server in
    /// real time; what they find due is what this clock says.
    const Clock& clock() const noexcept { return *clock_; }
    void setClock(const Clock& clock) noexcept { clock_ = &clock; }

private:
    uint16_t port_;
    std::string bindAddress_;
    std::string applicationName_ = "OPC UA Server";
    std::string applicationUri_ = "urn:opcua:server";
    std::string productUri_ = "urn:opcua:server";
    std::string manufacturerName_;
    std::string softwareVersion_ = "1.0.0";
    Limits limits_;
    const Clock* clock_ = &Clock::steady();
};

}  // namespace opcua
