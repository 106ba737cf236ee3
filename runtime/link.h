#pragma once

#include <cstddef>
#include <string>

namespace ostrel {

// The byte pipe under a transmitter: opens, closes and recovers one connection and moves raw
// bytes with a fixed deadline. A link belongs to exactly one transmitter, which makes every call
// under its own mutex, so a link has no lock of its own.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    virtual ~Link() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    // Recovery after a failed exchange.
    virtual void reset() = 0;
    // True when all `n` bytes were sent.
    virtual bool write(const void* data, size_t n) = 0;
    // True when exactly `n` bytes were read before the deadline.
    virtual bool read(void* data, size_t n) = 0;
    // Drops whatever has arrived and not been read yet, so that a late answer to an earlier try,
    // or another station's answer on a shared line, is never taken for the answer to the next
    // request. Links that cannot hold such bytes do nothing.
    virtual void discard_input() {}

    // The serial device path, or the host of a TCP link.
    const std::string& name() const { return name_; }

protected:
    std::string name_;
};

}  // namespace ostrel
