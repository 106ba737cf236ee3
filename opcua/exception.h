#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "opcua/statuscode.h"

namespace opcua {

/// A failed OPC UA operation; what() is the status code's name.
class BadStatus : public std::exception {
public:
    explicit BadStatus(StatusCode code) noexcept : code_(code) {}

    StatusCode code() const noexcept { return code_; }
    const char* what() const noexcept override;

private:
    StatusCode code_;
};

/// The server could not listen on its port: the port, and the system's reason. Its status is
/// BadCommunicationError.
class BadListen : public BadStatus {
public:
    BadListen(uint16_t port, std::error_code reason) noexcept
        : BadStatus(status::BadCommunicationError), port_(port), reason_(reason) {}

    uint16_t port() const noexcept { return port_; }
    std::error_code reason() const noexcept { return reason_; }

private:
    uint16_t port_;
    std::error_code reason_;
};

/// The connection to the peer was lost or closed.
class BadDisconnect : public BadStatus {
public:
    explicit BadDisconnect(StatusCode code = status::BadConnectionClosed) noexcept : BadStatus(code) {}
};

/// A Variant was read as a type it does not hold, or as a scalar while it holds an array.
class BadVariantAccess : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Throws BadStatus when the code is bad.
inline void throwIfBad(StatusCode code) {
    code.throwIfBad();
}

}  // namespace opcua
