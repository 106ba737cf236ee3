#pragma once

#include <map>
#include <memory>
#include <optional>

#include "model/device.h"
#include "model/device_data_source.h"
#include "runtime/channel.h"
#include "scripted_transmitter.h"

// A controller whose buffers a test sizes and reads, on the model code of ZGK (GET_VERSION
// answered with 'X', 0, 0, 'A').
class TestController : public ostrel::Device {
public:
    TestController() {
        set_name("Test");
        type_ = Type::ZGK;
    }
    using Device::avgs_;
    using Device::error_count_;
    using Device::general_tags_;
    using Device::logics_;
    using Device::reg_algs_;
    using Device::regs_;
    using Device::skip_count_;
    using Device::states16_;
    using Device::states_;
    using Device::values_;

    bool IsDsc(unsigned) const override { return discrete; }
    bool discrete = false;  // inputs are discrete

    // A tag of kind `type`, variable `variable`, point `number`, declared as `data_type`; it is
    // sorted into its polling list at once.
    ostrel::Tag* add(int type, int variable, unsigned number,
                     opcua::ua::DataTypeId data_type = opcua::ua::DataTypeId::Float) {
        add_tag(std::make_unique<ostrel::Tag>(type, variable, data_type, ostrel::kReadWrite, number,
                                              "", "T", "", ostrel::Tag::Active));
        ostrel::Tag* t = tag(tags_count() - 1);
        BindItem(t);
        return t;
    }
};

Bytes const kVersion = {'X', 0x00, 0x00, 'A'};

// A controller on a serial channel whose one transmitter is scripted; by default it answers
// GET_VERSION and every write with its acknowledgement, and nothing else.
struct PipelineFixture {
    PipelineFixture() {
        channel.type_ = ostrel::Channel::Serial;
        auto tx = std::make_shared<ScriptedTransmitter>();
        main = tx.get();
        channel.serial_transmitter_ = tx;
        device = new TestController;
        channel.add_child(device);
        device->set_error_try_count(1);
        main->set_script([this](Bytes const& r) { return answer(r); });
    }

    // The scripted answers: by command byte; GET_VERSION is answered unless `silent`.
    std::optional<Bytes> answer(Bytes const& r) {
        if (silent || r.size() < 2)
            return std::nullopt;
        auto it = answers.find(r[1]);
        if (it != answers.end())
            return it->second;
        if (r[1] == ostrel::Device::CMD_GET_VERSION)
            return kVersion;
        return std::nullopt;
    }

    opcua::DataValue value(ostrel::Tag* t) {
        opcua::NodeId const id(1, "tag");
        device->data_source().bind_tag(id, t);
        return device->data_source().read(id);
    }

    ostrel::Channel channel;
    ScriptedTransmitter* main = nullptr;
    TestController* device = nullptr;  // owned by the channel
    std::map<uint8_t, Bytes> answers;
    bool silent = false;
};
