// The poll cycle of the 300 family: route check, group bitmap, channel groups, general data, and
// the error limit with its rest cycles.

#include <cstring>

#include "controllers/ostrel300/group_answer.h"
#include "controllers/ostrel300/node_monitor.h"
#include "controllers/ostrel300/ostrel300.h"
#include "model/device_data_source.h"

namespace ostrel {

namespace {

constexpr uint16_t kStateUncertain = 0x8200;
constexpr uint16_t kStateSensorFailure = 0x6004;
constexpr uint16_t kStateNoValue = kStateUncertain | kStateSensorFailure;
constexpr unsigned kRestCycles = 2;  // plus the cycle that resets the count
constexpr int kReservePollWrap = 31;
constexpr int kVariableDubStatus = 3;
constexpr int kVariableLocks = 4;
constexpr int kVariableReserveNumber = 6;
constexpr int kVariableSysStatus = 7;
constexpr int kVariableSysDateTime = 8;

void destroy_monitor(NodeMonitor* monitor) {
    delete monitor;
}

opcua::DataValue good(opcua::DataValue dv) {
    dv.setStatus(opcua::status::Good);
    return dv;
}

opcua::DataValue without_value(opcua::StatusCode status) {
    opcua::DataValue dv;
    dv.setStatus(status);
    return dv;
}

}  // namespace

bool Ostrel300::Start() {
    std::vector<NodeMonitor::NodeConfig> routes{{MainTransmitter(), address_, 0}};
    for (int i = 0; i < kMaxReserves; ++i) {
        Transmitter* const tx = ReserveTransmitter(i);
        if (!tx)
            break;
        routes.push_back({tx, reserves_[i].address, i + 1});
    }
    // The new monitor is in place before the old one is destroyed (which waits for its checks).
    NodeMonitorPtr fresh(new NodeMonitor(this, routes), NodeMonitorDeleter{destroy_monitor});
    node_monitor_.swap(fresh);
    route_.set({false, -1});
    return true;
}

void Ostrel300::Stop() {
    node_monitor_.reset();
}

bool Ostrel300::Ping() {
    if (!node_monitor_ || !node_monitor_->ping())
        return false;
    int const c = node_monitor_->current_node();
    if (c <= 0) {
        route_.set({false, -1});
        reserve_poll_count_ = 0;
    } else {
        route_.set({true, c - 1});
        if (++reserve_poll_count_ >= kReservePollWrap)
            reserve_poll_count_ = 0;
    }
    return true;
}

void Ostrel300::Update() {
    unsigned const limit = O300_UPDATE_ERRORS();
    if (skip_count_ > 0) {
        --skip_count_;
        return;
    }
    if (error_count_ > limit) {
        error_count_ = 0;
        skip_count_ = kRestCycles;
        return;
    }
    // A cycle cut short by the channel's stop says nothing about the controller.
    if (PollCycle() || Stopping())
        return;
    CountFailedCycle();
}

void Ostrel300::CountFailedCycle() {
    if (++error_count_ > O300_UPDATE_ERRORS())
        PublishAll(opcua::status::BadCommunicationError);
}

bool Ostrel300::PollCycle() {
    // A query that fails publishes BadCommunicationError on its own tags at once: none of them
    // keeps an old value marked Good while good group-state answers keep resetting the count.
    auto failed = [this](auto publish) {
        if (!Stopping())
            publish(opcua::status::BadCommunicationError);
        return false;
    };
    if (!Ping() || !UpdateGroupsStates())
        return false;
    for (unsigned g = 0; g < kChannelGroups; ++g) {
        auto publish = [&](opcua::StatusCode s) {
            UpdateGroups(group_status_tags_, group_value_tags_, g, {}, s);
        };
        if (!IsGroupEnabled(g) ||
            !(HasValidTags(group_status_tags_, g) || HasValidTags(group_value_tags_, g)))
            publish(opcua::status::BadOutOfService);
        else if (!UpdateGroups(group_status_tags_, group_value_tags_, g))
            return failed(publish);
    }
    for (unsigned k = 0; k < kRegulatorGroups; ++k) {
        auto publish = [&](opcua::StatusCode s) {
            UpdateRegulators(regulator_group_tags_, k, {}, s);
        };
        if (!IsRegGroupEnabled(k) || !HasValidTags(regulator_group_tags_, k))
            publish(opcua::status::BadOutOfService);
        else if (!UpdateRegulators(regulator_group_tags_, k))
            return failed(publish);
    }
    if (!UpdateGenerals(general_tags_))
        return failed([this](opcua::StatusCode s) { UpdateGenerals(general_tags_, s); });
    if (!table_tags_.empty() && !UpdateTables(table_tags_))
        return failed([this](opcua::StatusCode s) { UpdateTables(table_tags_, s); });
    if (HasValidMemoryTags() && !UpdateMemory(memory_tags_))
        return failed([this](opcua::StatusCode s) { UpdateMemory(memory_tags_, {}, 0, s); });
    return true;
}

void Ostrel300::PublishAll(opcua::StatusCode status) {
    for (unsigned g = 0; g < kChannelGroups; ++g)
        UpdateGroups(group_status_tags_, group_value_tags_, g, {}, status);
    for (unsigned k = 0; k < kRegulatorGroups; ++k)
        UpdateRegulators(regulator_group_tags_, k, {}, status);
    UpdateGenerals(general_tags_, status);
    UpdateTables(table_tags_, status);
    UpdateMemory(memory_tags_, {}, 0, status);
}

bool Ostrel300::UpdateGroupsStates() {
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    if (!Exchange(InternalTransmitter(), a) || a.size() < 1 + kGroupBytes || a[0] != CMD_GET_STATES)
        return false;
    for (size_t i = 0; i < kGroupBytes; ++i)
        groups_enabled_[i].store(a[1 + i]);
    error_count_ = 0;
    return true;
}

bool Ostrel300::UpdateGroups(TagMap& statuses, TagMap& values, unsigned g) {
    std::optional<std::vector<Chan>> const records =
        QueryGroupRecords<Chan>(*this, RequestAddress(), CMD_GET_ALL_ANALOG_VALUES, g);
    if (!records)
        return false;
    UpdateGroups(statuses, values, g, *records, opcua::status::Good);
    error_count_ = 0;
    return true;
}

void Ostrel300::UpdateGroups(TagMap& statuses, TagMap& values, unsigned g,
                             std::vector<Chan> const& records, opcua::StatusCode status) {
    // A channel is found by its place in the group; one that a short answer leaves out has no
    // value, never a neighbour's.
    auto record = [&](Tag const* tag) -> Chan const* {
        int const c = GetChanIdxInGroup(tag);
        return c >= 0 && static_cast<size_t>(c) < records.size() ? &records[c] : nullptr;
    };
    PublishEach(statuses[g], status, [&](Tag* tag) {
        Chan const* r = record(tag);
        return r ? good(opcua::DataValue::fromScalar(uint16_t{r->state}))
                 : without_value(opcua::status::Bad);
    });
    PublishEach(values[g], status, [&](Tag* tag) {
        Chan const* r = record(tag);
        if (!r)
            return without_value(opcua::status::Bad);
        opcua::DataValue dv = CheckValue(*r);
        dv.setStatus(StateToQuality(unsigned{r->state}));
        return dv;
    });
}

opcua::StatusCode Ostrel300::StateToQuality(unsigned state) {
    if (state & kStateUncertain)
        return opcua::status::Uncertain;
    if (state & kStateSensorFailure)
        return opcua::status::BadSensorFailure;
    return opcua::status::Good;
}

opcua::DataValue Ostrel300::CheckValue(Chan const& record) const {
    if (record.state & kStateNoValue)
        return {};
    return opcua::DataValue::fromScalar(float{record.value});
}

// ---- general data ---------------------------------------------------------------------------

bool Ostrel300::UpdateGenerals(std::list<Tag*>& tags) {
    bool cpu_done = false;
    for (Tag* tag : tags) {
        switch (tag->variable_) {
            case kVariableReserveNumber:
                UpdateReserveNumber(tag);
                break;
            case kVariableSysDateTime:
                UpdateSystemDateTime(tag);
                break;
            case kVariableDubStatus:
            case kVariableLocks:
            case kVariableSysStatus:
                if (!cpu_done && !UpdateCpuState(tags))
                    return false;
                cpu_done = true;
                break;
            default:
                break;
        }
    }
    return true;
}

void Ostrel300::UpdateGenerals(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishStatus(tags, status);
}

bool Ostrel300::UpdateCpuState(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_CPU_STATE);
    if (!Exchange(InternalTransmitter(), a))
        return false;
    bool const ok = a.size() == 5 && a[0] == CMD_GET_CPU_STATE;
    uint8_t const b3 = ok ? a[3] : 0;
    uint8_t const b4 = ok ? a[4] : 0;
    uint8_t const dub = !(b3 & 0x10) ? 0 : !(b4 & 0x08) ? 1 : route_.use_reserve() ? 3 : 2;
    PublishEach(tags, opcua::status::Good, [&](Tag* tag) -> std::optional<opcua::DataValue> {
        int const v = tag->variable_;
        if (v != kVariableSysStatus && v != kVariableLocks && v != kVariableDubStatus)
            return std::nullopt;
        if (!ok)
            return without_value(opcua::status::BadOutOfService);
        if (v == kVariableSysStatus)
            return good(opcua::DataValue::fromScalar(static_cast<uint16_t>(b4 << 8 | b3)));
        if (v == kVariableLocks)
            return good(opcua::DataValue::fromScalar(static_cast<uint8_t>(b3 >> 6 & 1)));
        return good(opcua::DataValue::fromScalar(dub));
    });
    error_count_ = 0;
    return true;
}

void Ostrel300::UpdateReserveNumber(Tag* tag) {
    // 1 the main route, 2..4 the reserve routes.
    opcua::DataValue dv =
        opcua::DataValue::fromScalar(static_cast<uint8_t>(route_.current_reserve() + 2));
    dv.setStatus(opcua::status::Good);
    dv.setSourceTimestamp(opcua::DateTime::now());
    Publish(tag, std::move(dv));
}

bool Ostrel300::UpdateSystemDateTime(Tag* tag) {
    opcua::DateTime t = NewReadTime();
    if (t.get() == 0)
        t = ReadTime();
    if (t.get() == 0)
        return false;
    opcua::DataValue dv = opcua::DataValue::fromScalar(t);
    dv.setStatus(opcua::status::Good);
    dv.setSourceTimestamp(opcua::DateTime::now());
    Publish(tag, std::move(dv));
    return true;
}

// ---- one tag on demand ----------------------------------------------------------------------

void Ostrel300::Read(Tag* tag) {
    if (!tag || error_count_ != 0 || skip_count_ != 0)
        return;
    std::list<Tag*> one{tag};
    if (!InRange(tag)) {
        PublishStatus(one, opcua::status::Bad);
        return;
    }
    unsigned const g = GetGroupIdx(tag);
    bool ok = true;
    switch (tag->type_) {
        case Tag::Input:
        case Tag::Output: {
            if (!IsGroupEnabled(g) || tag->variable_ < 0 || tag->variable_ > 1)
                return;
            TagMap statuses, values;
            (tag->variable_ == 0 ? statuses : values)[g] = one;
            ok = UpdateGroups(statuses, values, g);
            break;
        }
        case Tag::Regulator: {
            if (!IsRegGroupEnabled(g))
                return;
            TagMap map{{g, one}};
            ok = UpdateRegulators(map, g);
            break;
        }
        case Tag::General:
            ok = UpdateGenerals(one);
            break;
        case Tag::TableCell:
            ok = UpdateTables(one);
            break;
        case Tag::MemoryCell:
            ok = UpdateMemory(one);
            break;
        default:
            return;
    }
    if (!ok && !Stopping())
        PublishStatus(one, opcua::status::BadCommunicationError);
}

}  // namespace ostrel
