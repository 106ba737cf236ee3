#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/channel.h"

namespace ostrel {

class Device;

// The model probe of the automatic search: asks the controller at `address` on `link` (a serial
// device path, or an IP address when `type` is Ethernet) for its version over a temporary
// transmitter, and makes a controller of the model that answers, with its address and link set
// and its whole tag set published except the memory cells. Null when nothing answers or the
// answer names no model. The transmitter is closed and released in every case; a serial port
// that cannot be opened raises its error.
std::unique_ptr<Device> ProbeDevice(Channel::Type type, std::string const& link, uint8_t address);

}  // namespace ostrel
