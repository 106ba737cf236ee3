#pragma once

#include <map>
#include <string>

#include "controller_line.h"
#include "controllers/device_models.h"
#include "controllers/ostrel300/ostrel300.h"
#include "ostrel_sim/sim_controller.h"

// A controller of one model on a scripted line that the simulator's controller of that model
// answers; `sim.writes` is what it took.
struct ModelLine : ControllerLine<> {
    // The model's own tag set; a 300-family controller also gets `tables` (number, cells).
    ModelLine(ostrel::Device::Type type, std::map<unsigned, unsigned> const& tables)
        : ControllerLine(ostrel::CreateDevice(type)),
          sim(*ostrel::sim::find_model(std::to_string(static_cast<int>(type))), 1) {
        otherwise = [this](Bytes const& r) { return sim.answer(r); };
        device->CreateTags();
        if (auto* o300 = dynamic_cast<ostrel::Ostrel300*>(device))
            o300->CreateTablesTags(tables);
    }
    ostrel::sim::Controller sim;
};
