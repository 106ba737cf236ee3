#pragma once

#include "model/device.h"

namespace ostrel {

// 7.3-series: inputs, analog outputs (kind 2), accounting parameters, outputs and regulators.
class Ostrel7_3 : public Device {
public:
    Ostrel7_3();

    static TagItems const O73InputTags, O73OutputTags, O73AnalogOutputTags, O73AvgTags,
        O73RegulatorTags, O73GeneralTags;
};

}  // namespace ostrel
