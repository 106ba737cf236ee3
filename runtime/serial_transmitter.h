#pragma once

#include <chrono>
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

    // The stations on a bus take a broadcast frame before the next request.
    static constexpr std::chrono::milliseconds BROADCAST_PAUSE{50};

protected:
    void encode() override;
    ErrorCode receive() override;
    std::chrono::milliseconds broadcast_pause() const override { return BROADCAST_PAUSE; }
    // A bus reply carries no address: the guard after an unanswered try is one try's timeout.
    std::chrono::milliseconds guard_time() const override;
    // The two CRC bytes after an accepted reply's sum byte, which the receiver leaves unread.
    size_t reply_tail() const override { return 2; }
};

}  // namespace ostrel
