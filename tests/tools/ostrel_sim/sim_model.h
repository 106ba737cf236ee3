#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::sim {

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
};

const std::vector<ModelInfo>& models();

// By name (any letter case) or by model code; null when no row matches.
const ModelInfo* find_model(const std::string& name_or_code);

}  // namespace ostrel::sim
