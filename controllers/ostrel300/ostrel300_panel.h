#pragma once

#include <array>
#include <list>
#include <map>
#include <vector>

#include "model/device.h"

namespace ostrel {

// Operator panel of the 300 series: the 1680 channel points of the controller, read group by
// group, 72 accounting values and two general tags.
class Ostrel300Panel : public Device {
public:
#pragma pack(push, 1)
    // One channel of a group answer (little-endian).
    struct Chan {
        float value;
        uint16_t state;
    };
#pragma pack(pop)

    static constexpr unsigned kAccounting = 72;

    Ostrel300Panel();

    void PostLoad() override {}
    void CreateTags() override;
    using Device::CreateTags;
    void BindItem(Tag* tag) override;
    void ClearItems() override;
    unsigned reserve_tags_count() const override {
        return 3434;
    }
    void Update() override;
    void Read(Tag* tag) override;
    opcua::StatusCode Write(Tag* tag, opcua::Variant const& value) override;

    void CreateIOTags();
    bool IsGroupEnabled(unsigned group) const;
    unsigned GetGroupIdx(Tag const* tag) const;
    unsigned GetChanIdxInGroup(Tag const* tag) const;
    bool HasValidTags(std::map<unsigned, std::list<Tag*>>& map, unsigned group) const;

    using TagMap = std::map<unsigned, std::list<Tag*>>;
    // Group-state query: false when the exchange failed or the answer was refused; `status` is
    // BadNotSupported when the panel has no group bitmap ([0x84, '?']), else Good.
    bool UpdateGroupsStates(opcua::StatusCode& status);
    bool UpdateGroups(TagMap& statuses, TagMap& values, unsigned group);
    // Publishes one group from its records, or `status` without values when it is not Good.
    void UpdateGroups(TagMap& statuses, TagMap& values, unsigned group,
                      std::vector<Chan> const& records, opcua::StatusCode status);
    static opcua::DataValue CheckValue(Chan const& record);
    using Device::CheckValue;
    // Quality of a channel from its 16-bit state word. The accounting values have no state and
    // keep the base rule (Good), so this is not the base's per-index operation.
    static opcua::StatusCode ChannelQuality(unsigned state);
    // An output value by group and channel: 0x12 with 0 or 1 for a discrete output, 0x14 with
    // the float for an analog one. Good only when the panel acknowledged.
    opcua::StatusCode WriteOutput(Tag* tag, opcua::Variant const& value) override;

    static TagItems const O300PanelInputTags, O300PanelOutputTags, O300PanelGeneralTags,
        O300PanelAvgTags;

protected:
    std::map<unsigned, std::list<Tag*>> group_status_tags_;
    std::map<unsigned, std::list<Tag*>> group_value_tags_;
    // Written by the polling thread only; writes do not read it.
    std::array<uint8_t, 20> groups_enabled_{};

private:
    // Steps of one cycle after the rest test; false when one failed.
    bool PollCycle();
    void PublishAll(opcua::StatusCode status);
};

static_assert(sizeof(Ostrel300Panel::Chan) == 6, "channel record is 6 bytes on the wire");

}  // namespace ostrel
