#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <mutex>

#include "opcua/datavalue.h"
#include "opcua/nodeid.h"

namespace ostrel {
class RecursiveNodeMonitor;
}

// Carries the monitor's data changes from the client thread to the GUI thread: the client thread
// queues them under a mutex, and a 150 ms timer on the GUI thread hands each on, in the order of
// arrival, as one signal. A large controller's first values come by the thousand: they are handed
// on kSlice at a time, the rest at the event loop's next turn, so that the window keeps answering.
class NodeMonitorAdapter : public QObject {
    Q_OBJECT

public:
    struct PendingUpdate {
        opcua::NodeId nodeId;
        opcua::DataValue value;
    };

    // The most changes handed on in one turn of the event loop.
    static constexpr std::size_t kSlice = 1000;

    NodeMonitorAdapter(ostrel::RecursiveNodeMonitor& monitor, QObject* parent = nullptr);

    ostrel::RecursiveNodeMonitor& monitor() const { return monitor_; }

    // Queues one change; called from the thread that processes the client's traffic.
    void onMonitorDataChange(opcua::NodeId const& nodeId, opcua::DataValue const& value);
    // Queues the loss of the connection, handed on after the changes that came before it.
    void onMonitorDisconnected();

signals:
    void nodeValueChanged(opcua::NodeId const& nodeId, opcua::DataValue const& value);
    void monitorDisconnected();

public slots:
    void processPendingUpdates();

private:
    ostrel::RecursiveNodeMonitor& monitor_;
    QTimer timer_;
    std::deque<PendingUpdate> pendingUpdates_;
    // Set when the connection was lost; handed on after pendingUpdates_.
    bool disconnected_ = false;
    std::mutex mutex_;
};

Q_DECLARE_METATYPE(opcua::DataValue)
Q_DECLARE_METATYPE(opcua::NodeId)
