#include "controllers/ostrel300/node_monitor.h"

#include <algorithm>
#include <system_error>

#include "model/device.h"

namespace ostrel {

NodeMonitor::NodeMonitor(Device* device, std::vector<NodeConfig> const& routes, Now clock)
    : device_(device), clock_(clock ? std::move(clock) : Now(std::chrono::steady_clock::now)) {
    if (!device_)
        return;
    nodes_.reserve(routes.size());
    for (NodeConfig const& route : routes)
        add_node(route, route.index == 0);
    std::unique_lock<std::shared_mutex> lock(nodes_mutex_);
    std::stable_sort(nodes_.begin(), nodes_.end(), [](auto const& a, auto const& b) {
        return a->config.index < b->config.index;
    });
    if (!current_ && !nodes_.empty())
        current_ = nodes_.front().get();
}

NodeMonitor::~NodeMonitor() {
    std::lock_guard<std::mutex> lock(checks_mutex_);
    for (auto& check : checks_)
        if (check.valid())
            check.wait();
    checks_.clear();
}

void NodeMonitor::add_node(NodeConfig const& config, bool primary) {
    std::unique_lock<std::shared_mutex> lock(nodes_mutex_);
    nodes_.push_back(std::make_unique<NodeState>(config, primary));
    if (primary)
        current_ = nodes_.back().get();
}

bool NodeMonitor::check_connectivity(NodeConfig const& config) {
    // A check runs on a thread of its own: whatever goes wrong must end here as a failed test.
    try {
        if (!config.transmitter || !device_)
            return false;
        std::vector<uint8_t> data{config.address, Device::CMD_GET_VERSION};
        return device_->Exchange(config.transmitter, data, 0) && device_->AnnouncesModel(data);
    } catch (...) {
        return false;
    }
}

std::future<NodeMonitor::CheckResult> NodeMonitor::launch(NodeState* node) {
    return std::async(std::launch::async, [this, node] {
        return CheckResult{check_connectivity(node->config), node};
    });
}

bool NodeMonitor::ping() {
    if (NodeState* const current = current_) {
        bool available = false;
        bool batch = false;
        {
            std::shared_lock<std::shared_mutex> lock(nodes_mutex_);
            current->available.store(check_connectivity(current->config));
            available = current->available.load();
            batch =
                !available || (!current->primary && clock_() - last_check_time_ > kRecheckAfter);
        }
        if (batch) {
            // A dead route looks at every other one; a working reserve route only ahead of it.
            initiate_check(!available);
            if (!available)
                return find_available_backups(true);
        }
    } else {
        initiate_check(true);
    }
    if (!checks_.empty() && find_available_backups(false)) {
        cleanup_checks();
        return true;
    }
    cleanup_checks();
    NodeState* const current = current_;
    return current && current->available.load();
}

void NodeMonitor::initiate_check(bool all) {
    std::lock_guard<std::mutex> checks_lock(checks_mutex_);
    if (!checks_.empty())
        return;  // the previous batch is still out: it bounds the threads
    std::shared_lock<std::shared_mutex> lock(nodes_mutex_);
    for (auto const& node : nodes_) {
        if (node.get() == current_) {
            if (!all)
                break;
            continue;
        }
        try {
            checks_.push_back(launch(node.get()));
        } catch (std::exception const&) {
            // No thread for this check: it counts as a failed test, and polling goes on.
        }
    }
    last_check_time_ = clock_();
}

bool NodeMonitor::find_available_backups(bool wait) {
    std::lock_guard<std::mutex> checks_lock(checks_mutex_);
    auto const limit = wait ? std::chrono::milliseconds(kCheckWait) : std::chrono::milliseconds(0);
    std::vector<NodeState*> answered;
    bool keep_waiting = wait;
    do {
        for (auto it = checks_.begin(); it != checks_.end();) {
            if (it->wait_for(limit) != std::future_status::ready) {
                ++it;
                continue;
            }
            CheckResult result{false, nullptr};
            try {
                result = it->get();
            } catch (...) {
                // A check that broke counts as a failed test.
            }
            it = checks_.erase(it);
            if (result.first && result.second) {
                answered.push_back(result.second);
                keep_waiting = false;
            }
        }
    } while (keep_waiting && !checks_.empty());
    if (answered.empty())
        return false;
    NodeState* const best = *std::min_element(
        answered.begin(), answered.end(),
        [](NodeState* a, NodeState* b) { return a->config.index < b->config.index; });
    std::unique_lock<std::shared_mutex> lock(nodes_mutex_);
    // A route that still answers is left only for a preferred one.
    if (current_ && current_->available.load() && current_->config.index <= best->config.index)
        return false;
    current_ = best;
    return true;
}

void NodeMonitor::cleanup_checks() {
    std::lock_guard<std::mutex> lock(checks_mutex_);
    checks_.erase(std::remove_if(checks_.begin(), checks_.end(),
                                 [](std::future<CheckResult>& check) {
                                     return check.wait_for(std::chrono::seconds(0)) ==
                                            std::future_status::ready;
                                 }),
                  checks_.end());
}

int NodeMonitor::current_node() const {
    std::shared_lock<std::shared_mutex> lock(nodes_mutex_);
    return current_ ? current_->config.index : -1;
}

size_t NodeMonitor::pending_checks() {
    std::lock_guard<std::mutex> lock(checks_mutex_);
    return checks_.size();
}

}  // namespace ostrel
