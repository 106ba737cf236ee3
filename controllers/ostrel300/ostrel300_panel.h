#pragma once

#include <array>
#include <list>
#include <map>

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

    void CreateIOTags();
    bool IsGroupEnabled(unsigned group) const;
    unsigned GetGroupIdx(Tag const* tag) const;
    unsigned GetChanIdxInGroup(Tag const* tag) const;
    bool HasValidTags(std::map<unsigned, std::list<Tag*>>& map, unsigned group) const;

    static TagItems const O300PanelInputTags, O300PanelOutputTags, O300PanelGeneralTags,
        O300PanelAvgTags;

protected:
    std::map<unsigned, std::list<Tag*>> group_status_tags_;
    std::map<unsigned, std::list<Tag*>> group_value_tags_;
    std::array<uint8_t, 20> groups_enabled_{};
};

static_assert(sizeof(Ostrel300Panel::Chan) == 6, "channel record is 6 bytes on the wire");

}  // namespace ostrel
