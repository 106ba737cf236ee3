#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_sim/sim_controller.h"
#include "ostrel_sim/sim_framing.h"

namespace ostrel::sim {

// How the simulated line misbehaves.
enum class Fault {
    None,
    Silence,  // no answer
    Delay,    // the answer after a delay
    Echo,     // the request heard back before the answer, as on a two-wire bus
    Garbage,  // stray bytes (lone markers included) before the answer
    BadSum,   // a wrong sum byte (serial) or end marker (TCP)
    Stream,   // an endless stream of bytes that never holds a frame
    Drop,     // the connection is closed (TCP; a serial line stays silent)
};

enum class Transport { Serial, Tcp };

// What to do about one request.
struct Reply {
    Bytes bytes;                         // to be written, framed
    std::chrono::milliseconds delay{0};  // before writing
    bool drop = false;                   // close the connection instead
    bool stream = false;                 // after `bytes`, send filler without end
};

// The controllers behind one line, with the line's fault. On a serial line a request goes to
// the controller with its address; over TCP the address byte is 0 and the first controller
// answers.
class Station {
public:
    Station(Transport transport, std::vector<Controller> controllers);

    void set_fault(Fault fault, std::chrono::milliseconds delay, long count);
    // From now on the fault hits only the controller at bus address `address` (serial lines).
    void set_fault_address(uint8_t address) { fault_address_ = address; }
    // The fault begins once the controllers it hits have acknowledged `count` writes (a write is
    // any request answered [command, '!']); the requests before are answered as they are.
    void set_fault_after_writes(long count) { writes_before_fault_ = count; }

    // The reply to one request frame, nothing when none is due.
    std::optional<Reply> respond(const Frame& request);

    // Filler bytes of the endless stream: never a marker of the framing.
    Bytes stream_chunk() const;

    std::vector<Controller>& controllers() { return controllers_; }
    Transport transport() const { return transport_; }

private:
    Controller* addressed(const Bytes& payload);

    Transport transport_;
    std::vector<Controller> controllers_;
    Fault fault_ = Fault::None;
    std::chrono::milliseconds delay_{0};
    long fault_count_ = -1;                 // requests the fault still applies to; -1 all
    std::optional<uint8_t> fault_address_;  // the one controller it hits; all when empty
    long writes_before_fault_ = 0;          // acknowledgements still due before it begins
};

Fault parse_fault(const std::string& text, bool& ok);
const char* fault_name(Fault fault);

// "request 1 132": the payload in decimal, as the simulator prints every request it receives.
std::string request_line(const Frame& frame);

}  // namespace ostrel::sim
