#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sim {

using Bytes = std::vector<uint8_t>;

class Controller;

// A model's own data, beyond the common blocks of Controller (tables, memory cells, ...).
struct ModelState {
    virtual ~ModelState() = default;
};

// A model's own answers, tried before the common ones. Returns true when it has dealt with the
// request, with the answer payload in `out` (left empty for a request that gets none).
using AnswerHook = bool (*)(Controller& controller, const Bytes& request,
                            std::optional<Bytes>& out);

// What the simulator needs to know of one controller model: how it announces itself and the
// sizes of the data blocks its group answers carry. A new model is one more row of models().
struct ModelInfo {
    const char* name;
    int code;                      // the model code of the configuration file
    std::vector<uint8_t> version;  // the GET_VERSION answer payload
    size_t states = 0;             // state bytes of GET_STATES
    size_t states16 = 0;           // or 16-bit state words
    size_t values = 0;             // floats of GET_ALL_ANALOG_VALUES
    size_t avgs = 0;               // floats of GET_AVG
    size_t logics = 0;             // logic flags of READ_LOGIC
    size_t regs = 0;               // regulator records (28 + 21 bytes each) of GET_REG_COEF
    size_t output_state_base = 0;  // state index of output 1, for SET_OUT
    std::vector<uint8_t> writes;   // write commands the model acknowledges
    AnswerHook answer = nullptr;   // the model's own requests, if any
    std::shared_ptr<ModelState> (*make_state)() = nullptr;  // its own data, if any
};

// Every model the simulator answers as: the rows of each family's list (zgk_models() and the
// families' own files), in one table.
const std::vector<ModelInfo>& models();

std::vector<ModelInfo> zgk_models();
std::vector<ModelInfo> ostrel73_9_tavra_models();
std::vector<ModelInfo> series_models();
std::vector<ModelInfo> ostrel300_models();

// By name (any letter case) or by model code; null when no row matches.
const ModelInfo* find_model(const std::string& name_or_code);

}  // namespace ostrel::sim
