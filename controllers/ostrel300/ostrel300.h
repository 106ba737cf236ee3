#pragma once

#include <array>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/device.h"

namespace ostrel {

// The 300-series controller: 1680 channels in 160 groups of four kinds (DI, AI, DO, AO), 100
// regulators in 20 groups, tables and non-volatile memory cells, polled with its own commands.
class Ostrel300 : public Device {
public:
    static constexpr unsigned kChannels = 1680;
    static constexpr unsigned kRegulators = 100;
    static constexpr unsigned kGroupBytes = 23;  // 20 bytes of channel groups, 3 of regulators

    // By kind (DI, AI, DO, AO): first global channel, groups, channels per group.
    static constexpr unsigned OFFSET_TABLE[4] = {0, 640, 960, 1360};
    static constexpr unsigned GROUPS_COUNT_TABLE[4] = {40, 40, 40, 40};
    static constexpr unsigned CHANNELS_IN_GROUP_TABLE[4] = {16, 8, 10, 8};

    Ostrel300();
    ~Ostrel300() override;

    void PostLoad() override;
    void CreateTags() override;
    using Device::CreateTags;
    void BindItem(Tag* tag) override;
    void ClearItems() override;
    unsigned reserve_tags_count() const override { return 5064; }
    virtual int alg_memory_count() const { return 200; }

    // Every channel and regulator; statuses by global channel index and by regulator number - 1
    // (missing entries give 0), point names by key ("DI1.1", "REG1").
    void CreateTags(std::vector<Tag::Status> const& channelStatuses,
                    std::vector<Tag::Status> const& regulatorStatuses,
                    std::unordered_map<std::string, std::string> const& names);

    unsigned GetGroupIdx(Tag const* tag) const;
    int GetChanIdxInGroup(Tag const* tag) const;
    bool IsGroupEnabled(unsigned group) const;
    bool IsRegGroupEnabled(unsigned group) const;
    bool HasValidTags(std::map<unsigned, std::list<Tag*>>& map, unsigned group);
    bool HasValidMemoryTags() const;

    // The default name ("DI-01-01") and the key ("DI1.1") of global channel `index`.
    static std::string ChannelName(unsigned index);
    static std::string ChannelKey(unsigned index);

    static TagItems const O300InputTags, O300OutputTags, O300GeneralTags, O300TableTags,
        O300RegulatorTags, O300MemoryTags;

protected:
    std::map<unsigned, std::list<Tag*>> group_status_tags_;
    std::map<unsigned, std::list<Tag*>> group_value_tags_;
    std::map<unsigned, std::list<Tag*>> regulator_group_tags_;
    std::array<uint8_t, kGroupBytes> groups_enabled_{};
    std::list<Tag*> table_tags_;
    std::map<unsigned, bool> table_valid_;
    std::map<unsigned, std::vector<float>> table_values_;
    std::list<Tag*> memory_tags_;
};

}  // namespace ostrel
