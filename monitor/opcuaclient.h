#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "monitor/recursivenodemonitor.h"
#include "opcua/client.h"
#include "opcua/nodeid.h"

namespace ostrel {

// The live monitor's client of the program's own endpoint: in a thread of its own it connects,
// subscribes every variable below one controller's object, then runs the client's loop, which
// delivers the changes to the monitor's callback. The thread that starts it waits for none of it.
class OpcUAClient {
public:
    // How long connect_to_server keeps trying before it gives up.
    static constexpr std::chrono::milliseconds kConnectBudget{5000};

    OpcUAClient();
    // Stops and joins a client thread that is still there.
    ~OpcUAClient();
    OpcUAClient(OpcUAClient const&) = delete;
    OpcUAClient& operator=(OpcUAClient const&) = delete;

    // Starts the client thread, which connects to `url`, subscribes the subtree of `root` and
    // then runs the client's loop; returns at once. The future is ready once the subtree is
    // subscribed; it holds opcua::BadStatus when no session could be activated within
    // kConnectBudget (the thread has ended then).
    std::future<void> connect_to_server(std::string const& url, opcua::NodeId const& root);
    // Stops the client thread, at whatever step it is, joins it whenever it can be joined (also
    // after a loop that ended by itself) and closes the session, so that nothing is delivered
    // afterwards.
    void stop();
    // True while the client thread exists and its loop has not ended.
    bool is_monitoring() const;
    // True once the subtree is subscribed: the monitor's items may be read from now on.
    bool is_set_up() const { return set_up_; }

    opcua::Client client_;
    std::unique_ptr<RecursiveNodeMonitor> monitor_;
    std::thread thread_;
    std::atomic<bool> start_failed_{false};
    std::atomic<bool> session_activated_{false};

private:
    bool connect_with_budget(std::string const& url);
    void set_up_monitoring(opcua::NodeId const& root);

    std::atomic<bool> loop_ended_{false};
    std::atomic<bool> set_up_{false};
    // Set by stop: a connection still being tried is given up.
    std::atomic<bool> stopping_{false};
};

}  // namespace ostrel
