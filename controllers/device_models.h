#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/device.h"

namespace ostrel {

// One controller model: the code the configuration file stores, the name the configurator
// shows, how the controller announces itself in its GET_VERSION answer, and how one is made.
// Adding a model is its class and its row in DeviceModels().
struct DeviceModel {
    Device::Type type;
    char const* display_name;
    // True when the GET_VERSION answer (at least four bytes, no refusal) names this model.
    bool (*announced)(std::vector<uint8_t> const& answer);
    std::unique_ptr<Device> (*make)();
};

// Every model, in the order the configurator offers them. A version answer belongs to the first
// row that takes it.
std::vector<DeviceModel> const& DeviceModels();

// The row of a model code, null when the code names no model.
DeviceModel const* FindModel(Device::Type type);

// The model a GET_VERSION answer announces, null for a refusal, a short answer or one that no
// model gives.
DeviceModel const* AnnouncedModel(std::vector<uint8_t> const& answer);

// A new controller of the model `type`, null for a code that names no model.
std::unique_ptr<Device> CreateDevice(Device::Type type);

}  // namespace ostrel
