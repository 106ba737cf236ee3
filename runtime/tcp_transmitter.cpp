#include "runtime/tcp_transmitter.h"

#include <atomic>

#include "runtime/tcp_frame.h"
#include "runtime/tcp_link.h"

namespace ostrel {

namespace {
std::atomic<uint16_t> controller_port{TcpTransmitter::DEFAULT_PORT};
}  // namespace

TcpTransmitter::TcpTransmitter(const std::string& address, std::shared_ptr<IoThread> io)
    : Transmitter(std::make_unique<TcpLink>(address, port(), std::move(io))) {}

TcpTransmitter::TcpTransmitter(std::unique_ptr<Link> link) : Transmitter(std::move(link)) {}

uint16_t TcpTransmitter::port() {
    return controller_port.load();
}

void TcpTransmitter::set_port(uint16_t port) {
    controller_port.store(port);
}

void TcpTransmitter::encode() {
    if (!request_.empty()) {
        request_[0] = 0;
    }
    frame_ = encode_tcp_frame(request_);
}

Transmitter::ErrorCode TcpTransmitter::receive() {
    return receive_tcp_frame(link(), response_);
}

}  // namespace ostrel
