#pragma once

#include <string>

#include "runtime/transmitter.h"

namespace ostrel {

// The transmitter of one serial line, shared by every controller on it.
class SerialTransmitter : public Transmitter {
public:
    // Creates its link on the device path; opens nothing.
    explicit SerialTransmitter(const std::string& port);
    // Over any byte link with serial framing (a scripted link in tests).
    explicit SerialTransmitter(std::unique_ptr<Link> link);

protected:
    void encode() override;
    ErrorCode receive() override;
};

}  // namespace ostrel
