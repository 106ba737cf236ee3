#pragma once

#include "model/device.h"

namespace ostrel {

// Current/pulse/PWM unit with one regulator in a record layout of its own.
class OstrelTavra : public Device {
public:
    OstrelTavra();

    // The one regulator, in the fixed folder "REG"; it has no configuration row.
    static TagItems const TavraRegulatorTags;
};

class OstrelTavra_IP : public Device {
public:
    OstrelTavra_IP();
};

}  // namespace ostrel
