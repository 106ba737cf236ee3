#pragma once

#include "model/device.h"

namespace ostrel {

// 24 discrete inputs and 25 outputs, polled with the route check and the states query only.
class ZGK : public Device {
public:
    ZGK();

    static constexpr unsigned kInputs = 24;
    static constexpr unsigned kOutputs = 25;

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned) const override { return true; }
};

}  // namespace ostrel
