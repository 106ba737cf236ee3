// The channel points of the 300 family and the poll cycle around them, shared by the controller
// and its operator panel.

#include "controllers/ostrel300/ostrel300_core.h"

#include <cstring>

#include "model/text_format.h"

namespace ostrel {

namespace {

// The records of a group's analog-values answer [0x91, group high, group low, n, n records]:
// nothing when it is shorter than its count says or echoes another command.
std::optional<std::vector<Ostrel300Core::Chan>> group_records(std::vector<uint8_t> const& answer) {
    using Chan = Ostrel300Core::Chan;
    // The answer carries four header bytes before the records: the command echo, the group's high
    // and low bytes, and the record count n.
    if (answer.size() < 4 || answer[0] != Device::CMD_GET_ALL_ANALOG_VALUES)
        return std::nullopt;
    // Each Chan is 6 bytes, so a count of 3 needs at least 4 + 18 = 22 bytes; bytes past the
    // counted records are ignored.
    size_t const n = answer[3];
    if (answer.size() < 4 + sizeof(Chan) * n)
        return std::nullopt;
    std::vector<Chan> records(n);
    // The packed records are copied byte for byte; the guard keeps an empty vector's data pointer
    // away from memcpy, and n = 0 gives an empty list.
    if (n > 0)
        std::memcpy(records.data(), answer.data() + 4, sizeof(Chan) * n);
    return records;
}

// Indexed by kind 0..3, in the order of OFFSET_TABLE.
char const* const kKinds[4] = {"DI", "AI", "DO", "AO"};

// Kind of global channel `index`, its group and channel within the kind (both 1-based).
struct ChannelPlace {
    unsigned kind, group, channel;
};

// Walks down from AO to the last kind whose first global index is not above i. For example, i =
// 700 is below AO's 1360 and DO's 960 but not below AI's 640, so it is kind 1 with local index 60
// and 8 per group: group 8, channel 5.
ChannelPlace place(unsigned i) {
    unsigned kind = 3;
    while (kind > 0 && i < Ostrel300Core::OFFSET_TABLE[kind])
        --kind;
    unsigned const per = Ostrel300Core::CHANNELS_IN_GROUP_TABLE[kind];
    unsigned const local = i - Ostrel300Core::OFFSET_TABLE[kind];
    return {kind, local / per + 1, local % per + 1};
}

// Two route states are one route when both the reserve use flag and the current reserve match; any
// other field is ignored.
bool same_route(DeviceRoute::State a, DeviceRoute::State b) {
    return a.use_reserve == b.use_reserve && a.current_reserve == b.current_reserve;
}

}  // namespace

// ---- geometry -------------------------------------------------------------------------------

std::string Ostrel300Core::ChannelName(unsigned index) {
    // Index 700 gives "AI-08-05".
    ChannelPlace const p = place(index);
    return s_fmt("%s-%02u-%02u", kKinds[p.kind], p.group, p.channel);
}

std::string Ostrel300Core::ChannelKey(unsigned index) {
    // The same place without padding: index 700 gives "AI8.5".
    ChannelPlace const p = place(index);
    return s_fmt("%s%u.%u", kKinds[p.kind], p.group, p.channel);
}

void Ostrel300Core::AddChannels(TagLayout& layout, TagItems const& rows, unsigned first,
                                unsigned end) {
    for (unsigned i = first; i < end; ++i) {
        std::string const name = ChannelName(i);
        // Inputs are numbered from 1 by global index, while outputs restart at 1, so global index
        // 960 becomes output 1 and 1679 becomes output 720.
        layout.add(rows, i < kInputs ? i + 1 : i - kInputs + 1, name, name);
    }
}

bool Ostrel300Core::InChannelRange(Tag const* tag) {
    unsigned const n = tag->number_;
    // Tags of any other type pass, so the numbers of regulators and general tags are not checked
    // here.
    if (tag->type_ == Tag::Input)
        return n >= 1 && n <= kInputs;
    if (tag->type_ == Tag::Output)
        return n >= 1 && n <= kOutputs;
    return true;
}

unsigned Ostrel300Core::GetGroupIdx(Tag const* tag) {
    unsigned const n = tag->number_;
    if (n == 0 || !InChannelRange(tag))
        return kNoGroup;
    if (tag->type_ == Tag::Input)
        return n <= 640 ? (n - 1) / 16 : 40 + (n - 641) / 8;
    if (tag->type_ == Tag::Output)
        return n <= 400 ? 80 + (n - 1) / 10 : 120 + (n - 401) / 8;
    // Any other type falls back to groups of 16, with no upper bound.
    return (n - 1) / 16;
}

unsigned Ostrel300Core::GetChanIdxInGroup(Tag const* tag) {
    unsigned const n = tag->number_;
    if (n == 0 || !InChannelRange(tag))
        return kNoGroup;
    if (tag->type_ == Tag::Input)
        return n <= 640 ? (n - 1) % 16 : (n - 641) % 8;
    if (tag->type_ == Tag::Output)
        return n <= 400 ? (n - 1) % 10 : (n - 401) % 8;
    return (n - 1) % 16;
}

bool Ostrel300Core::IsGroupEnabled(unsigned g) const {
    // Reads bit g % 8 of byte g / 8, least significant first, so group 13 is bit 5 of byte 1.
    // Indices at or past kChannelGroups read false, although the bitmap's last three bytes hold
    // regulator bits.
    return g < kChannelGroups && (groups_enabled_[g / 8].load() >> (g % 8) & 1) != 0;
}

bool Ostrel300Core::HasValidTags(TagMap const& map, unsigned group) {
    auto const it = map.find(group);
    if (it == map.end())
        return false;
    // A missing group entry and a group of only inactive tags both count as nothing worth a query.
    for (Tag const* t : it->second)
        if (t->status_ == Tag::Active)
            return true;
    return false;
}

void Ostrel300Core::BindItem(Tag* tag) {
    if (!tag)
        return;
    if (tag->type_ != Tag::Input && tag->type_ != Tag::Output)
        return Device::BindItem(tag);
    // A number outside its kind is never polled: it would index past the group bitmap, or land
    // in another point's place.
    unsigned const g = GetGroupIdx(tag);
    if (g == kNoGroup)
        return;
    // Variable 0 is the channel's STATUS word and 1 its CV; any other variable is put in no group
    // and so is never polled.
    if (tag->variable_ == 0)
        group_status_tags_[g].push_back(tag);
    else if (tag->variable_ == 1)
        group_value_tags_[g].push_back(tag);
}

bool Ostrel300Core::NamesPoint(Tag const& tag) const {
    if (tag.type_ != Tag::Input && tag.type_ != Tag::Output)
        return Device::NamesPoint(tag);
    // Any other variable, and input or output number 0, names no point.
    return (tag.variable_ == 0 || tag.variable_ == 1) && InChannelRange(&tag) && tag.number_ >= 1;
}

void Ostrel300Core::ClearItems() {
    Device::ClearItems();
    // The group lists are emptied with the base's items, because BindItem appends and a rebind
    // would otherwise list each tag twice.
    group_status_tags_.clear();
    group_value_tags_.clear();
}

// ---- channel groups -------------------------------------------------------------------------

opcua::StatusCode Ostrel300Core::ChannelQuality(unsigned state) {
    // Uncertain is tested first, so a word with bits of both masks, such as 0x8004, reads
    // Uncertain.
    if (state & kStateUncertain)
        return opcua::status::Uncertain;
    if (state & kStateSensorFailure)
        return opcua::status::BadSensorFailure;
    return opcua::status::Good;
}

opcua::DataValue Ostrel300Core::CheckValue(Chan const& record) {
    // A bit of either mask leaves the value empty, so such a channel publishes only its quality.
    if (record.state & kStateNoValue)
        return {};
    return opcua::DataValue::fromScalar(float{record.value});
}

bool Ostrel300Core::UpdateGroups(TagMap& statuses, TagMap& values, unsigned g) {
    std::vector<uint8_t> a{RequestAddress(), CMD_GET_ALL_ANALOG_VALUES,
                           static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g & 0xFF)};
    // Exchange leaves the answer in `a`, which is parsed next.
    if (!Exchange(InternalTransmitter(), a))
        return false;
    std::optional<std::vector<Chan>> const records = group_records(a);
    if (!records)
        return false;
    UpdateGroups(statuses, values, g, *records, opcua::status::Good);
    // Only a parsed answer resets the error count; a failed exchange or a refused answer leaves it
    // as it was.
    error_count_ = 0;
    return true;
}

void Ostrel300Core::UpdateGroups(TagMap& statuses, TagMap& values, unsigned g,
                                 std::vector<Chan> const& records, opcua::StatusCode status) {
    // A channel is found by its place in the group; one that the answer leaves out (a short
    // answer, or one of no records) was not confirmed and reads Bad.
    auto record = [&](Tag const* tag) -> Chan const* {
        unsigned const c = GetChanIdxInGroup(tag);
        // kNoGroup is past any records size, so a tag outside its kind also gets no record.
        return c < records.size() ? &records[c] : nullptr;
    };
    auto const st = statuses.find(g);
    if (st != statuses.end())
        PublishEach(st->second, status, [&](Tag* tag) {
            Chan const* r = record(tag);
            // The STATUS tag reads Good with the raw state word whatever its bits are; quality
            // from those bits goes only on the CV.
            return r ? with_status(opcua::DataValue::fromScalar(uint16_t{r->state}),
                                   opcua::status::Good)
                     : with_status({}, opcua::status::Bad);
        });
    auto const va = values.find(g);
    if (va != values.end())
        PublishEach(va->second, status, [&](Tag* tag) {
            Chan const* r = record(tag);
            return r ? with_status(CheckValue(*r), ChannelQuality(r->state))
                     : with_status({}, opcua::status::Bad);
        });
}

std::optional<std::vector<uint8_t>> Ostrel300Core::OutputRequest(Tag const* tag, float value) {
    if (tag->type_ != Tag::Output)
        return std::nullopt;
    unsigned const g = GetGroupIdx(tag);
    unsigned const c = GetChanIdxInGroup(tag);
    if (g == kNoGroup)
        return std::nullopt;
    // Output numbers 1..400 are discrete, and that one test picks both the command and the value
    // encoding.
    bool const discrete = tag->number_ <= 400;
    // Byte 0 is 0 as built here; the place c follows the group as two bytes, high byte first.
    std::vector<uint8_t> request{0,
                                 discrete ? CMD_SET_OUT : CMD_SET_ANALOG_OUT,
                                 static_cast<uint8_t>(g >> 8),
                                 static_cast<uint8_t>(g & 0xFF),
                                 static_cast<uint8_t>(c >> 8),
                                 static_cast<uint8_t>(c & 0xFF)};
    if (discrete) {
        // Any positive value switches a discrete output on; zero, negatives and NaN switch it off.
        request.push_back(value > 0.0f ? 1 : 0);
    } else {
        uint8_t raw[sizeof(float)];
        std::memcpy(raw, &value, sizeof raw);  // IEEE-754 little-endian, as the controllers take it
        request.insert(request.end(), raw, raw + sizeof raw);
    }
    return request;
}

// ---- the poll cycle -------------------------------------------------------------------------

bool Ostrel300Core::PollCycle() {
    // Both flags belong to this cycle and decide its result: a failed query or a lost route fails
    // the cycle only after every query has been run or published.
    cycle_failed_ = false;
    cycle_lost_ = false;
    opcua::StatusCode status = opcua::status::Good;
    // A failed ping or group bitmap query ends the cycle before anything is published.
    if (!Ping() || !UpdateGroupsStates(status))
        return false;
    for (unsigned g = 0; g < kChannelGroups; ++g) {
        auto publish = [this, g](opcua::StatusCode s) {
            UpdateGroups(group_status_tags_, group_value_tags_, g, {}, s);
        };
        // With a non-Good bitmap status, every group is published with that status and none is
        // queried.
        if (!status.isGood()) {
            publish(status);  // the bitmap answer says the groups cannot be read
            continue;
        }
        // A group is queried only when its bitmap bit is set and one of its STATUS or CV tags is
        // active; otherwise it is published BadOutOfService.
        bool const polled = IsGroupEnabled(g) && (HasValidTags(group_status_tags_, g) ||
                                                  HasValidTags(group_value_tags_, g));
        PollStep(
            polled, [this, g] { return UpdateGroups(group_status_tags_, group_value_tags_, g); },
            publish);
    }
    // The model's remaining queries run after the groups and share cycle_lost_, so a route lost
    // among the groups also skips them.
    PollRest();
    return !cycle_failed_ && !cycle_lost_;
}

void Ostrel300Core::PollStep(bool polled, std::function<bool()> const& query,
                             std::function<void(opcua::StatusCode)> const& publish) {
    if (cycle_lost_) {
        if (!Stopping())
            publish(opcua::status::BadCommunicationError);
        return;
    }
    if (!polled) {
        publish(opcua::status::BadOutOfService);
        return;
    }
    // A successful query publishes its own results.
    if (query())
        return;
    if (Stopping()) {
        cycle_lost_ = true;  // cut short by the channel's stop: nothing is published
        return;
    }
    // The route may have broken under the query: the route check moves the controller to a
    // route that answers, if there is one, and the query is asked there before anything is
    // marked bad. A route that still answers means the query itself failed.
    DeviceRoute::State const before = route_.get();
    // `before` is taken ahead of the ping, so a route switch that Ping makes can be seen.
    if (!Ping()) {
        cycle_lost_ = true;
        if (!Stopping())
            publish(opcua::status::BadCommunicationError);
        return;
    }
    // The query is asked again only when Ping moved the controller to another route; on the same
    // route it is not repeated.
    if (!same_route(before, route_.get()) && query())
        return;
    // The route answers but the query failed, so the cycle is marked failed while later queries
    // still run.
    cycle_failed_ = true;
    if (!Stopping())
        publish(opcua::status::BadCommunicationError);
}

void Ostrel300Core::PublishAll(opcua::StatusCode status) {
    // Every channel group is published with no records, which puts `status` on all of them, and
    // then the model's other tags follow.
    for (unsigned g = 0; g < kChannelGroups; ++g)
        UpdateGroups(group_status_tags_, group_value_tags_, g, {}, status);
    PublishRest(status);
}

bool Ostrel300Core::ReadChannel(Tag* tag) {
    if (tag->type_ != Tag::Input && tag->type_ != Tag::Output)
        return false;
    unsigned const g = GetGroupIdx(tag);
    std::list<Tag*> one{tag};
    // A number outside its kind is answered BadConfigurationError at once, without a query.
    if (g == kNoGroup) {
        PublishStatus(one, opcua::status::BadConfigurationError);
        return true;
    }
    // Other variables and tags of disabled groups count as handled, with nothing published.
    if ((tag->variable_ != 0 && tag->variable_ != 1) || !IsGroupEnabled(g))
        return true;
    // The tag alone is placed in the map of its variable while the other map stays empty, so the
    // whole group is queried but only this tag is published.
    TagMap mine{{g, one}}, none;
    bool const ok = tag->variable_ == 0 ? UpdateGroups(mine, none, g) : UpdateGroups(none, mine, g);
    // Nothing is published during a stop, as in the poll cycle.
    if (!ok && !Stopping())
        PublishStatus(one, opcua::status::BadCommunicationError);
    return true;
}

}  // namespace ostrel
