#pragma once

#include <memory>

#include "controller_line.h"
#include "model/device.h"

// A controller whose buffers a test sizes and reads, on the model code of ZGK (GET_VERSION
// answered with 'X', 0, 0, 'A').
class TestController : public ostrel::Device {
public:
    TestController() {
        set_name("Test");
        type_ = Type::ZGK;
    }
    // The pipeline's own steps, which the tests drive one at a time.
    using Device::CheckValue;
    using Device::InternalTransmitter;
    using Device::NewReadTime;
    using Device::Ping;
    using Device::Read;
    using Device::ReadTime;
    using Device::reserve_poll_count;
    using Device::set_route;
    using Device::StateToQuality;
    using Device::StateToValue;
    using Device::SynchronizeTime;
    using Device::UpdateGenerals;
    using Device::UpdateValues;
    using Device::WriteCurrentTime;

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
    // Stands in for a model of any size: every tag is a point (the test's tags are its layout).
    bool HasPoint(ostrel::Tag const&) const override { return true; }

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

// A TestController on a scripted line that answers GET_VERSION and nothing else.
struct TestLine : ControllerLine<TestController> {
    TestLine() : ControllerLine(std::make_unique<TestController>(), kVersion) {}
};
