#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace ostrel {

class Device;
class Transmitter;

// Supervises the routes of one 300-family controller (route 0 the main route, 1..3 the reserve
// routes; a lower index is preferred) and decides which one it is polled over. While the current
// route answers, a check costs one version exchange and starts no thread; the other routes are
// tested in parallel, each on a thread of its own, only when the current route failed or, from a
// reserve route, every 10 s to find the way back.
class NodeMonitor {
public:
    struct NodeConfig {
        Transmitter* transmitter = nullptr;  // owned by the channel
        uint8_t address = 0;                 // bus address on this route
        int index = 0;                       // 0 main route, i reserve route i
    };
    struct NodeState {
        NodeState(NodeConfig const& c, bool p) : config(c), primary(p) {}
        NodeConfig const config;
        bool const primary;
        // The last synchronous test of this route while it was current; checks in the
        // background never write it.
        std::atomic<bool> available{false};
    };
    /// Tells the time: the steady clock's, or a test's.
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    using CheckResult = std::pair<bool, NodeState*>;

    // Strictly more than this since the last batch of checks before a reserve route looks back.
    static constexpr std::chrono::nanoseconds kRecheckAfter{9999999999LL};
    // How long a blocked ping waits for one pending check before it looks at the next.
    static constexpr std::chrono::milliseconds kCheckWait{100};

    // `routes` in index order, the main route first; a null device gives a monitor without
    // routes. `clock` defaults to the steady clock.
    NodeMonitor(Device* device, std::vector<NodeConfig> const& routes, Now clock = {});
    NodeMonitor(NodeMonitor const&) = delete;
    NodeMonitor& operator=(NodeMonitor const&) = delete;
    // Waits for every pending check.
    virtual ~NodeMonitor();

    // Once per poll cycle: tests the current route and switches when needed. True when the
    // controller is reachable over the current route.
    bool ping();
    // Index of the current route, -1 when there is none.
    int current_node() const;
    // Checks started and not yet collected or discarded.
    size_t pending_checks();

protected:
    void add_node(NodeConfig const& config, bool primary);
    // One version exchange over the route. Never throws: any failure is an unreachable route.
    bool check_connectivity(NodeConfig const& config);
    void initiate_check(bool all);
    bool find_available_backups(bool wait);
    void cleanup_checks();
    // Runs one check on a thread of its own; raises std::system_error when none can start.
    virtual std::future<CheckResult> launch(NodeState* node);

private:
    Device* const device_;
    std::vector<std::unique_ptr<NodeState>> nodes_;  // by index; elements never move
    mutable std::shared_mutex nodes_mutex_;
    NodeState* current_ = nullptr;
    Now clock_;
    std::chrono::steady_clock::time_point last_check_time_{};
    std::vector<std::future<CheckResult>> checks_;
    std::mutex checks_mutex_;
};

}  // namespace ostrel
