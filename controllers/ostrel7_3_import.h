#pragma once

#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "model/tag.h"

namespace ostrel {

// Reads the channel groups of a 7.3 configuration document ("kconf"): which inputs, outputs,
// analog outputs, external channels and regulators it switches on. Lives for one import.
class ConfigImporter {
public:
    enum GroupTypes : int {
        None = 0,
        Inputs = 1,
        Outputs = 2,
        Calcs = 3,
        ExternChans = 4,
        Regulators = 5,
        Stat = 6,
    };
    // Element names of a group, of a module in it (empty when the items sit in the group), of
    // an item, and the attribute that switches an item on (empty when none is read).
    struct ConfigTags {
        std::string group, module, item, enabled;
    };
    static std::map<GroupTypes, ConfigTags> const config_map;

    explicit ConfigImporter(pugi::xml_node kconf) : kconf_(kconf) {}

    // Sets to Active the entries of `statuses` (point positions, or regulators 0..7) whose items
    // are on. Each module marks only its own channels: items beyond a module's channel count,
    // modules beyond the controller's, and positions beyond `statuses` mark nothing.
    void process_group(GroupTypes group, std::vector<Tag::Status>& statuses) const;
    // The number of items of a group; 0 when it is missing.
    unsigned count_items(GroupTypes group) const;

private:
    pugi::xml_node kconf_;
};

}  // namespace ostrel
