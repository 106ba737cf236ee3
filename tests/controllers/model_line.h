#pragma once

// A controller of a real model on a serial channel whose transmitter is scripted: the test says
// what the controller answers and sees every request it was sent.

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../model/scripted_transmitter.h"
#include "model/device.h"
#include "model/device_data_source.h"
#include "runtime/channel.h"

template <class Model = ostrel::Device>
struct ModelLine {
    // `version` is the model's GET_VERSION answer; other requests go to `fixed`, then `answer`.
    explicit ModelLine(Bytes version, std::unique_ptr<Model> model = std::make_unique<Model>())
        : version_(std::move(version)) {
        channel.type_ = ostrel::Channel::Serial;
        auto tx = std::make_shared<ScriptedTransmitter>();
        this->tx = tx.get();
        channel.serial_transmitter_ = tx;
        device = model.release();
        channel.add_child(device);
        device->set_error_try_count(1);
        tx->set_script([this](Bytes const& r) -> std::optional<Bytes> {
            if (r.size() >= 2 && r[1] == ostrel::Device::CMD_GET_VERSION)
                return version_;
            if (auto it = fixed.find(r.size() >= 2 ? r[1] : 0); it != fixed.end())
                return it->second;
            return answer ? answer(r) : std::nullopt;
        });
    }

    // The default tag set, every tag in the polling lists.
    void create_tags() {
        device->CreateTags();
        device->ClearItems();
        device->SplitTags();
    }

    ostrel::Tag* find(std::string const& folder, std::string const& name) const {
        for (size_t i = 0; i < device->tags_count(); ++i) {
            ostrel::Tag* t = device->tag(i);
            if (t->folder_ == folder && t->name() == name)
                return t;
        }
        return nullptr;
    }

    opcua::DataValue value(ostrel::Tag* t) const {
        opcua::NodeId const id(1, "probe");
        device->data_source().bind_tag(id, t);
        return device->data_source().read(id);
    }

    ostrel::Channel channel;
    ScriptedTransmitter* tx = nullptr;
    Model* device = nullptr;         // owned by the channel
    std::map<uint8_t, Bytes> fixed;  // answers by command byte
    std::function<std::optional<Bytes>(Bytes const&)> answer;

private:
    Bytes version_;
};

// [command, 0, bytes...]: the answer of a group query.
inline Bytes group_answer(uint8_t command, Bytes const& data) {
    Bytes a{command, 0};
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

// The bytes of little-endian floats.
inline Bytes float_bytes(std::vector<float> const& floats) {
    Bytes out(floats.size() * 4);
    if (!floats.empty())
        std::memcpy(out.data(), floats.data(), out.size());
    return out;
}
