#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/crc16.h"
#include "runtime/serial_frame.h"
#include "runtime/tcp_frame.h"
#include "scripted_link.h"

using ostrel::FrameError;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

TEST(Crc16, ModbusCheckValueWithBytesExchanged) {
    const std::string check = "123456789";
    // The standard CRC-16/MODBUS check value is 0x4B37; the result carries its low byte high.
    EXPECT_EQ(crc16(check.data(), check.size()), 0x374B);
    EXPECT_EQ(crc16(nullptr, 0), 0xFFFF);
}

TEST(SerialFrame, SumByteFoldsTheCarry) {
    EXPECT_EQ(ostrel::sub_crc(0x00AA), 0xAA);
    EXPECT_EQ(ostrel::sub_crc(0x02CA), 0xCC);
    EXPECT_EQ(ostrel::sub_crc(0xFFFF), 0xFE);
}

struct EncodeCase {
    const char* name;
    Bytes payload;
    Bytes frame;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(SerialEncode, ByteForByte) {
    EXPECT_EQ(ostrel::encode_serial_frame(GetParam().payload), GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SerialEncode,
    testing::Values(EncodeCase{"version_request",
                               {0x01, 0x86},
                               {0xFF, 0xFF, 0xFF, 0x10, 0x01, 0x01, 0x86, 0x10, 0x02, 0xAA, 0x53,
                                0x5F}},
                    EncodeCase{"inner_0x10_doubled",
                               {0x05, 0x10, 0x20},
                               {0xFF, 0xFF, 0xFF, 0x10, 0x01, 0x05, 0x10, 0x10, 0x20, 0x10, 0x02,
                                0x68, 0x19, 0x5A}},
                    EncodeCase{"clock_broadcast",
                               {0xFF, 0x03, 0x17, 0x3B, 0x3A, 0x1F, 0x0B, 0x07, 0xE8},
                               {0xFF, 0xFF, 0xFF, 0x10, 0x01, 0xFF, 0x03, 0x17, 0x3B, 0x3A, 0x1F,
                                0x0B, 0x07, 0xE8, 0x10, 0x02, 0xCC, 0x9A, 0x1B}}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

TEST(SerialEncode, FirstByteNeverStuffedEmptyPayloadSumsTo0x23) {
    Bytes frame = ostrel::encode_serial_frame({0x10, 0x84});
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 9),
              (Bytes{0xFF, 0xFF, 0xFF, 0x10, 0x01, 0x10, 0x84, 0x10, 0x02}));
    Bytes empty = ostrel::encode_serial_frame({});
    EXPECT_EQ(empty[7], 0x23);
    EXPECT_EQ(empty.size(), 10u);
}

struct SerialReceiveCase {
    const char* name;
    Bytes request;
    Bytes wire;
    FrameError result;
    Bytes response;
};

void PrintTo(const SerialReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialReceive : public testing::TestWithParam<SerialReceiveCase> {};

TEST_P(SerialReceive, OverByteStream) {
    const SerialReceiveCase& c = GetParam();
    ScriptedLink link(c.wire);
    Bytes response{0xEE};  // cleared first
    EXPECT_EQ(ostrel::receive_serial_frame(link, c.request, response), c.result);
    EXPECT_EQ(response, c.response);
}

const Bytes kRequest{0x01, 0x86};
const Bytes kReply{0x86, 'X', 0x00, 'A'};
const Bytes kReplyFrame = ostrel::encode_serial_frame(kReply);
const Bytes kEchoFrame = ostrel::encode_serial_frame(kRequest);

Bytes with_bad_sum(Bytes frame) {
    frame[frame.size() - 3] ^= 0x01;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SerialReceive,
    testing::Values(
        SerialReceiveCase{"plain", kRequest, kReplyFrame, FrameError::Success, kReply},
        SerialReceiveCase{"after_echo", kRequest, concat({kEchoFrame, kReplyFrame}),
                          FrameError::Success, kReply},
        SerialReceiveCase{"empty_payload_is_an_echo", kRequest,
                          concat({ostrel::encode_serial_frame({}), kReplyFrame}),
                          FrameError::Success, kReply},
        // Longer than the request: never its echo, whatever it starts with.
        SerialReceiveCase{"longer_than_request",
                          kRequest,
                          ostrel::encode_serial_frame({0x01, 0x86, 0x00}),
                          FrameError::Success,
                          {0x01, 0x86, 0x00}},
        SerialReceiveCase{
            "garbage_and_lone_markers_skipped", kRequest,
            concat({{0x00, 0x10, 0x00, 0x55, 0x10, 0x10, 0x01, 0x10, 0x03}, kReplyFrame}),
            FrameError::Success, kReply},
        SerialReceiveCase{"stuffed_0x10_in_reply",
                          kRequest,
                          ostrel::encode_serial_frame({0x84, 0x10, 0x10, 0x07}),
                          FrameError::Success,
                          {0x84, 0x10, 0x10, 0x07}},
        SerialReceiveCase{"first_byte_0x10_unstuffed",
                          kRequest,
                          ostrel::encode_serial_frame({0x10, 0x21}),
                          FrameError::Success,
                          {0x10, 0x21}},
        SerialReceiveCase{"bad_sum", kRequest, with_bad_sum(kReplyFrame), FrameError::BadCRC,
                          kReply},
        SerialReceiveCase{"bad_escape_inside_payload",
                          kRequest,
                          {0xFF, 0x10, 0x01, 0x86, 0x10, 0x05, 0x10, 0x02, 0x00},
                          FrameError::BadFormat,
                          {0x86}},
        SerialReceiveCase{"silence", kRequest, {}, FrameError::ReadFailed, {}},
        SerialReceiveCase{"stops_midway",
                          kRequest,
                          {0xFF, 0xFF, 0xFF, 0x10, 0x01, 0x86, 0x58},
                          FrameError::ReadFailed,
                          {0x86, 0x58}},
        SerialReceiveCase{"only_the_echo", kRequest, kEchoFrame, FrameError::ReadFailed, {}}),
    [](const testing::TestParamInfo<SerialReceiveCase>& info) { return info.param.name; });

TEST(SerialReceive, GivesUpAfterTenThousandBytes) {
    ScriptedLink link(Bytes(20000, 0x55));
    Bytes response;
    EXPECT_EQ(ostrel::receive_serial_frame(link, kRequest, response), FrameError::BadFormat);
    EXPECT_EQ(link.consumed, 10000u);
}

TEST(SerialReceive, AcceptedReplyLeavesItsCrcForTheNextHunt) {
    ScriptedLink link(concat({kReplyFrame, kReplyFrame}));
    Bytes response;
    ASSERT_EQ(ostrel::receive_serial_frame(link, kRequest, response), FrameError::Success);
    EXPECT_EQ(link.input.size(), kReplyFrame.size() + 2);
    ASSERT_EQ(ostrel::receive_serial_frame(link, kRequest, response), FrameError::Success);
    EXPECT_EQ(response, kReply);
}

TEST(TcpFrame, EncodeByteForByte) {
    EXPECT_EQ(ostrel::encode_tcp_frame({0x00, 0x86}),
              (Bytes{'K', 'V', 'T', 'K', 0x02, 0x00, 0x00, 0x00, 0x00, 0x86, 'K', 'T', 'V', 'K'}));
    Bytes big = ostrel::encode_tcp_frame(Bytes(0x0102, 0xAB));
    EXPECT_EQ(Bytes(big.begin() + 4, big.begin() + 8), (Bytes{0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(big.size(), 0x0102u + 12);
}

struct TcpReceiveCase {
    const char* name;
    Bytes wire;
    FrameError result;
    Bytes response;
};

void PrintTo(const TcpReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class TcpReceive : public testing::TestWithParam<TcpReceiveCase> {};

TEST_P(TcpReceive, OverByteStream) {
    const TcpReceiveCase& c = GetParam();
    ScriptedLink link(c.wire);
    Bytes response{0xEE};
    EXPECT_EQ(ostrel::receive_tcp_frame(link, response), c.result);
    EXPECT_EQ(response, c.response);
}

Bytes tcp_reply(const Bytes& payload) {
    return ostrel::encode_tcp_frame(payload);
}

Bytes with_length(uint32_t n) {
    return {'K', 'V', 'T', 'K', static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0, 0};
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TcpReceive,
    testing::Values(
        TcpReceiveCase{"first_byte_dropped",
                       tcp_reply({0x00, 0x86, 'X', 0, 'A'}),
                       FrameError::Success,
                       {0x86, 'X', 0, 'A'}},
        TcpReceiveCase{"junk_before_marker",
                       concat({{'x', 0x00, 'T'}, tcp_reply({0, 0x84})}),
                       FrameError::Success,
                       {0x84}},
        TcpReceiveCase{"second_k_starts_marker",
                       concat({{'K'}, tcp_reply({0, 0x84})}),
                       FrameError::Success,
                       {0x84}},
        TcpReceiveCase{
            "stray_k", concat({{'K', 'x'}, tcp_reply({0, 0x84})}), FrameError::BadFormat, {}},
        TcpReceiveCase{"length_zero", with_length(0), FrameError::BadFormat, {}},
        TcpReceiveCase{"length_501", with_length(501), FrameError::BadFormat, {}},
        TcpReceiveCase{"length_500", tcp_reply(Bytes(500, 7)), FrameError::Success, Bytes(499, 7)},
        TcpReceiveCase{"length_one_is_empty", tcp_reply({0}), FrameError::Success, {}},
        TcpReceiveCase{"wrong_end_marker",
                       {'K', 'V', 'T', 'K', 2, 0, 0, 0, 0, 0x84, 'K', 'T', 'V', 'X'},
                       FrameError::BadFormat,
                       {0x84}},
        TcpReceiveCase{"silence", {}, FrameError::ReadFailed, {}},
        TcpReceiveCase{"cut_in_payload",
                       {'K', 'V', 'T', 'K', 3, 0, 0, 0, 0, 0x84},
                       FrameError::ReadFailed,
                       {0x84, 0x00}}),
    [](const testing::TestParamInfo<TcpReceiveCase>& info) { return info.param.name; });

TEST(TcpReceive, MarkerHuntGivesUpAfterTenThousandBytes) {
    ScriptedLink link(concat({Bytes(10000, 'x'), tcp_reply({0, 0x84})}));
    Bytes response;
    EXPECT_EQ(ostrel::receive_tcp_frame(link, response), FrameError::BadFormat);
    EXPECT_EQ(link.consumed, 10000u);
}
