#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "ostrel_sim/sim_model.h"

namespace ostrel::sim {

class Controller;

// How a channel group of a 300-family controller misbehaves.
enum class GroupFault { None, Fail, Short, Malformed, Question };

// The 300 family's own data. Channel values and state words are the controller's common
// `values` and `states16` blocks, by global channel index 0..1679 (DI, AI, DO, AO).
struct State300 : ModelState {
    static constexpr size_t kRegisterBytes = 52;
    std::array<uint8_t, 23> groups{};  // channel groups 0..159, then regulator groups 0..19
    std::map<unsigned, GroupFault> group_faults;
    std::vector<std::array<uint8_t, kRegisterBytes>> regulators;  // as the wire carries them
    std::map<unsigned, std::vector<float>> tables;                // table 1..255 -> cells
    std::vector<uint8_t> memory;                                  // one entry per cell, 0 or 1
};

std::vector<ModelInfo> ostrel300_models();

// The 300 family's command-line settings, applied to one controller; a controller of another
// family is left alone.
struct Options300 {
    std::vector<unsigned> groups_off;      // channel groups 0..159 switched off
    std::vector<unsigned> reg_groups_off;  // regulator groups 0..19 switched off
    std::map<unsigned, GroupFault> group_faults;
    std::map<unsigned, unsigned> tables;  // table -> cell count
};
void apply_300_options(Controller& controller, const Options300& options);

// "fail", "short", "malformed".
bool parse_group_fault(const std::string& text, GroupFault& fault);

}  // namespace ostrel::sim
