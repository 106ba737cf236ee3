#include "model/device_data_source.h"

#include "model/device.h"
#include "model/tag.h"

namespace ostrel {

void DeviceDataSource::bind_tag(opcua::NodeId const& id, Tag* tag) {
    nodes_[id] = tag;
}

opcua::DataValue DeviceDataSource::read(opcua::NodeId const& id) {
    auto const it = nodes_.find(id);
    if (it == nodes_.end() || !it->second)
        return {};
    std::lock_guard<std::mutex> lock(mutex_);
    opcua::DataValue dv = it->second->value_;
    if (!dv.hasValue() && !dv.hasStatus())
        dv.setStatus(opcua::status::BadWaitingForInitialData);
    return dv;
}

opcua::StatusCode DeviceDataSource::write(opcua::NodeId const& id, opcua::DataValue const& dv) {
    auto const it = nodes_.find(id);
    if (it == nodes_.end() || !it->second)
        return opcua::status::BadNodeIdUnknown;
    Tag* const tag = it->second;
    std::lock_guard<std::mutex> writing(write_mutex_);
    // The exchange runs without the value lock: a read or a publish meanwhile sees the last
    // published value at once.
    opcua::StatusCode const status = device_->Write(tag, dv.getValue());
    if (status.isGood()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The acknowledgement confirms the command, not the point: the written value is shown
        // with the quality the point's last poll gave it, and not at all while the point polled
        // Bad (or was not polled yet), until a poll confirms a value.
        opcua::StatusCode const polled = tag->value_.hasStatus() ? tag->value_.getStatus()
                                         : tag->value_.hasValue()
                                             ? opcua::status::Good
                                             : opcua::status::BadWaitingForInitialData;
        if (!polled.isBad()) {
            opcua::DataValue shown = dv;
            if (shown.hasStatus() || !polled.isGood())
                shown.setStatus(polled);
            tag->value_ = std::move(shown);
        }
    }
    return status;
}

void DeviceDataSource::update(Tag* tag, opcua::DataValue const& dv) {
    if (!tag || &dv == &tag->value_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    tag->value_ = dv;
}

void DeviceDataSource::update_status(Tag* tag, opcua::StatusCode status, opcua::DateTime time) {
    if (!tag)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    tag->value_.setStatus(status);
    tag->value_.setSourceTimestamp(time);
}

}  // namespace ostrel
