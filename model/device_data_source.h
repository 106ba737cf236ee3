#pragma once

#include <mutex>
#include <unordered_map>

#include "opcua/datavalue.h"
#include "opcua/nodeid.h"
#include "opcua/statuscode.h"

namespace ostrel {

class Device;
class Tag;

// Serves one controller's tag values to OPC UA: maps the variables' node ids to their tags and
// guards every tag value with one mutex, shared by the polling thread (update) and the server
// thread (read). That mutex is held only for a copy of a value, never across an exchange with
// the controller: a client write runs its exchange under a lock of its own, so that reads and
// publishes go on meanwhile with the last published value.
class DeviceDataSource {
public:
    explicit DeviceDataSource(Device* device) : device_(device) {}
    DeviceDataSource(DeviceDataSource const&) = delete;
    DeviceDataSource& operator=(DeviceDataSource const&) = delete;

    // Binds a node id to a tag, replacing an earlier binding. Called while the address space is
    // built, before any reader runs.
    void bind_tag(opcua::NodeId const& id, Tag* tag);
    // A copy of the bound tag's value. A tag that was never published reads with
    // BadWaitingForInitialData; an id that is not bound gives an empty value. Never waits for a
    // write under way.
    opcua::DataValue read(opcua::NodeId const& id);
    // Sends the value to the controller; on Good the tag takes the written value with the
    // status of its last poll, unless that poll left it Bad. The client writes of one controller
    // run one at a time. An id that is not bound gives BadNodeIdUnknown.
    opcua::StatusCode write(opcua::NodeId const& id, opcua::DataValue const& dv);
    // Publishes a polled value.
    void update(Tag* tag, opcua::DataValue const& dv);
    // Publishes `status` with the tag's last value (none if it never had one), stamped `time`:
    // a value that the controller's last answer did not confirm, still shown for what it was.
    void update_status(Tag* tag, opcua::StatusCode status, opcua::DateTime time);

private:
    Device* const device_;
    // Guards the tag values; held for one copy at a time.
    std::mutex mutex_;
    // Serialises the client writes of this controller, exchange included.
    std::mutex write_mutex_;
    std::unordered_map<opcua::NodeId, Tag*> nodes_;
};

}  // namespace ostrel
