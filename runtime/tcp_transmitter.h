#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/transmitter.h"

namespace ostrel {

class IoThread;

// The transmitter of one controller reached over Ethernet.
class TcpTransmitter : public Transmitter {
public:
    static constexpr uint16_t DEFAULT_PORT = 23847;

    // Creates its link to the address on port(), on the channel's I/O thread `io` (one of its
    // own without); connects nothing.
    explicit TcpTransmitter(const std::string& address, std::shared_ptr<IoThread> io = nullptr);
    // Over any byte link with TCP framing (a scripted link in tests).
    explicit TcpTransmitter(std::unique_ptr<Link> link);

    // The controllers' TCP port, DEFAULT_PORT unless changed. Changing it is a seam for tests
    // that run simulated controllers side by side; nothing in the configuration sets it.
    static uint16_t port();
    static void set_port(uint16_t port);

protected:
    // Sets the request's first byte (the address) to 0 in place, so the journal shows it so.
    void encode() override;
    ErrorCode receive() override;
};

}  // namespace ostrel
