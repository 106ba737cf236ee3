// The operator panel's poll cycle and output writes: group bitmap, channel groups, accounting
// values and general data, with the error limit and its rest cycles.

#include <cstring>

#include "controllers/ostrel300/group_answer.h"
#include "controllers/ostrel300/ostrel300_panel.h"
#include "model/numeric_variant.h"

namespace ostrel {

namespace {

constexpr uint16_t kStateUncertain = 0x8200;
constexpr uint16_t kStateSensorFailure = 0x6004;
constexpr uint16_t kStateNoValue = kStateUncertain | kStateSensorFailure;
constexpr unsigned kGroups = 160;
constexpr unsigned kBitmapBytes = 20;
constexpr unsigned kErrorLimit = 1;
constexpr unsigned kRestCycles = 2;  // plus the cycle that resets the count

opcua::DataValue with_status(opcua::DataValue dv, opcua::StatusCode status) {
    dv.setStatus(status);
    return dv;
}

}  // namespace

void Ostrel300Panel::Update() {
    if (skip_count_ > 0) {
        --skip_count_;
        return;
    }
    if (error_count_ > kErrorLimit) {
        error_count_ = 0;
        skip_count_ = kRestCycles;
        return;
    }
    // A cycle cut short by the channel's stop says nothing about the panel.
    if (PollCycle() || Stopping())
        return;
    if (++error_count_ > kErrorLimit)
        PublishAll(opcua::status::BadCommunicationError);
}

bool Ostrel300Panel::PollCycle() {
    opcua::StatusCode status = opcua::status::Good;
    if (!Ping() || !UpdateGroupsStates(status))
        return false;
    for (unsigned g = 0; g < kGroups; ++g) {
        if (!status.isGood()) {
            UpdateGroups(group_status_tags_, group_value_tags_, g, {}, status);
        } else if (!IsGroupEnabled(g) ||
                   !(HasValidTags(group_status_tags_, g) || HasValidTags(group_value_tags_, g))) {
            UpdateGroups(group_status_tags_, group_value_tags_, g, {},
                         opcua::status::BadOutOfService);
        } else if (!UpdateGroups(group_status_tags_, group_value_tags_, g)) {
            // The group's tags never keep an old value marked Good while good group-state
            // answers keep resetting the count.
            if (!Stopping())
                UpdateGroups(group_status_tags_, group_value_tags_, g, {},
                             opcua::status::BadCommunicationError);
            return false;
        }
    }
    if (!avg_tags_.empty() && !UpdateAvgs(avg_tags_))
        return false;
    return UpdateGenerals(general_tags_);
}

void Ostrel300Panel::PublishAll(opcua::StatusCode status) {
    for (unsigned g = 0; g < kGroups; ++g)
        UpdateGroups(group_status_tags_, group_value_tags_, g, {}, status);
    UpdateAvgs(avg_tags_, status);
    UpdateGenerals(general_tags_, status);
}

bool Ostrel300Panel::UpdateGroupsStates(opcua::StatusCode& status) {
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    if (!Exchange(InternalTransmitter(), a) || a.empty() || a[0] != CMD_GET_STATES)
        return false;
    if (a.size() > kBitmapBytes) {
        std::memcpy(groups_enabled_.data(), a.data() + 1, kBitmapBytes);
        status = opcua::status::Good;
    } else if (a.size() == 2 && a[1] == '?') {
        status = opcua::status::BadNotSupported;
    } else {
        return false;
    }
    error_count_ = 0;
    return true;
}

bool Ostrel300Panel::UpdateGroups(TagMap& statuses, TagMap& values, unsigned g) {
    std::optional<std::vector<Chan>> const records =
        QueryGroupRecords<Chan>(*this, RequestAddress(), CMD_GET_ALL_ANALOG_VALUES, g);
    if (!records)
        return false;
    UpdateGroups(statuses, values, g, *records, opcua::status::Good);
    error_count_ = 0;
    return true;
}

void Ostrel300Panel::UpdateGroups(TagMap& statuses, TagMap& values, unsigned g,
                                  std::vector<Chan> const& records, opcua::StatusCode status) {
    // A channel is found by its place in the group; one that a short answer leaves out has no
    // value, never a neighbour's. An answer of no records publishes Good without values.
    auto record = [&](Tag const* tag) -> Chan const* {
        unsigned const c = GetChanIdxInGroup(tag);
        return c < records.size() ? &records[c] : nullptr;
    };
    auto missing = [&] {
        return with_status({}, records.empty() ? opcua::status::Good : opcua::status::Bad);
    };
    auto const st = statuses.find(g);
    if (st != statuses.end())
        PublishEach(st->second, status, [&](Tag* tag) {
            Chan const* r = record(tag);
            return r ? with_status(opcua::DataValue::fromScalar(uint16_t{r->state}),
                                   opcua::status::Good)
                     : missing();
        });
    auto const va = values.find(g);
    if (va != values.end())
        PublishEach(va->second, status, [&](Tag* tag) {
            Chan const* r = record(tag);
            return r ? with_status(CheckValue(*r), ChannelQuality(r->state)) : missing();
        });
}

opcua::StatusCode Ostrel300Panel::ChannelQuality(unsigned state) {
    if (state & kStateUncertain)
        return opcua::status::Uncertain;
    if (state & kStateSensorFailure)
        return opcua::status::BadSensorFailure;
    return opcua::status::Good;
}

opcua::DataValue Ostrel300Panel::CheckValue(Chan const& record) {
    if (record.state & kStateNoValue)
        return {};
    return opcua::DataValue::fromScalar(record.value);
}

void Ostrel300Panel::Read(Tag* tag) {
    if (!tag || error_count_ != 0 || skip_count_ != 0)
        return;
    if (tag->type_ == Tag::Input || tag->type_ == Tag::Output) {
        unsigned const g = GetGroupIdx(tag);
        if ((tag->variable_ != 0 && tag->variable_ != 1) || !IsGroupEnabled(g))
            return;
        TagMap mine{{g, {tag}}}, none;
        bool const ok =
            tag->variable_ == 0 ? UpdateGroups(mine, none, g) : UpdateGroups(none, mine, g);
        if (!ok)
            PublishStatus(mine[g], opcua::status::BadCommunicationError);
    } else if (tag->type_ == Tag::General) {
        std::list<Tag*> one{tag};
        if (!UpdateGenerals(one))
            UpdateGenerals(one, opcua::status::BadCommunicationError);
    }
}

opcua::StatusCode Ostrel300Panel::Write(Tag* tag, opcua::Variant const& value) {
    if (tag && tag->type_ == Tag::Output && tag->variable_ != 1)
        return opcua::status::Bad;
    return Device::Write(tag, value);
}

opcua::StatusCode Ostrel300Panel::WriteOutput(Tag* tag, opcua::Variant const& value) {
    // Any numeric scalar the tag's type can hold is taken, as the other models' writes do; the
    // point is addressed by group and channel, as one byte could not name outputs past 256.
    std::optional<float> const f = written_float(*tag, value);
    unsigned const n = tag->number_;
    if (!f || n < 1 || n > 720)
        return opcua::status::Bad;
    unsigned const g = GetGroupIdx(tag);
    unsigned const c = GetChanIdxInGroup(tag);
    bool const discrete = n <= 400;
    std::vector<uint8_t> request{0,
                                 discrete ? uint8_t{0x12} : uint8_t{0x14},
                                 static_cast<uint8_t>(g >> 8),
                                 static_cast<uint8_t>(g & 0xFF),
                                 static_cast<uint8_t>(c >> 8),
                                 static_cast<uint8_t>(c & 0xFF)};
    if (discrete) {
        request.push_back(*f > 0.0f ? 1 : 0);
    } else {
        uint8_t raw[sizeof(float)];
        std::memcpy(raw, &*f, sizeof raw);  // IEEE-754 little-endian, as the panel takes it
        request.insert(request.end(), raw, raw + sizeof raw);
    }
    return SendWrite(std::move(request));
}

}  // namespace ostrel
