#pragma once

#include "model/device.h"

namespace ostrel {

// 24 discrete inputs and 25 outputs, polled with the route check and the states query only.
class ZGK : public Device {
public:
    ZGK();

    void CreateTags() override;
    using Device::CreateTags;
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    using Device::GetIdx;
    // Its inputs and outputs are the cells of its index mapping: a number mapped to no cell
    // names no point, as a number outside another model's spans does.
    bool NamesPoint(Tag const& tag) const override;
    bool IsDsc(unsigned) const override { return true; }

    static constexpr unsigned kInputs = 24;
    static constexpr unsigned kOutputs = 25;
};

}  // namespace ostrel
