#pragma once

#include <cstdint>
#include <vector>

#include "ostrel_sim/sim_model.h"

namespace ostrel::sim {

// The regulator records of a 4-, 5- or 7-series controller as the controller keeps them: per
// regulator the 28-byte record and the 21-byte algorithm record, whether or not the answer
// carries the latter. A regulator write changes the fields its mask names.
struct SeriesState : ModelState {
    static constexpr size_t kRecord = 28 + 21;
    std::vector<uint8_t> regs;  // kRecord bytes a regulator
};

}  // namespace ostrel::sim
