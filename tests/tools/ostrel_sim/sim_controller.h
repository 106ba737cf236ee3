#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel_sim/sim_model.h"

namespace ostrel::sim {

// One simulated controller: its model, bus address and data blocks. It answers requests
// [address, command, arguments...] with answer payloads as the controllers send them
// (the command byte first, except for the version and the old clock answers).
class Controller {
public:
    Controller(const ModelInfo& model, uint8_t address);

    const ModelInfo& model() const { return *model_; }
    uint8_t address() const { return address_; }

    // The answer payload, or nothing for a request that gets none (a broadcast, an empty one).
    std::optional<Bytes> answer(const Bytes& request);

    std::vector<uint8_t> states;
    std::vector<uint16_t> states16;
    std::vector<float> values;
    std::vector<float> avgs;
    std::vector<uint8_t> logics;
    // Accepted write requests, in order.
    std::vector<Bytes> writes;
    // The model's own data, made by its make_state; null for models without.
    std::shared_ptr<ModelState> state;

    bool takes(uint8_t command) const;
    static Bytes refused(uint8_t command) { return {command, '?'}; }

private:
    const ModelInfo* model_;
    uint8_t address_;
};

}  // namespace ostrel::sim
