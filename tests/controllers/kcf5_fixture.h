#pragma once

// A generator of 7.3 configuration documents ("kconf", "*.kcf5"), so that each case says only
// what it switches on.

#include <set>
#include <string>
#include <vector>

namespace kcf5 {

using Items = std::vector<std::string>;  // the "enabled" text of each item; "-" for none

// `n` items, off ("0") except those at `on`, which are "1".
inline Items items(size_t n, std::set<size_t> const& on = {}) {
    Items out(n, "0");
    for (size_t i : on)
        out[i] = "1";
    return out;
}
inline Items all_on(size_t n) {
    return Items(n, "1");
}

struct Module {
    std::string type;  // the input module's "type"; "-" for none
    Items items;
};

// One "*.kcf5" document.
struct Kcf5 {
    std::string device = "ostrel73";
    std::vector<Module> inputs;
    std::vector<Items> calcs, outputs;
    Items externs, regulators;
    int stat = -1;  // "item" elements of "stat"; -1: no "stat"

    std::string text() const {
        std::string x = "<?xml version=\"1.0\"?>\n<kconf device=\"" + device + "\">";
        auto list = [&x](char const* item, char const* attr, Items const& its) {
            for (std::string const& e : its)
                x += std::string("<") + item +
                     (e == "-" ? "" : std::string(" ") + attr + "=\"" + e + "\"") + "/>";
        };
        auto modules = [&](char const* group, char const* module, char const* item,
                           std::vector<Items> const& ms) {
            if (ms.empty())
                return;
            x += std::string("<") + group + ">";
            for (Items const& m : ms) {
                x += std::string("<") + module + ">";
                list(item, "enabled", m);
                x += std::string("</") + module + ">";
            }
            x += std::string("</") + group + ">";
        };
        if (!inputs.empty()) {
            x += "<inputs>";
            for (Module const& m : inputs) {
                x += m.type == "-" ? "<module>" : "<module type=\"" + m.type + "\">";
                list("input", "enabled", m.items);
                x += "</module>";
            }
            x += "</inputs>";
        }
        modules("outputs", "module", "output", outputs);
        modules("calcs", "calc_module", "aoutput", calcs);
        if (!externs.empty()) {
            x += "<extern_chans>";
            list("extern_chan", "is_enabled", externs);
            x += "</extern_chans>";
        }
        if (!regulators.empty()) {
            x += "<regulators>";
            list("regulator", "enabled", regulators);
            x += "</regulators>";
        }
        if (stat >= 0) {
            x += "<stat>";
            for (int i = 0; i < stat; ++i)
                x += "<item enabled=\"0\" name=\"p" + std::to_string(i) + "\"/>";
            x += "</stat>";
        }
        return x + "</kconf>\n";
    }
};

}  // namespace kcf5
