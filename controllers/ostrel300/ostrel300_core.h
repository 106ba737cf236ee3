#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

#include "model/device.h"

namespace ostrel {

// What the 300 controller and its operator panel share: 1680 channel points (inputs 1..960,
// outputs 1..720) in 160 groups of four kinds, read group by group with their state words, and
// the poll cycle around those groups. Each model adds its group bitmap answer and the queries
// that follow the channel groups.
class Ostrel300Core : public Device {
public:
#pragma pack(push, 1)
    // One channel of a group answer (little-endian).
    struct Chan {
        float value;
        uint16_t state;
    };
#pragma pack(pop)
    using TagMap = std::map<unsigned, std::list<Tag*>>;

    // The analog output write; discrete outputs take the shared CMD_SET_OUT.
    static constexpr uint8_t CMD_SET_ANALOG_OUT = 0x14;

    static constexpr unsigned kChannels = 1680;
    static constexpr unsigned kChannelGroups = 160;
    static constexpr unsigned kInputs = 960;
    static constexpr unsigned kOutputs = 720;
    static constexpr unsigned kGroupBytes = 23;  // 20 bytes of channel groups, 3 of regulators
    static constexpr unsigned kNoGroup = 0xFFFFFFFFU;  // a tag whose number lies outside its kind

    // By kind (DI, AI, DO, AO): first global channel, groups, channels per group.
    static constexpr unsigned OFFSET_TABLE[4] = {0, 640, 960, 1360};
    static constexpr unsigned GROUPS_COUNT_TABLE[4] = {40, 40, 40, 40};
    static constexpr unsigned CHANNELS_IN_GROUP_TABLE[4] = {16, 8, 10, 8};

    // State word bits: either of kStateUncertain makes a channel Uncertain, else either of
    // kStateSensorFailure BadSensorFailure; a channel with any of them set carries no value.
    static constexpr uint16_t kStateUncertain = 0x8200;
    static constexpr uint16_t kStateSensorFailure = 0x6004;
    static constexpr uint16_t kStateNoValue = kStateUncertain | kStateSensorFailure;

    void ClearItems() override;
    // Inputs and outputs: STATUS or CV of a number within its kind.
    bool NamesPoint(Tag const& tag) const override;

    // The default name ("DI-01-01") and the key ("DI1.1") of global channel `index` (inputs from
    // 0, outputs from kInputs), and the global index of an input or output number.
    static std::string ChannelName(unsigned index);
    static std::string ChannelKey(unsigned index);
    static unsigned ChannelIndex(Tag::Type kind, unsigned number) {
        return kind == Tag::Output ? number + kInputs - 1 : number - 1;
    }
    // Adds global channels first..end - 1 made from `rows`, each named by ChannelName.
    static void AddChannels(TagLayout& layout, TagItems const& rows, unsigned first, unsigned end);

    // Whether an input or output number lies within its kind; true for any other tag.
    static bool InChannelRange(Tag const* tag);
    // Channel group 0..159 of an input or output, (n - 1) / 16 for any other tag; kNoGroup for
    // a number outside its kind (a hand-edited or imported file may hold any).
    static unsigned GetGroupIdx(Tag const* tag);
    // Place of an input or output in its group, (n - 1) % 16 for any other tag; kNoGroup for a
    // number outside its kind.
    static unsigned GetChanIdxInGroup(Tag const* tag);
    bool IsGroupEnabled(unsigned group) const;
    // Whether the group's list in `map` holds an active tag.
    static bool HasValidTags(TagMap const& map, unsigned group);

    // Quality of a channel from its 16-bit state word (not the base's quality of the state at an
    // index: these models keep no state buffer).
    static opcua::StatusCode ChannelQuality(unsigned state);
    // The channel's value, or none when its state word marks it invalid.
    static opcua::DataValue CheckValue(Chan const& record);
    using Device::CheckValue;

    // Group bitmap query: false when the exchange failed or the answer was refused; `status` is
    // what every channel group is published with when it is not Good.
    virtual bool UpdateGroupsStates(opcua::StatusCode& status) = 0;
    // One channel-group query: false when the exchange failed or the answer was refused, and
    // nothing is published then.
    bool UpdateGroups(TagMap& statuses, TagMap& values, unsigned group);
    // Publishes one group from its records, or `status` without values when it is not Good. A
    // channel the records do not carry has no value and reads Bad, never a neighbour's.
    void UpdateGroups(TagMap& statuses, TagMap& values, unsigned group,
                      std::vector<Chan> const& records, opcua::StatusCode status);

    // The output write request [0, 0x12 or 0x14, group, place, value]: discrete outputs 1..400
    // take 0 or 1, analog ones the float. Nothing for a number outside the outputs.
    static std::optional<std::vector<uint8_t>> OutputRequest(Tag const* tag, float value);

protected:
    void BindItem(Tag* tag) override;

    bool PollCycle() override;
    void PublishAll(opcua::StatusCode status) override;
    // The queries of a cycle after the channel groups, each through PollStep.
    virtual void PollRest() = 0;
    // Publishes `status` on every tag of those queries.
    virtual void PublishRest(opcua::StatusCode status) = 0;

    // One query of the cycle. Not polled: `publish(BadOutOfService)`. A failed query is asked
    // again when the route check moves the controller to another route; failed for good, its
    // tags are published BadCommunicationError and the cycle goes on with the next query. When
    // no route answers any more, this query and every later one of the cycle are published
    // BadCommunicationError without being asked. Nothing is published once the channel stops.
    void PollStep(bool polled, std::function<bool()> const& query,
                  std::function<void(opcua::StatusCode)> const& publish);

    // One tag of an input or output on demand; false when the tag is neither.
    bool ReadChannel(Tag* tag);

    TagMap group_status_tags_;
    TagMap group_value_tags_;
    // Written by the polling thread, read by writes on the server thread: one byte per atomic,
    // and a group test reads one byte.
    std::array<std::atomic<uint8_t>, kGroupBytes> groups_enabled_{};

private:
    bool cycle_failed_ = false;  // a query of this cycle failed
    bool cycle_lost_ = false;    // no route answered in this cycle
};

static_assert(sizeof(Ostrel300Core::Chan) == 6, "channel record is 6 bytes on the wire");

// `dv` with the status `status`; with an empty `dv`, the status without a value.
inline opcua::DataValue with_status(opcua::DataValue dv, opcua::StatusCode status) {
    dv.setStatus(status);
    return dv;
}

}  // namespace ostrel
