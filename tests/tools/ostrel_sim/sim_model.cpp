#include "ostrel_sim/sim_model.h"

#include <algorithm>
#include <cctype>

namespace ostrel::sim {

std::vector<ModelInfo> zgk_models() {
    std::vector<ModelInfo> rows;
    // ZGK: 24 discrete inputs and 25 outputs in one state block; outputs are set one by one
    // and the controller takes the general acknowledgement and the clock.
    rows.push_back({"ZGK", 0, {'X', 0x00, 0x00, 'A'}, 49, 0, 0, 0, 0, 0, 24, {0x03, 0x10, 0x12}});
    return rows;
}

const std::vector<ModelInfo>& models() {
    static const std::vector<ModelInfo> table = [] {
        std::vector<ModelInfo> all;
        for (auto family : {zgk_models, series_models, ostrel73_9_tavra_models, ostrel300_models}) {
            for (ModelInfo& row : family()) {
                all.push_back(std::move(row));
            }
        }
        return all;
    }();
    return table;
}

const ModelInfo* find_model(const std::string& name_or_code) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    const bool numeric =
        !name_or_code.empty() && std::all_of(name_or_code.begin(), name_or_code.end(),
                                             [](unsigned char c) { return std::isdigit(c) != 0; });
    for (const ModelInfo& model : models()) {
        if (numeric ? std::to_string(model.code) == name_or_code
                    : lower(model.name) == lower(name_or_code)) {
            return &model;
        }
    }
    return nullptr;
}

}  // namespace ostrel::sim
