#pragma once

#include "model/device.h"

namespace ostrel {

class OstrelDravoD : public Device {
public:
    OstrelDravoD();

    // Analog inputs (value before state), discrete/NAMUR inputs, current outputs.
    static TagItems const DravoDInputTags, DravoDDscInputTags, DravoDOutputTags;
};

}  // namespace ostrel
