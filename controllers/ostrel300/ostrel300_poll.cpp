// The poll cycle of the 300 controller after its channel groups: route check, group bitmap,
// regulator groups, general data, tables and memory cells.

#include <cstring>

#include "controllers/ostrel300/node_monitor.h"
#include "controllers/ostrel300/ostrel300.h"
#include "model/device_data_source.h"

namespace ostrel {

namespace {

// While the reserve route is in use, the reserve poll count climbs by one per successful ping and
// drops back to 0 on reaching this value, e.g. 30 → 0.
constexpr int kReservePollWrap = 31;

}  // namespace

bool Ostrel300::Start() {
    // The main route is node 0 and reserves are nodes 1, 2, … in order; the list stops at the
    // first missing reserve transmitter, so later reserves are not monitored.
    std::vector<NodeMonitor::NodeConfig> routes{{MainTransmitter(), address(), 0}};
    for (int i = 0; i < kMaxReserves; ++i) {
        Transmitter* const tx = ReserveTransmitter(i);
        if (!tx)
            break;
        routes.push_back({tx, route_settings().reserves[i].address, i + 1});
    }
    // The new monitor is in place before the old one is destroyed (which waits for its checks).
    auto fresh = std::make_unique<NodeMonitor>(this, routes);
    // After the swap, `fresh` holds the old monitor and destroys it at scope end; the route goes
    // back to the main one with no reserve index.
    node_monitor_.swap(fresh);
    route_.set({false, -1});
    return true;
}

void Ostrel300::Stop() {
    // With no monitor, Ping returns false until Start runs again.
    node_monitor_.reset();
}

bool Ostrel300::Ping() {
    if (!node_monitor_ || !node_monitor_->ping())
        return false;
    // Node 0 (or less) is the main route; node k > 0 is reserve k − 1, e.g. node 2 sets the route
    // to {true, 1}.
    int const c = node_monitor_->current_node();
    if (c <= 0) {
        route_.set({false, -1});
        set_reserve_poll_count(0);
    } else {
        route_.set({true, c - 1});
        int const polls = reserve_poll_count() + 1;
        set_reserve_poll_count(polls < kReservePollWrap ? polls : 0);
    }
    return true;
}

void Ostrel300::PollRest() {
    // A regulator group is polled only when it is enabled and has valid tags; on failure its tags
    // get the status with no records.
    for (unsigned k = 0; k < kRegulatorGroups; ++k)
        PollStep(
            IsRegGroupEnabled(k) && HasValidTags(regulator_group_tags_, k),
            [this, k] { return UpdateRegulators(regulator_group_tags_, k); },
            [this, k](opcua::StatusCode s) { UpdateRegulators(regulator_group_tags_, k, {}, s); });
    PollStep(
        true, [this] { return UpdateGenerals(general_tags_); },
        [this](opcua::StatusCode s) { UpdateGenerals(general_tags_, s); });
    if (!table_tags_.empty())
        PollStep(
            true, [this] { return UpdateTables(table_tags_); },
            [this](opcua::StatusCode s) { UpdateTables(table_tags_, s); });
    // Memory cells are asked for only when valid memory tags exist.
    if (HasValidMemoryTags())
        PollStep(
            true, [this] { return UpdateMemory(memory_tags_); },
            [this](opcua::StatusCode s) { UpdateMemory(memory_tags_, {}, 0, s); });
}

// Publishes the one status to every group's tags without any exchange.
void Ostrel300::PublishRest(opcua::StatusCode status) {
    for (unsigned k = 0; k < kRegulatorGroups; ++k)
        UpdateRegulators(regulator_group_tags_, k, {}, status);
    UpdateGenerals(general_tags_, status);
    UpdateTables(table_tags_, status);
    UpdateMemory(memory_tags_, {}, 0, status);
}

bool Ostrel300::UpdateGroupsStates(opcua::StatusCode& status) {
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    // The reply must echo the command and carry at least kGroupBytes bitmap bytes after it.
    if (!Exchange(InternalTransmitter(), a) || a.size() < 1 + kGroupBytes || a[0] != CMD_GET_STATES)
        return false;
    for (size_t i = 0; i < kGroupBytes; ++i)
        groups_enabled_[i].store(a[1 + i]);
    status = opcua::status::Good;
    error_count_ = 0;
    return true;
}

// ---- general data ---------------------------------------------------------------------------

bool Ostrel300::UpdateGenerals(std::list<Tag*>& tags) {
    // One CPU-state request serves all three CPU variables and publishes for the whole list, so
    // later matches in the loop skip it.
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
                // A failed exchange ends the update with false; tags after this one are not
                // handled.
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
    // Only a five-byte answer that echoes the command is used; any other answer still returns
    // true, but gives the CPU points BadOutOfService.
    bool const ok = a.size() == 5 && a[0] == CMD_GET_CPU_STATE;
    uint8_t const b3 = ok ? a[3] : 0;
    uint8_t const b4 = ok ? a[4] : 0;
    // 0 when bit 0x10 of byte 3 is clear; 1 when bit 0x08 of byte 4 is clear; otherwise 3 on a
    // reserve route and 2 on the main one. E.g. b3 = 0x10 and b4 = 0x08 on the main route give 2.
    uint8_t const dub = !(b3 & 0x10) ? 0 : !(b4 & 0x08) ? 1 : route_.use_reserve() ? 3 : 2;
    PublishEach(tags, opcua::status::Good, [&](Tag* tag) -> std::optional<opcua::DataValue> {
        int const v = tag->variable_;
        if (v != kVariableSysStatus && v != kVariableLocks && v != kVariableDubStatus)
            return std::nullopt;
        if (!ok)
            return with_status({}, opcua::status::BadOutOfService);
        if (v == kVariableSysStatus)
            return with_status(opcua::DataValue::fromScalar(static_cast<uint16_t>(b4 << 8 | b3)),
                               opcua::status::Good);
        if (v == kVariableLocks)
            return with_status(opcua::DataValue::fromScalar(static_cast<uint8_t>(b3 >> 6 & 1)),
                               opcua::status::Good);
        return with_status(opcua::DataValue::fromScalar(dub), opcua::status::Good);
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
    std::optional<opcua::DateTime> const t = ReadClock();
    // While stopping, an unread clock publishes nothing.
    if (!t && Stopping())
        return false;
    // A clock neither request could read is a point the cycle could not read.
    opcua::DataValue dv = t ? with_status(opcua::DataValue::fromScalar(*t), opcua::status::Good)
                            : with_status({}, opcua::status::BadCommunicationError);
    dv.setSourceTimestamp(opcua::DateTime::now());
    Publish(tag, std::move(dv));
    return t.has_value();
}

std::optional<opcua::DateTime> Ostrel300::ReadClock() {
    // A reply whose time is zero counts as no time.
    auto const time = [](std::optional<opcua::DateTime> const& t) {
        return t && t->get() != 0 ? t : std::nullopt;
    };
    std::optional<opcua::DateTime> t;
    // After both requests went unanswered, the next kClockRest calls return nothing without an
    // exchange.
    if (clock_unanswered_) {
        if (clock_rest_ > 0) {
            --clock_rest_;
            return std::nullopt;
        }
        // One try, of each request in turn, so that a controller that knows only the old one
        // is found again as well.
        uint8_t const command = clock_ask_new_ ? CMD_NEW_GET_TIME : CMD_GET_TIME;
        clock_ask_new_ = !clock_ask_new_;
        // When this single try goes unanswered, the rest starts over, unless the device is
        // stopping.
        if (!AskTime(command, t, 1)) {
            if (!Stopping())
                clock_rest_ = kClockRest;
            return std::nullopt;
        }
        clock_unanswered_ = false;
        // Once answered, normal passes start again with the new request.
        clock_ask_new_ = true;
        if (time(t))
            return t;
    }
    // The new request, else up to three of the old one; once both went unanswered the clock
    // is not asked again until its rest is over.
    bool const new_answered = AskTime(CMD_NEW_GET_TIME, t);
    if (time(t))
        return t;
    for (int i = 0; i < 3; ++i) {
        bool const answered = AskTime(CMD_GET_TIME, t);
        // An answered old request that carries a time ends the search; a zero time still yields
        // nothing.
        if (answered && t)
            return time(t);
        // The clock is put to rest only when both the new request and this old one went
        // unanswered; answers without a time just retry, up to three times.
        if (!answered && !new_answered) {
            if (!Stopping()) {
                clock_unanswered_ = true;
                clock_rest_ = kClockRest;
            }
            break;
        }
    }
    return std::nullopt;
}

// ---- one tag on demand ----------------------------------------------------------------------

void Ostrel300::Read(Tag* tag) {
    // Nothing is read while errors or skips are counted, or when ReadChannel has handled the tag
    // as a channel.
    if (!tag || error_count_ != 0 || skip_count_ != 0 || ReadChannel(tag))
        return;
    std::list<Tag*> one{tag};
    // An out-of-range number gets BadConfigurationError without an exchange.
    if (!InRange(tag)) {
        PublishStatus(one, opcua::status::BadConfigurationError);
        return;
    }
    bool ok = true;
    switch (tag->type_) {
        case Tag::Regulator: {
            unsigned const g = GetGroupIdx(tag);
            // The tag of a switched-off group is left without any new status.
            if (!IsRegGroupEnabled(g))
                return;
            // A map holding only group g, with just this tag in it.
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
    // Failures seen while stopping are not published.
    if (!ok && !Stopping())
        PublishStatus(one, opcua::status::BadCommunicationError);
}

}  // namespace ostrel
