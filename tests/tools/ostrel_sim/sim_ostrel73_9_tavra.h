#pragma once

#include "ostrel_sim/sim_model.h"

namespace ostrel::sim {

// Regulator records (28 + 21 bytes each) of the models that keep them, written field by field.
struct RegulatorState : ModelState {
    explicit RegulatorState(size_t count);
    Bytes records;
};

// The answers these models give beyond the common ones: the 7.3's states and values in five
// parts, the SET_OUT of outputs with priority bytes, calculated parameters (analog outputs) at
// the model's own value cells, and the regulator records.
bool ostrel73_9_tavra_answer(Controller& controller, const Bytes& request,
                             std::optional<Bytes>& out);

}  // namespace ostrel::sim
