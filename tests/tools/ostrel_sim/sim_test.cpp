/*
 * Checks the simulator against the server-side runtime. Frames from the runtime encoders must
 * parse in the simulator, and the simulator's own framing must match them byte for byte. A ZGK
 * controller must answer and record writes as expected. Each Fault must reach the runtime's
 * receive functions with the expected FrameError, and the option parser must accept and refuse the
 * documented command lines. Every station test builds its requests by encoding a payload with the
 * runtime and parsing it back, so it also depends on the framing agreeing.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../runtime/scripted_link.h"
#include "ostrel_sim/sim_controller.h"
#include "ostrel_sim/sim_framing.h"
#include "ostrel_sim/sim_options.h"
#include "ostrel_sim/sim_station.h"
#include "runtime/serial_frame.h"
#include "runtime/tcp_frame.h"

using namespace ostrel::sim;
using ostrel::FrameError;

namespace {

// The first frame that `Parser` finds in `wire`.
template <class Parser>
std::optional<Frame> parse(const Bytes& wire) {
    // Bytes are fed one at a time until feed reports a complete frame. Bytes after that are
    // ignored, and a wire that never completes a frame gives nullopt.
    Parser parser;
    Frame frame;
    for (uint8_t b : wire) {
        if (parser.feed(b, frame)) {
            return frame;
        }
    }
    return std::nullopt;
}

const auto parse_serial = parse<SerialParser>;
const auto parse_tcp = parse<TcpParser>;

Frame request(const Bytes& payload, Transport transport) {
    // The result is dereferenced without a check, so this relies on the simulator's parser
    // completing every frame the runtime encodes, which the framing test checks.
    return *(transport == Transport::Serial ? parse_serial(ostrel::encode_serial_frame(payload))
                                            : parse_tcp(ostrel::encode_tcp_frame(payload)));
}

// One ZGK controller at address 1, the address the serial tests send to.
Station zgk_station(Transport transport) {
    return Station(transport, {Controller(*find_model("ZGK"), 1)});
}

}  // namespace

TEST(SimFraming, AgreesWithTheServerSideBothWays) {
    // 0x4B37 is the standard check value of the Modbus CRC over the ASCII digits 1 to 9.
    EXPECT_EQ(modbus_crc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x4B37);
    const Bytes payloads[] = {{0x01, 0x86}, {0x10, 0x84}, {0x05, 0x10, 0x20}, {0x01, 0x10, 0x10}};
    for (const Bytes& payload : payloads) {
        auto serial = parse_serial(ostrel::encode_serial_frame(payload));
        ASSERT_TRUE(serial);
        EXPECT_TRUE(serial->intact);
        EXPECT_EQ(serial->payload, payload);
        EXPECT_EQ(serial_frame(payload), ostrel::encode_serial_frame(payload));

        auto tcp = parse_tcp(ostrel::encode_tcp_frame(payload));
        ASSERT_TRUE(tcp);
        EXPECT_EQ(tcp->payload, payload);
        EXPECT_EQ(tcp_frame(payload), ostrel::encode_tcp_frame(payload));
    }
    Bytes spoiled = ostrel::encode_serial_frame({0x01, 0x86});
    // A spoiled CRC must still yield a frame, only marked not intact, which is the kind of frame
    // Station::respond ignores.
    spoiled[spoiled.size() - 1] ^= 0xFF;  // CRC
    ASSERT_TRUE(parse_serial(spoiled));
    EXPECT_FALSE(parse_serial(spoiled)->intact);
}

TEST(SimController, ZgkAnswersVersionStatesAndOutputWrites) {
    Controller zgk(*find_model("ZGK"), 1);
    EXPECT_EQ(zgk.answer({1, 0x86}), (Bytes{'X', 0, 0, 'A'}));
    auto states = zgk.answer({1, 0x84});
    ASSERT_TRUE(states);
    EXPECT_EQ(states->size(), 51u);
    EXPECT_EQ((*states)[0], 0x84);

    EXPECT_EQ(zgk.answer({1, 0x12, 2, 1}), (Bytes{0x12, 0x21}));  // output 3 on
    EXPECT_EQ(zgk.states[26], 1);
    EXPECT_EQ(zgk.answer({1, 0x12, 25, 1}), (Bytes{0x12, '?'}));  // no output 26
    EXPECT_EQ(zgk.answer({1, 0x10}), (Bytes{0x10, 0x21}));
    EXPECT_EQ(zgk.answer({1, 0x97, 0, 0, 0, 0, 0}), (Bytes{0x97, '?'}));  // no calculated values
    // Only the two acknowledged requests are recorded; the refused output write and the refused
    // 0x97 request are not.
    EXPECT_EQ(zgk.writes.size(), 2u);
    // The controller itself treats address 0xFF as taking the write without answering: the write
    // is recorded, but nothing comes back.
    EXPECT_FALSE(zgk.answer({0xFF, 0x03, 1, 2, 3, 4, 5, 7, 232}));  // broadcast: taken, no answer
    EXPECT_EQ(zgk.writes.size(), 3u);
}

struct FaultCase {
    const char* name;
    Transport transport;
    Fault fault;
    // What the server side makes of the reply to a GET_VERSION.
    bool replied;
    FrameError result;
};

// Lets gtest name a failing case by its name field instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SimFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, ReplyToVersionRequest) {
    const FaultCase& c = GetParam();
    Station station = zgk_station(c.transport);
    // A count of -1 applies the fault to every request. The 30 ms delay shows up only in the Delay
    // case.
    station.set_fault(c.fault, std::chrono::milliseconds(30), -1);
    const Bytes payload{1, 0x86};
    std::optional<Reply> reply = station.respond(request(payload, c.transport));
    ASSERT_EQ(reply.has_value(), c.replied);
    // Silence, and Drop on serial, give no reply at all, so there is nothing more to check.
    if (!reply) {
        return;
    }
    EXPECT_EQ(reply->delay.count(), c.fault == Fault::Delay ? 30 : 0);
    EXPECT_EQ(reply->drop, c.fault == Fault::Drop);
    EXPECT_EQ(reply->stream, c.fault == Fault::Stream);
    // Drop and stream replies carry no bytes to parse; their flags are the whole answer.
    if (reply->drop || reply->stream) {
        return;
    }
    ScriptedLink link(reply->bytes);
    Bytes response;
    // Only the serial receive is also given the request payload. The table expects echo and
    // garbage ahead of the answer to still end in Success, and a spoiled sum to give BadCRC on
    // serial but BadFormat over TCP.
    auto result = c.transport == Transport::Serial
                      ? ostrel::receive_serial_frame(link, payload, response)
                      : ostrel::receive_tcp_frame(link, response);
    EXPECT_EQ(result, c.result);
    if (result == FrameError::Success) {
        EXPECT_EQ(response, (Bytes{'X', 0, 0, 'A'}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimFault,
    testing::Values(
        FaultCase{"serial_none", Transport::Serial, Fault::None, true, FrameError::Success},
        FaultCase{"tcp_none", Transport::Tcp, Fault::None, true, FrameError::Success},
        FaultCase{"serial_silence", Transport::Serial, Fault::Silence, false, {}},
        FaultCase{"serial_delay", Transport::Serial, Fault::Delay, true, FrameError::Success},
        FaultCase{"serial_echo", Transport::Serial, Fault::Echo, true, FrameError::Success},
        FaultCase{"serial_garbage", Transport::Serial, Fault::Garbage, true, FrameError::Success},
        FaultCase{"tcp_garbage", Transport::Tcp, Fault::Garbage, true, FrameError::Success},
        FaultCase{"serial_badsum", Transport::Serial, Fault::BadSum, true, FrameError::BadCRC},
        FaultCase{"tcp_badsum", Transport::Tcp, Fault::BadSum, true, FrameError::BadFormat},
        FaultCase{"serial_stream", Transport::Serial, Fault::Stream, true, {}},
        FaultCase{"tcp_drop", Transport::Tcp, Fault::Drop, true, {}},
        FaultCase{"serial_drop_is_silence", Transport::Serial, Fault::Drop, false, {}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(SimStation, SerialAnswersByAddressAndFaultCountRunsOut) {
    Station station = zgk_station(Transport::Serial);
    EXPECT_FALSE(station.respond(request({2, 0x86}, Transport::Serial)));  // another address
    Frame broken = request({1, 0x86}, Transport::Serial);
    broken.intact = false;
    EXPECT_FALSE(station.respond(broken));

    // With a count of 2, the first two requests are silenced and the count reaches zero, so the
    // third is answered again.
    station.set_fault(Fault::Silence, std::chrono::milliseconds(0), 2);
    EXPECT_FALSE(station.respond(request({1, 0x86}, Transport::Serial)));
    EXPECT_FALSE(station.respond(request({1, 0x86}, Transport::Serial)));
    EXPECT_TRUE(station.respond(request({1, 0x86}, Transport::Serial)));
    // The command 0x86 prints as 134 in decimal.
    EXPECT_EQ(request_line(request({1, 0x86}, Transport::Serial)), "request 1 134");
}

// With a fault address, the fault hits that controller alone: its neighbour answers at once.
TEST(SimStation, FaultAddressPicksOneController) {
    Station station(Transport::Serial,
                    {Controller(*find_model("ZGK"), 1), Controller(*find_model("ZGK"), 2)});
    station.set_fault(Fault::Delay, std::chrono::milliseconds(800), -1);
    station.set_fault_address(1);
    auto const late = station.respond(request({1, 0x86}, Transport::Serial));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->delay, std::chrono::milliseconds(800));
    auto const prompt = station.respond(request({2, 0x86}, Transport::Serial));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->delay, std::chrono::milliseconds(0));
}

// A fault after writes waits for that many acknowledged writes of the controller it hits: polls
// and refused writes before them are answered and counted for nothing.
TEST(SimStation, FaultAfterWritesBeginsWithTheNextRequest) {
    for (Transport transport : {Transport::Serial, Transport::Tcp}) {
        SCOPED_TRACE(transport == Transport::Serial ? "serial" : "tcp");
        Station station = zgk_station(transport);
        station.set_fault(Fault::Silence, std::chrono::milliseconds(0), -1);
        station.set_fault_after_writes(2);
        // Over TCP the address byte is 0 and plays no part in routing. The command therefore sits
        // at payload[1] on both transports, which is where the write check in respond looks for
        // it.
        Bytes const address{transport == Transport::Serial ? uint8_t{1} : uint8_t{0}};
        auto const ask = [&](Bytes payload) {
            payload.insert(payload.begin(), address.begin(), address.end());
            return station.respond(request(payload, transport)).has_value();
        };
        // With two writes due: the output 1 write is acknowledged (one left), output 26 is refused
        // and the polls count for nothing, and the output 2 write is acknowledged (none left) and
        // still answered. The silence starts with the poll that follows.
        EXPECT_TRUE(ask({0x84}));
        EXPECT_TRUE(ask({0x12, 0, 1}));
        EXPECT_TRUE(ask({0x12, 25, 1}));  // refused: no output 26
        EXPECT_TRUE(ask({0x84}));
        EXPECT_TRUE(ask({0x12, 1, 1}));
        EXPECT_FALSE(ask({0x84}));
        EXPECT_FALSE(ask({0x12, 2, 1}));
    }
}

TEST(SimOptions, ParsesWhatHelpDocuments) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {{}, true},
        {{"--tcp", "127.0.0.3:0"}, true},
        {{"--tcp", "127.0.0.1"}, true},
        {{"--pty", "--link", "/tmp/x"}, true},
        {{"--device", "16:ZGK", "--device", "2:0", "--state", "3=5", "--value", "0=1.5"}, true},
        {{"--fault", "delay", "--delay", "700", "--fault-count", "1"}, true},
        {{"--pty", "--fault", "delay", "--fault-address", "3"}, true},
        {{"--fault", "silence", "--fault-after-writes", "10"}, true},
        {{"--fault-after-writes", "-1"}, false},
        {{"--fault", "delay", "--fault-address", "255"}, false},
        {{"--tcp", "10.0.0.5:23847"}, false},  // never off this machine
        {{"--tcp", "127.0.0.1:70000"}, false},
        {{"--link", "/tmp/x"}, false},
        {{"--device", "1:NOPE"}, false},
        {{"--device", "300:ZGK"}, false},
        {{"--state", "3=256"}, false},
        {{"--fault", "loud"}, false},
        {{"--delay"}, false},
        {{"--bogus"}, false},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        // Each argument list is parsed into a fresh Options; the error text is printed only to
        // explain a mismatch.
        EXPECT_EQ(parse_options(c.args, options, error), c.ok)
            << testing::PrintToString(c.args) << ": " << error;
    }
    Options options;
    std::string error;
    // With no --device given, one controller at address 1 is assumed, and --state 3=5 must reach
    // that controller's states through make_station.
    ASSERT_TRUE(parse_options({"--tcp", "127.0.0.3:0", "--state", "3=5"}, options, error));
    EXPECT_EQ(options.host, "127.0.0.3");
    EXPECT_EQ(options.port, 0);
    ASSERT_EQ(options.devices.size(), 1u);
    EXPECT_EQ(options.devices[0].address, 1);
    EXPECT_EQ(make_station(options).controllers()[0].states[3], 5);

    const std::string help = help_text();
    // Besides every option, the help text must name each fault except none, and must contain the
    // number 23847.
    for (const char* option :
         {"--tcp", "--pty", "--link", "--device", "--state", "--value", "--fault", "--delay",
          "--fault-count", "--fault-after-writes", "--help", "silence", "delay", "echo", "garbage",
          "badsum", "stream", "drop", "23847"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}
