#pragma once

// A generator of "*.kcf300" documents: a full, valid file by default, which a test then bends at
// the level it wants to break (a kind, a group, a channel) or fills with identifiers.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controllers/ostrel300/ostrel300.h"

struct Kcf300 {
    using Enabled = std::string;  // the "enabled" text of one item; "-" for no attribute
    using Group = std::vector<Enabled>;
    using Kind = std::vector<Group>;
    struct Id {
        std::optional<std::string> cnum, id;  // nothing: no attribute
    };

    std::string root = "ostrel300";
    bool has_channels = true;
    std::vector<Kind> kinds;                         // DI, AI, DO, AO
    std::optional<std::vector<Enabled>> regulators;  // nothing: no "regulators" element
    std::vector<Id> ids;                             // "prog_ids" of "program"
    bool has_program = true;

    // Every channel present and off.
    Kcf300() {
        for (unsigned k = 0; k < 4; ++k)
            kinds.emplace_back(ostrel::Ostrel300::GROUPS_COUNT_TABLE[k],
                               Group(ostrel::Ostrel300::CHANNELS_IN_GROUP_TABLE[k], "0"));
    }
    // Channel `c` (1-based) of group `g` (1-based) of kind `k` (0 DI .. 3 AO) switched on.
    Kcf300& on(unsigned k, unsigned g, unsigned c) {
        kinds.at(k).at(g - 1).at(c - 1) = "1";
        return *this;
    }
    Kcf300& name(std::string cnum, std::string id) {
        ids.push_back({std::move(cnum), std::move(id)});
        return *this;
    }

    std::string text() const {
        std::string x = "<?xml version=\"1.0\"?>\n<" + root + ">";
        auto item = [&x](char const* element, Enabled const& e) {
            x += std::string("<") + element + (e == "-" ? "" : " enabled=\"" + e + "\"") + "/>";
        };
        if (has_channels) {
            x += "<channels>";
            for (Kind const& kind : kinds) {
                x += "<kind>";
                for (Group const& group : kind) {
                    x += "<group>";
                    for (Enabled const& e : group)
                        item("channel", e);
                    x += "</group>";
                }
                x += "</kind>";
            }
            x += "</channels>";
        }
        if (regulators) {
            x += "<regulators>";
            for (Enabled const& e : *regulators)
                item("regulator", e);
            x += "</regulators>";
        }
        if (has_program) {
            x += "<program><other cnum=\"DI1.1\" id=\"Ignored\"/>";
            for (Id const& i : ids) {
                x += "<prog_ids";
                if (i.cnum)
                    x += " cnum=\"" + *i.cnum + "\"";
                if (i.id)
                    x += " id=\"" + *i.id + "\"";
                x += "/>";
            }
            x += "</program>";
        }
        return x + "</" + root + ">\n";
    }
};
