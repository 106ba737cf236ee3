#pragma once

#include "model/device.h"

namespace ostrel {

// Sixteen field devices: DEV01..DEV08 with one analog input and two current outputs each,
// DEV09..DEV16 with two discrete or NAMUR inputs each. No general tags.
class OstrelDravoD : public Device {
public:
    OstrelDravoD();

    // Analog inputs (value before state), discrete/NAMUR inputs, current outputs.
    static TagItems const DravoDInputTags, DravoDDscInputTags, DravoDOutputTags;

protected:
    // Inputs 1..24 at state bytes 0..23 (analog values 0..7), outputs 1..16 at 24..39.
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned) const override { return false; }
};

}  // namespace ostrel
