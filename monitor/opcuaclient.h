#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "monitor/recursivenodemonitor.h"
#include "opcua/client.h"
#include "opcua/nodeid.h"

namespace ostrel {

// The live monitor's client of the program's own endpoint: connects, subscribes every variable
// below one controller's object, then runs the client's loop in a thread of its own, which
// delivers the changes to the monitor's callback.
class OpcUAClient {
public:
    // How long connect_to_server keeps trying before it gives up.
    static constexpr std::chrono::milliseconds kConnectBudget{5000};

    OpcUAClient();
    // Stops and joins a client thread that is still there.
    ~OpcUAClient();
    OpcUAClient(OpcUAClient const&) = delete;
    OpcUAClient& operator=(OpcUAClient const&) = delete;

    // Connects to `url`, subscribes the subtree of `root` and starts the client thread; returns
    // once that thread runs or has failed. Throws opcua::BadStatus when no session could be
    // activated within kConnectBudget.
    void connect_to_server(std::string const& url, opcua::NodeId const& root);
    // Stops the client loop, joins the thread whenever it can be joined (also after a loop that
    // ended by itself) and closes the session, so that nothing is delivered afterwards.
    void stop();
    // True while the client thread exists and its loop has not ended.
    bool is_monitoring() const;

    opcua::Client client_;
    std::unique_ptr<RecursiveNodeMonitor> monitor_;
    std::thread thread_;
    std::atomic<bool> start_failed_{false};
    std::atomic<bool> session_activated_{false};

private:
    bool connect_with_budget(std::string const& url);
    void set_up_monitoring(opcua::NodeId const& root);

    std::atomic<bool> loop_ended_{false};
};

}  // namespace ostrel
