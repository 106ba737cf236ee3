#pragma once
// An OPC UA client over UA TCP (IEC 62541-6 clause 7), security policy None, anonymous session.
//
// The client has its own event loop. run() processes it on the calling thread until stop();
// before that (or between runs) every synchronous call drives the loop itself while it waits.
// Calls from other threads while run() runs are posted onto the loop and wait for their answer.
// Every request completes: with its answer, with BadTimeout after its timeout, or with a bad
// status when the connection drops, the client is stopped or it is destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/client_subscription.h"
#include "opcua/exception.h"
#include "opcua/tcp/protocol.h"

namespace opcua {

struct ClientConfig {
    /// Bound of one connection attempt (TCP, Hello, secure channel, session) and the default
    /// timeout of a request.
    std::chrono::milliseconds timeout{5000};
    std::chrono::milliseconds secureChannelLifetime{600000};
    std::chrono::milliseconds sessionTimeout{60000};
    /// Publish requests kept queued at the server while subscriptions exist.
    uint32_t publishRequests = 3;
    std::string applicationUri = "urn:ostrel:opcua:client";
    std::string productUri = "urn:ostrel:opcua";
    std::string applicationName = "Ostrel OPC UA client";
    std::string sessionName = "Ostrel OPC UA client session";
    tcp::ConnectionConfig connection;
};

class Client {
public:
    Client();
    explicit Client(ClientConfig config);
    /// Closes the session and the connection, if any. run() must have returned.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientConfig& getConfig() const noexcept;

    /// Opens the connection and an activated anonymous session to "opc.tcp://host:port[/path]",
    /// bounded by the configured timeout. A connection that is open is closed first. Throws
    /// BadStatus (BadDisconnect when the peer went away, BadTimeout when it did not answer).
    void connect(const std::string& endpointUrl);
    /// Closes the session (with its subscriptions) and the connection; no effect when closed.
    void disconnect() noexcept;
    /// True while a session is activated on an open connection.
    bool isConnected() const noexcept;

    /// Runs whenever a session becomes activated, on the thread that processes the traffic.
    void onSessionActivated(std::function<void()> callback);
    /// Runs when an open connection is lost, on the thread that processes the traffic.
    void onDisconnected(std::function<void()> callback);

    /// Processes the client's traffic on the calling thread until stop(). Throws BadDisconnect
    /// (BadDisconnect) when the connection is lost or was never opened.
    void run();
    /// Makes run() return soon and fails the requests still waiting (BadShutdown). Callable from
    /// any thread; before run() it makes the next run() return at once.
    void stop();
    /// True while run() is processing.
    bool isRunning() const noexcept;
    /// Processes the traffic on the calling thread for up to `timeout` (when run() is not running).
    void runIterate(std::chrono::milliseconds timeout = std::chrono::milliseconds(100));

    /// Creates a subscription; the revised values are written back. Throws BadStatus on failure.
    Subscription<Client> createSubscription(SubscriptionParameters& parameters);
    Subscription<Client> createSubscription();
    std::vector<Subscription<Client>> getSubscriptions();

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace opcua
