#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../model/scripted_transmitter.h"
#include "controllers/device_models.h"
#include "model/device.h"
#include "model/device_data_source.h"
#include "ostrel_sim/sim_controller.h"
#include "runtime/channel.h"

// A controller of one model, with its whole tag set polled, on a serial channel whose
// transmitter is scripted: a request listed in `answers` gets that answer, any other the
// simulator's answer as that model, so that a test writes down only the bytes it is about.
struct SeriesFixture {
    explicit SeriesFixture(ostrel::Device::Type type)
        : sim(*ostrel::sim::find_model(std::to_string(static_cast<int>(type))), 1) {
        channel.type_ = ostrel::Channel::Serial;
        auto tx = std::make_shared<ScriptedTransmitter>();
        main = tx.get();
        channel.serial_transmitter_ = tx;
        device = ostrel::CreateDevice(type).release();
        channel.add_child(device);
        device->set_error_try_count(1);
        device->CreateTags();
        device->SplitTags();
        main->set_script([this](Bytes const& r) -> std::optional<Bytes> {
            auto const it = answers.find(r);
            return it != answers.end() ? std::optional<Bytes>(it->second) : sim.answer(r);
        });
    }

    // The tag of the folder and name; fails the test when there is none.
    ostrel::Tag* tag(std::string const& folder, std::string const& name) const {
        for (size_t i = 0; i < device->tags_count(); ++i) {
            ostrel::Tag* t = device->tag(i);
            if (t && t->folder_ == folder && t->name() == name)
                return t;
        }
        ADD_FAILURE() << "no tag " << folder << "." << name;
        static ostrel::Tag none;
        return &none;
    }

    opcua::DataValue value(ostrel::Tag* t) {
        opcua::NodeId const id(1, "tag");
        device->data_source().bind_tag(id, t);
        return device->data_source().read(id);
    }

    ostrel::Channel channel;
    ScriptedTransmitter* main = nullptr;
    ostrel::Device* device = nullptr;  // owned by the channel
    ostrel::sim::Controller sim;
    std::map<Bytes, Bytes> answers;
};
