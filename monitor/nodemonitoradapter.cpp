/*
 * Connects the monitor's callbacks to the mutex-guarded queue and drains it on the GUI thread, one
 * slice per turn, emitting the loss of connection only when the queue is empty.
 */
#include "monitor/nodemonitoradapter.h"

#include <QMetaType>
#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

#include "monitor/recursivenodemonitor.h"

namespace {

// Registration by name lets the types travel in queued signals; a name already known is left as it
// is.
template <typename T>
void register_once(char const* name) {
    if (QMetaType::type(name) == QMetaType::UnknownType)
        qRegisterMetaType<T>(name);
}

}  // namespace

NodeMonitorAdapter::NodeMonitorAdapter(ostrel::RecursiveNodeMonitor& monitor, QObject* parent)
    : QObject(parent), monitor_(monitor) {
    register_once<opcua::DataValue>("opcua::DataValue");
    register_once<opcua::NodeId>("opcua::NodeId");
    // Both callbacks run on the client's thread and only queue under the mutex; they replace any
    // set earlier.
    monitor_.onDataChange_ = [this](opcua::NodeId const& nodeId, opcua::DataValue const& value) {
        onMonitorDataChange(nodeId, value);
    };
    monitor_.onDisconnected_ = [this] { onMonitorDisconnected(); };
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &NodeMonitorAdapter::processPendingUpdates);
    timer_.start();
}

void NodeMonitorAdapter::onMonitorDataChange(opcua::NodeId const& nodeId,
                                             opcua::DataValue const& value) {
    PendingUpdate update{nodeId, value};
    std::lock_guard<std::mutex> lock(mutex_);
    pendingUpdates_.push_back(std::move(update));
}

void NodeMonitorAdapter::onMonitorDisconnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
}

void NodeMonitorAdapter::processPendingUpdates() {
    std::vector<PendingUpdate> batch;
    bool disconnected = false;
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 2500 queued, this turn takes 1000, the next two turns 1000 and 500, and only the
        // last one takes the disconnect flag.
        std::size_t const n = std::min(pendingUpdates_.size(), kSlice);
        batch.assign(std::make_move_iterator(pendingUpdates_.begin()),
                     std::make_move_iterator(pendingUpdates_.begin() + static_cast<long>(n)));
        pendingUpdates_.erase(pendingUpdates_.begin(),
                              pendingUpdates_.begin() + static_cast<long>(n));
        more = !pendingUpdates_.empty();
        // The loss comes after every change queued before it.
        if (!more)
            std::swap(disconnected, disconnected_);
    }
    // A zero timeout runs the next slice at the event loop's next turn, without waiting the 150
    // ms.
    if (more)
        QTimer::singleShot(0, this, &NodeMonitorAdapter::processPendingUpdates);
    // One receiver's failure must not cost the rest of the batch; the first one is reported
    // once the batch is through.
    std::exception_ptr failure;
    for (PendingUpdate const& change : batch) {
        try {
            emit nodeValueChanged(change.nodeId, change.value);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (disconnected)
        emit monitorDisconnected();
    // Rethrown only after the disconnect signal, so that signal is never lost to a receiver's
    // failure.
    if (failure)
        std::rethrow_exception(failure);
}
