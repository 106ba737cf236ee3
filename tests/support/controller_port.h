#pragma once

#include <cstdint>

#include "refusing_port.h"
#include "runtime/tcp_transmitter.h"

// TcpTransmitter::set_port is process-wide. A test that moves it holds one of these for as long
// as it needs the port: the default comes back however the test ends, an ASSERT included.
class ControllerPort {
public:
    explicit ControllerPort(uint16_t port) { ostrel::TcpTransmitter::set_port(port); }
    ~ControllerPort() { ostrel::TcpTransmitter::set_port(ostrel::TcpTransmitter::DEFAULT_PORT); }
    ControllerPort(ControllerPort const&) = delete;
    ControllerPort& operator=(ControllerPort const&) = delete;
};

// The controller port where nobody listens: every connection is refused at once.
class RefusingControllerPort {
public:
    uint16_t port() const { return refusing_.port(); }

private:
    RefusingPort refusing_;
    ControllerPort controllers_{refusing_.port()};
};
