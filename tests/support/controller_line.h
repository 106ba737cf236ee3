#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/device.h"
#include "model/device_data_source.h"
#include "runtime/channel.h"
#include "scripted_transmitter.h"

// A controller on a serial channel whose one transmitter is scripted: the test says what the
// controller answers and sees every request it was sent. A request is answered, in this order:
// not at all while `silent`; by `handlers`, then `answers`, by its command byte; GET_VERSION
// with `version`; else by `otherwise`, the model's own script. No answer makes the try fail.
template <class Model = ostrel::Device>
class ControllerLine {
public:
    using Handler = std::function<std::optional<Bytes>(Bytes const& request)>;

    explicit ControllerLine(std::unique_ptr<Model> model = std::make_unique<Model>(),
                            std::optional<Bytes> version = std::nullopt)
        : version(std::move(version)) {
        channel.set_type(ostrel::Channel::Serial);
        auto tx = std::make_shared<ScriptedTransmitter>();
        main = tx.get();
        channel.set_serial_transmitter(tx);
        device = model.release();
        channel.add_child(device);
        device->set_error_try_count(1);
        main->set_script([this](Bytes const& r) { return answer(r); });
    }
    ControllerLine(ControllerLine const&) = delete;
    ControllerLine& operator=(ControllerLine const&) = delete;

    // The scripted answer to the request `r`.
    std::optional<Bytes> answer(Bytes const& r) const {
        if (silent || r.size() < 2)
            return std::nullopt;
        if (auto const h = handlers.find(r[1]); h != handlers.end())
            return h->second(r);
        if (auto const a = answers.find(r[1]); a != answers.end())
            return a->second;
        if (version && r[1] == ostrel::Device::CMD_GET_VERSION)
            return version;
        return otherwise ? otherwise(r) : std::nullopt;
    }

    // The model's default tag set, every tag in the polling lists.
    void create_tags() {
        device->CreateTags();
        device->ClearItems();
        device->SplitTags();
    }
    // Prepares the polling lists and whatever the model starts, as a channel start does.
    void start() {
        device->ClearItems();
        device->SplitTags();
        device->Start();
    }

    ostrel::Tag* find(std::string const& folder, std::string const& name) const {
        return find_if(
            [&](ostrel::Tag const& t) { return t.folder_ == folder && t.name() == name; });
    }
    ostrel::Tag* find(int type, int variable, unsigned number) const {
        return find_if([&](ostrel::Tag const& t) {
            return t.type_ == type && t.variable_ == variable && t.number_ == number;
        });
    }
    // The tag of kind `type`, variable `variable`, point `number`, made active.
    ostrel::Tag* activate(int type, int variable, unsigned number) {
        ostrel::Tag* t = find(type, variable, number);
        if (t)
            t->status_ = ostrel::Tag::Active;
        return t;
    }

    // What a client reading the tag is given.
    opcua::DataValue value(ostrel::Tag* t) const {
        opcua::NodeId const id(1, "tag");
        device->data_source().bind_tag(id, t);
        return device->data_source().read(id);
    }
    // How many requests with this command byte the controller was sent.
    size_t sent(uint8_t command) const {
        size_t n = 0;
        for (Bytes const& r : main->requests())
            n += r.size() > 1 && r[1] == command;
        return n;
    }

    ostrel::Channel channel;
    ScriptedTransmitter* main = nullptr;
    Model* device = nullptr;  // owned by the channel
    bool silent = false;
    std::map<uint8_t, Handler> handlers;  // by command byte
    std::map<uint8_t, Bytes> answers;     // by command byte
    std::optional<Bytes> version;         // the GET_VERSION answer
    Handler otherwise;

private:
    template <class Match>
    ostrel::Tag* find_if(Match match) const {
        for (size_t i = 0; i < device->tags_count(); ++i) {
            ostrel::Tag* t = device->tag(i);
            if (t && match(*t))
                return t;
        }
        return nullptr;
    }
};

// The status code and the scalar value a tag was last published with.
inline uint32_t code(ostrel::Tag const* t) {
    return t->value_.getStatus().get();
}
template <class T>
T scalar(ostrel::Tag const* t) {
    return t->value_.getValue().getScalar<T>();
}
constexpr uint32_t kBad = 0x80000000U;

// Answer bytes: a little-endian float appended; little-endian floats; [command, 0, data...], the
// answer of a group query.
inline void put_float(Bytes& out, float f) {
    uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    out.insert(out.end(), raw, raw + 4);
}
inline Bytes float_bytes(std::vector<float> const& floats) {
    Bytes out(floats.size() * 4);
    if (!floats.empty())
        std::memcpy(out.data(), floats.data(), out.size());
    return out;
}
inline Bytes group_answer(uint8_t command, Bytes const& data) {
    Bytes a{command, 0};
    a.insert(a.end(), data.begin(), data.end());
    return a;
}
