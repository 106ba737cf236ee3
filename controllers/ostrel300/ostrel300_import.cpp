// The import of a 300-series configuration document ("*.kcf300") into the controller's tag set.

#include <pugixml.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "controllers/ostrel300/ostrel300.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

size_t count_children(pugi::xml_node node) {
    size_t n = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        ++n;
    return n;
}

Tag::Status enabled(pugi::xml_node node) {
    return node.attribute("enabled").as_int() == 1 ? Tag::Active : Tag::Available;
}

using Names = std::unordered_map<std::string, std::string>;

// Folders name points, and a tag's node id is its folder's id, a dot and its name: two points with
// one folder, or a folder whose id is another point's tag ("X" and "X.CV"), would give two nodes
// one id. The first point (in tag order) keeps its folder; a later one gets "_2", "_3", ...
// appended to its name. The general and memory tags keep their fixed names, so they come first.
void make_folders_unique(Names& names, TagLayout const& layout) {
    std::set<std::string> folders, variables;
    auto is_free = [&](std::string const& folder, TagItems const& rows) {
        if (folders.count(folder) || variables.count(folder))
            return false;
        for (TagItem const& row : rows)
            if (folders.count(folder + "." + row.name) || variables.count(folder + "." + row.name))
                return false;
        return true;
    };
    auto take = [&](std::string const& folder, TagItems const& rows) {
        folders.insert(folder);
        for (TagItem const& row : rows)
            variables.insert(folder + "." + row.name);
    };
    // The folder of a point: its rows' folder format with the point text.
    auto folder_of = [](TagItems const& rows, std::string const& point) {
        return fill_template(rows.front().folder, point);
    };
    // Their folders are taken like any other: a point named "COMMON" would land among them.
    for (TagLayout::Point const& p : layout.points()) {
        if (!Ostrel300::PointKey(p).empty())
            continue;
        std::string const point = p.name.empty() ? std::to_string(p.number) : p.name;
        for (TagItem const& row : *p.rows) {
            std::string const folder = folder_of(*p.rows, point);
            folders.insert(folder);
            variables.insert(folder + "." + fill_template(row.name, point));
        }
    }
    for (TagLayout::Point const& p : layout.points()) {
        std::string const key = Ostrel300::PointKey(p);
        if (key.empty())
            continue;
        auto const it = names.find(key);
        std::string const name = it != names.end() ? it->second : p.name;
        std::string const point = name.empty() ? std::to_string(p.number) : name;
        if (is_free(folder_of(*p.rows, point), *p.rows)) {
            take(folder_of(*p.rows, point), *p.rows);
            continue;
        }
        for (unsigned k = 2;; ++k) {
            std::string const candidate = point + "_" + std::to_string(k);
            if (is_free(folder_of(*p.rows, candidate), *p.rows)) {
                take(folder_of(*p.rows, candidate), *p.rows);
                names[key] = candidate;
                break;
            }
        }
    }
}

}  // namespace

bool Ostrel300::ImportConfig(pugi::xml_document const& doc, bool importNames) {
    // Everything is read and checked before the tag set is touched: a file that breaks half way
    // leaves the controller as it was.
    pugi::xml_node const root = doc.child("ostrel300");
    if (!root)
        return false;
    pugi::xml_node const channels = root.child("channels");
    if (!channels || count_children(channels) != 4)
        return false;
    std::vector<Tag::Status> statuses(kChannels, Tag::Available);
    unsigned kind = 0;
    for (pugi::xml_node k = channels.first_child(); k; k = k.next_sibling(), ++kind) {
        if (count_children(k) != GROUPS_COUNT_TABLE[kind])
            return false;
        unsigned g = 0;
        for (pugi::xml_node group = k.first_child(); group; group = group.next_sibling(), ++g) {
            unsigned const per = CHANNELS_IN_GROUP_TABLE[kind];
            if (count_children(group) != per)
                return false;
            unsigned c = 0;
            for (pugi::xml_node ch = group.first_child(); ch; ch = ch.next_sibling(), ++c)
                statuses[OFFSET_TABLE[kind] + per * g + c] = enabled(ch);
        }
    }
    std::vector<Tag::Status> regulators;
    for (pugi::xml_node r = root.child("regulators").first_child(); r; r = r.next_sibling())
        regulators.push_back(enabled(r));
    Names names;
    if (importNames)
        for (pugi::xml_node id : root.child("program").children("prog_ids"))
            names[id.attribute("cnum").as_string()] = id.attribute("id").as_string();
    make_folders_unique(names, layout());

    // The new set starts from nothing: no folder, tag or polling entry of the old one is left.
    ClearItems();
    clear_children();
    folders_.clear();
    tags_.clear();
    CreateTags(statuses, regulators, names);
    return true;
}

}  // namespace ostrel
