/*
 * Turns each parsed request frame into the reply due on the simulated line. respond routes the
 * frame to a controller, lets that controller answer, decides whether the configured fault
 * applies, and frames the answer for serial or TCP. The fault settings are kept across calls and
 * used up as requests arrive, so the order of requests decides which ones are faulted. One name
 * table serves both parse_fault and fault_name.
 */
#include "ostrel_sim/sim_station.h"

#include <algorithm>

namespace ostrel::sim {

namespace {

struct FaultName {
    Fault fault;
    const char* name;
};

// Both lookups below scan this table in order, and each Fault appears in it once, so parse_fault
// and fault_name undo each other for these eight names.
constexpr FaultName kFaultNames[] = {
    {Fault::None, "none"},     {Fault::Silence, "silence"}, {Fault::Delay, "delay"},
    {Fault::Echo, "echo"},     {Fault::Garbage, "garbage"}, {Fault::BadSum, "badsum"},
    {Fault::Stream, "stream"}, {Fault::Drop, "drop"},
};

}  // namespace

Station::Station(Transport transport, std::vector<Controller> controllers)
    : transport_(transport), controllers_(std::move(controllers)) {}

void Station::set_fault(Fault fault, std::chrono::milliseconds delay, long count) {
    fault_ = fault;
    delay_ = delay;
    fault_count_ = count;
}

// Over TCP, any non-empty payload goes to the first controller whatever its address byte. On
// serial, the first byte must equal a controller's address, and if two controllers share an
// address the earlier one in the list wins.
Controller* Station::addressed(const Bytes& payload) {
    if (controllers_.empty() || payload.empty()) {
        return nullptr;
    }
    if (transport_ == Transport::Tcp) {
        return &controllers_.front();
    }
    for (Controller& c : controllers_) {
        if (c.address() == payload[0]) {
            return &c;
        }
    }
    return nullptr;
}

std::optional<Reply> Station::respond(const Frame& request) {
    if (!request.intact) {
        return std::nullopt;  // a controller ignores a frame that fails its checks
    }
    const bool serial = transport_ == Transport::Serial;
    std::optional<Bytes> answer;
    // This check runs before addressing and only on serial: over TCP a leading 0xFF goes to the
    // first controller like any other byte. Each controller's answer is thrown away, but whatever
    // state the request changed stays changed.
    if (serial && !request.payload.empty() && request.payload[0] == 0xFF) {
        for (Controller& c : controllers_) {  // broadcast: everyone takes it, nobody answers
            c.answer(request.payload);
        }
        return std::nullopt;
    }
    Controller* controller = addressed(request.payload);
    if (controller == nullptr) {
        return std::nullopt;  // another station's request
    }
    answer = controller->answer(request.payload);

    Fault fault = Fault::None;
    bool const hit = !fault_address_ || controller->address() == *fault_address_;
    // While acknowledgements are still due, no fault applies and fault_count_ is left alone, even
    // on the request that brings the count to zero. With two due, the second acknowledged write is
    // answered normally and the fault starts with the next request. A write counts only when the
    // answer repeats the request's command byte followed by '!' (0x21).
    if (hit && writes_before_fault_ > 0) {
        if (answer && answer->size() >= 2 && request.payload.size() >= 2 &&
            (*answer)[0] == request.payload[1] && (*answer)[1] == 0x21) {
            --writes_before_fault_;
        }
    } else if (fault_count_ != 0 && hit) {
        fault = fault_;
        // A count of -1 never runs out. A positive count falls to 0, after which the else-if above
        // no longer applies the fault.
        if (fault_count_ > 0) {
            --fault_count_;
        }
    }
    if (fault == Fault::Silence || (fault == Fault::Drop && serial)) {
        return std::nullopt;
    }
    Reply reply;
    if (fault == Fault::Drop) {
        reply.drop = true;
        return reply;
    }
    if (fault == Fault::Stream) {
        reply.stream = true;
        return reply;
    }
    if (fault == Fault::Echo) {
        if (serial) {
            reply.bytes = {0xFF, 0xFF, 0xFF};
        }
        reply.bytes.insert(reply.bytes.end(), request.raw.begin(), request.raw.end());
    }
    if (fault == Fault::Garbage) {
        const Bytes junk = serial ? Bytes{0x00, 0x10, 0x00, 0x55, 0x10, 0x10, 0x01, 0x10, 0x03}
                                  : Bytes{'x', 0x00, 0x10, 'T', 0xFF};
        reply.bytes.insert(reply.bytes.end(), junk.begin(), junk.end());
    }
    if (fault == Fault::Delay) {
        reply.delay = delay_;
    }
    // When the controller has no answer, echo or garbage bytes are still sent. A delay with no
    // bytes gives no reply at all.
    if (!answer) {
        if (reply.bytes.empty()) {
            return std::nullopt;
        }
        return reply;
    }
    const bool bad = fault == Fault::BadSum;
    Bytes framed;
    if (serial) {
        framed = serial_frame(*answer, bad);
    } else {
        // The address byte (0, which the client drops), then the answer; made whole at once,
        // not grown from a list (GCC 12 at -O2 warns, wrongly, of a copy out of bounds).
        Bytes payload(1 + answer->size(), 0x00);
        std::copy(answer->begin(), answer->end(), payload.begin() + 1);
        framed = tcp_frame(payload, bad);
    }
    reply.bytes.insert(reply.bytes.end(), framed.begin(), framed.end());
    return reply;
}

Bytes Station::stream_chunk() const {
    // The filler depends only on the transport, so every call returns the same 1024 bytes.
    return Bytes(1024, transport_ == Transport::Serial ? 0x55 : 'x');
}

Fault parse_fault(const std::string& text, bool& ok) {
    for (const FaultName& f : kFaultNames) {
        if (text == f.name) {
            ok = true;
            return f.fault;
        }
    }
    // An unknown name reports failure and yields None, the same value "none" parses to, so callers
    // must check ok.
    ok = false;
    return Fault::None;
}

const char* fault_name(Fault fault) {
    for (const FaultName& f : kFaultNames) {
        if (f.fault == fault) {
            return f.name;
        }
    }
    return "?";
}

std::string request_line(const Frame& frame) {
    // A frame that failed its checks is still logged, with its payload, under a different first
    // word.
    std::string line = frame.intact ? "request" : "bad-frame";
    for (uint8_t b : frame.payload) {
        line += ' ';
        line += std::to_string(b);
    }
    return line;
}

}  // namespace ostrel::sim
