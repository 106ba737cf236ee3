#include "runtime/serial_transmitter.h"

#include "runtime/serial_frame.h"
#include "runtime/serial_link.h"

namespace ostrel {

SerialTransmitter::SerialTransmitter(const std::string& port)
    : Transmitter(std::make_unique<SerialLink>(port)) {}

SerialTransmitter::SerialTransmitter(std::unique_ptr<Link> link) : Transmitter(std::move(link)) {}

void SerialTransmitter::encode() {
    frame_ = encode_serial_frame(request_);
}

std::chrono::milliseconds SerialTransmitter::guard_time() const {
    return SerialLink::TIMEOUT;
}

Transmitter::ErrorCode SerialTransmitter::receive() {
    return receive_serial_frame(link(), request_, response_);
}

}  // namespace ostrel
