// The import of a 7.3 configuration document ("*.kcf5") into the controller's tag set.

#include "controllers/ostrel7_3_import.h"

#include <cstring>

#include "controllers/ostrel7_3.h"

namespace ostrel {

namespace {

// Where a module's channels begin among the point positions, and how many it has.
struct Slot {
    size_t base;
    size_t channels;
};
constexpr Slot kNoSlot{0, 0};

bool is_discrete(pugi::xml_node module) {
    char const* const type = module.attribute("type").as_string();
    return std::strcmp(type, "1") == 0 || std::strcmp(type, "1Ex") == 0;
}

// Input modules 1..5 discrete have 24 channels from position 80, 6..10 discrete 16 from 200,
// analog ones 8 from 0; analog and discrete outputs 8 each from 280 and 440, 20 modules each.
Slot module_slot(ConfigImporter::GroupTypes group, size_t m, pugi::xml_node module) {
    switch (group) {
        case ConfigImporter::Inputs:
            if (m >= 10)
                return kNoSlot;
            if (!is_discrete(module))
                return {8 * m, 8};
            return m < 5 ? Slot{80 + 24 * m, 24} : Slot{200 + 16 * (m - 5), 16};
        case ConfigImporter::Calcs:
            return m < 20 ? Slot{280 + 8 * m, 8} : kNoSlot;
        case ConfigImporter::Outputs:
            return m < 20 ? Slot{440 + 8 * m, 8} : kNoSlot;
        default:
            return kNoSlot;
    }
}

// Groups whose items sit directly in the group: external channels from position 600,
// regulators from 0 of their own vector.
Slot flat_slot(ConfigImporter::GroupTypes group) {
    switch (group) {
        case ConfigImporter::ExternChans:
            return {600, 128};
        case ConfigImporter::Regulators:
            return {0, Ostrel7_3::kRegulators};
        default:
            return kNoSlot;
    }
}

}  // namespace

std::map<ConfigImporter::GroupTypes, ConfigImporter::ConfigTags> const ConfigImporter::config_map =
    {
        {None, {"", "", "", ""}},
        {Inputs, {"inputs", "module", "input", "enabled"}},
        {Outputs, {"outputs", "module", "output", "enabled"}},
        {Calcs, {"calcs", "calc_module", "aoutput", "enabled"}},
        {ExternChans, {"extern_chans", "", "extern_chan", "is_enabled"}},
        {Regulators, {"regulators", "", "regulator", "enabled"}},
        {Stat, {"stat", "", "item", ""}},
};

void ConfigImporter::process_group(GroupTypes group, std::vector<Tag::Status>& statuses) const {
    auto const row = config_map.find(group);
    if (row == config_map.end() || row->second.group.empty())
        return;
    ConfigTags const& names = row->second;
    pugi::xml_node const element = kconf_.child(names.group.c_str());
    if (!element)
        return;
    // An item is on when its attribute reads as the integer 1 ("01" too, "true" not).
    auto mark = [&](pugi::xml_node parent, Slot slot) {
        size_t k = 0;
        for (pugi::xml_node item : parent.children(names.item.c_str())) {
            if (k >= slot.channels)
                break;
            size_t const p = slot.base + k++;
            bool const on =
                names.enabled.empty() || item.attribute(names.enabled.c_str()).as_int() == 1;
            if (on && p < statuses.size())
                statuses[p] = Tag::Active;
        }
    };
    if (names.module.empty()) {
        mark(element, flat_slot(group));
        return;
    }
    size_t m = 0;
    for (pugi::xml_node module : element.children(names.module.c_str()))
        mark(module, module_slot(group, m++, module));
}

unsigned ConfigImporter::count_items(GroupTypes group) const {
    auto const row = config_map.find(group);
    if (row == config_map.end() || row->second.group.empty())
        return 0;
    unsigned n = 0;
    for (pugi::xml_node item [[maybe_unused]] :
         kconf_.child(row->second.group.c_str()).children(row->second.item.c_str()))
        ++n;
    return n;
}

bool Ostrel7_3::ImportConfig(pugi::xml_document const& doc, bool) {
    pugi::xml_node const kconf = doc.child("kconf");
    if (!kconf || std::strcmp(kconf.attribute("device").as_string(), "ostrel73") != 0)
        return false;
    // Everything is read before the tag set is touched.
    ConfigImporter const importer(kconf);
    std::vector<Tag::Status> points(kPositions, Tag::Available);
    for (auto group : {ConfigImporter::Inputs, ConfigImporter::Calcs, ConfigImporter::Outputs,
                       ConfigImporter::ExternChans})
        importer.process_group(group, points);
    std::vector<Tag::Status> regulators(kRegulators, Tag::Available);
    importer.process_group(ConfigImporter::Regulators, regulators);
    unsigned const accounting = importer.count_items(ConfigImporter::Stat);

    // The new set starts from nothing: no folder, tag or polling entry of the old one is left.
    ClearItems();
    clear_children();
    folders_.clear();
    tags_.clear();
    CreateTags(points, regulators, accounting);
    return true;
}

}  // namespace ostrel
