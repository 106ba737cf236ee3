#include <gtest/gtest.h>

#include <cstring>

#include "test_controller.h"

namespace {

using opcua::ua::DataTypeId;
using ostrel::Device;
using ostrel::Tag;
namespace status = opcua::status;

class Publishing : public ::testing::Test, public TestLine {};

// Value tags over state bytes, analog and discrete: the value and its quality per state.
TEST_F(Publishing, QualityFromStateBytes) {
    struct Row {
        uint8_t state;
        float value;
        std::optional<float> analog, discrete;
        opcua::StatusCode quality;
    } const rows[] = {
        {0, 1.5f, 1.5f, 0.0f, status::Good},
        {1, 2.5f, 2.5f, 1.0f, status::Good},
        {5, 3.0f, 3.0f, 1.0f, status::Good},
        {'K', 3.5f, std::nullopt, std::nullopt, status::BadSensorFailure},
        {'L', 4.5f, std::nullopt, std::nullopt, status::Uncertain},
        {'I', 5.5f, std::nullopt, std::nullopt, status::BadOutOfService},
    };
    Tag* cv = device->add(Tag::Input, 1, 1);
    std::list<Tag*> list{cv};
    for (Row const& r : rows) {
        device->states_ = {r.state};
        device->values_ = {r.value};
        for (bool discrete : {false, true}) {
            device->discrete = discrete;
            device->UpdateValues(list, status::Good);
            opcua::DataValue const dv = value(cv);
            std::optional<float> const expected = discrete ? r.discrete : r.analog;
            EXPECT_EQ(dv.getStatus(), r.quality) << int(r.state) << " " << discrete;
            ASSERT_EQ(dv.hasValue(), expected.has_value()) << int(r.state) << " " << discrete;
            if (expected) {
                EXPECT_EQ(dv.getValue().getScalar<float>(), *expected);
            }
            EXPECT_TRUE(dv.hasSourceTimestamp());
            EXPECT_FALSE(dv.hasServerTimestamp());
        }
    }
}

TEST_F(Publishing, QualityFromStateWords) {
    struct Row {
        uint16_t word;
        opcua::StatusCode quality;
        bool valid;
        float discrete;
    } const rows[] = {
        {0x0000, status::Good, true, 0.0f},           {0x0001, status::Good, true, 1.0f},
        {0x1001, status::Uncertain, false, 0},        {0x4000, status::Uncertain, false, 0},
        {0x8001, status::BadOutOfService, false, 0},  {0x0010, status::BadSensorFailure, false, 0},
        {0x0100, status::BadSensorFailure, false, 0}, {0x0002, status::Good, true, 1.0f},
    };
    for (Row const& r : rows) {
        device->states16_ = {r.word};
        std::vector<float> values{7.0f};
        EXPECT_EQ(device->StateToQuality(0), r.quality) << r.word;
        EXPECT_EQ(device->CheckValue(values, 0, 0).hasValue(), r.valid) << r.word;
        opcua::DataValue const dv = device->StateToValue(0);
        ASSERT_EQ(dv.hasValue(), r.valid) << r.word;
        if (r.valid) {
            EXPECT_EQ(dv.getValue().getScalar<float>(), r.discrete);
        }
    }
    // No states at all, or the "no state" index: the value as it is.
    device->states16_.clear();
    std::vector<float> values{7.0f};
    EXPECT_TRUE(device->CheckValue(values, 0, 0).hasValue());
    device->states_ = {'K'};
    EXPECT_TRUE(device->CheckValue(values, 0, 0xFFFFFFFFU).hasValue());
    EXPECT_FALSE(device->CheckValue(values, 1, 0xFFFFFFFFU).hasValue());
    EXPECT_FALSE(device->CheckValue(values, 0, 1).hasValue());
    EXPECT_EQ(device->StateToQuality(1), status::Good);
}

TEST_F(Publishing, StatesInTheTagsDeclaredType) {
    device->states_ = {5, 1};
    Tag* status_tag = device->add(Tag::Input, 0, 1, DataTypeId::Byte);
    Tag* out = device->add(Tag::Output, 0, 2, DataTypeId::UInt16);
    Tag* beyond = device->add(Tag::Input, 0, 3, DataTypeId::Byte);
    answers[0x84] = {0x84, 0, 5, 1};
    device->Update();
    EXPECT_EQ(value(status_tag).getValue().getScalar<uint8_t>(), 5);
    EXPECT_EQ(value(out).getValue().getScalar<uint16_t>(), 1);
    EXPECT_FALSE(value(beyond).hasValue());
    // A tag beyond the controller's points has nothing to show: never Good without a value.
    EXPECT_EQ(value(beyond).getStatus(), status::BadConfigurationError);

    // 16-bit words arrive little-endian.
    device->states_.clear();
    device->states16_.assign(2, 0);
    answers[0x84] = {0x84, 0, 0x34, 0x12, 0x01, 0x80};
    device->Update();
    EXPECT_EQ(device->states16_, (std::vector<uint16_t>{0x1234, 0x8001}));
    EXPECT_EQ(value(status_tag).getValue().getScalar<uint8_t>(), 0xFF);  // held to Byte
}

Bytes regulator_answer(Device::Reg const& reg, Device::RegAlg const& alg) {
    Bytes a{0xF2};
    a.resize(1 + sizeof reg + sizeof alg);
    std::memcpy(a.data() + 1, &reg, sizeof reg);
    std::memcpy(a.data() + 1 + sizeof reg, &alg, sizeof alg);
    return a;
}

TEST_F(Publishing, RegulatorRecords) {
    device->regs_.resize(1);
    device->reg_algs_.resize(1);
    device->states_.assign(1, 0);
    answers[0x84] = {0x84, 0, 0};
    Tag* tags[17];
    for (int v = 0; v <= 16; ++v) {
        DataTypeId const t =
            v == 0 || v == 1 || v == 4 || v == 9 || v == 10 ? DataTypeId::Byte : DataTypeId::Float;
        tags[v] = device->add(Tag::Regulator, v, 1, t);
    }
    Device::Reg reg{};
    reg.conf = 2;
    reg.mode = 2;
    reg.task = 55.5f;
    reg.valve = 30.0f;
    reg.grp = 4;
    reg.ko = 1.25f;
    reg.kp = 2.5f;
    reg.ti = 3.5f;
    reg.td = 4.5f;
    reg.tf = 6;
    Device::RegAlg alg{7, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f};

    answers[0xF2] = regulator_answer(reg, alg);
    device->Update();
    ASSERT_EQ(device->error_count_, 0u);
    EXPECT_EQ(value(tags[0]).getValue().getScalar<uint8_t>(), 3);  // CONF 2 is published as 3
    EXPECT_EQ(value(tags[1]).getValue().getScalar<uint8_t>(), 3);  // MODE likewise
    EXPECT_EQ(value(tags[4]).getValue().getScalar<uint8_t>(), 4);
    EXPECT_EQ(value(tags[9]).getValue().getScalar<uint8_t>(), 6);
    EXPECT_EQ(value(tags[10]).getValue().getScalar<uint8_t>(), 7);
    float const floats[] = {0, 0, 55.5f, 30.0f, 0,     1.25f, 2.5f,  3.5f, 4.5f,
                            0, 0, 8.5f,  9.5f,  10.5f, 11.5f, 12.5f, 70.0f};
    for (int v : {2, 3, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16}) {
        EXPECT_EQ(value(tags[v]).getValue().getScalar<float>(), floats[v]) << v;
        EXPECT_EQ(value(tags[v]).getStatus(), status::Good) << v;
    }

    // Not configured: CONF alone, the rest out of service.
    reg.conf = 0;
    answers[0xF2] = regulator_answer(reg, alg);
    device->Update();
    EXPECT_EQ(value(tags[0]).getValue().getScalar<uint8_t>(), 0);
    EXPECT_EQ(value(tags[0]).getStatus(), status::Good);
    for (int v = 1; v <= 16; ++v) {
        EXPECT_EQ(value(tags[v]).getStatus(), status::BadOutOfService) << v;
        EXPECT_FALSE(value(tags[v]).hasValue()) << v;
    }

    // A set-point-only regulator: TASK alone.
    reg.conf = 5;
    answers[0xF2] = regulator_answer(reg, alg);
    device->Update();
    EXPECT_EQ(value(tags[2]).getValue().getScalar<float>(), 55.5f);
    for (int v : {1, 3, 16})
        EXPECT_EQ(value(tags[v]).getStatus(), status::BadOutOfService) << v;

    // An answer one byte short is refused.
    answers[0xF2].pop_back();
    device->Update();
    EXPECT_EQ(device->error_count_, 1u);
}

TEST_F(Publishing, LogicFlagsTakeEveryFlagTheAnswerHolds) {
    device->logics_.assign(10, 0);
    device->logics_[8] = device->logics_[9] = 1;
    Tag* flag9 = device->add(Tag::Input, 6, 10, DataTypeId::Byte);
    device->states_.assign(1, 0);
    answers[0x84] = {0x84, 0, 0};

    answers[0xA3] = {0xA3, 0, 0, 0b10000101};  // 10 / 8 + 3 bytes: flags 8 and 9 not in it
    device->Update();
    EXPECT_EQ(device->logics_, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(value(flag9).getStatus(), status::BadOutOfService);  // its old value unconfirmed
    EXPECT_FALSE(value(flag9).hasValue());

    answers[0xA3] = {0xA3, 0, 0, 0, 0b01};  // flag 8 set, flag 9 (the last) cleared
    device->Update();
    EXPECT_EQ(device->logics_, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(value(flag9).getValue().getScalar<uint8_t>(), 0);
    EXPECT_EQ(value(flag9).getStatus(), status::Good);

    // Too short: the flags stay, the tags go out of service, the cycle is good. Another echo is
    // no answer to the request: the flags stay, the tags read as unanswered, the cycle fails.
    struct Bad {
        Bytes answer;
        unsigned error_count;
        opcua::StatusCode status;
    } const bads[] = {
        {{0xA3, 0, 0}, 0, status::BadOutOfService},
        {{0xA4, 0, 0, 0xFF, 0xFF}, 1, status::BadCommunicationError},
    };
    for (Bad const& bad : bads) {
        answers[0xA3] = bad.answer;
        device->error_count_ = 1;
        device->Update();
        EXPECT_EQ(device->error_count_, bad.error_count);
        EXPECT_EQ(device->logics_[8], 1);
        EXPECT_EQ(value(flag9).getStatus(), bad.status);
    }
}

TEST_F(Publishing, ProcessorStateGivesLocksAndUser) {
    device->states_.assign(1, 0);
    answers[0x84] = {0x84, 0, 0};
    Tag* ack = device->add(Tag::General, 2, 1, DataTypeId::Byte);
    Tag* locks = device->add(Tag::General, 4, 1, DataTypeId::Byte);
    Tag* user = device->add(Tag::General, 5, 1, DataTypeId::Byte);
    answers[0x87] = {0x87, 0x03, 0xAA, 0xBB, 0x07};
    device->Update();
    EXPECT_EQ(value(locks).getValue().getScalar<uint8_t>(), 1);
    EXPECT_EQ(value(user).getValue().getScalar<uint8_t>(), 7);
    // DEVICE-ACK reads 0, in its declared type.
    EXPECT_EQ(value(ack).getValue().getScalar<uint8_t>(), 0);
    EXPECT_EQ(value(ack).getStatus(), status::Good);

    // A controller that stops answering the processor state, and only that: LOCKS-ENABLED and
    // USER go out of service, USER with its last value, and the cycle stays good.
    answers.erase(0x87);
    device->Update();
    EXPECT_EQ(device->error_count_, 0u);
    EXPECT_EQ(value(locks).getStatus(), status::BadOutOfService);
    EXPECT_EQ(value(user).getStatus(), status::BadOutOfService);
    EXPECT_EQ(value(user).getValue().getScalar<uint8_t>(), 7);
    // Another answer: both out of service.
    answers[0x87] = {0x87, 0x03, 0, 0};
    device->Update();
    EXPECT_EQ(value(user).getStatus(), status::BadOutOfService);

    // A bad status goes on the whole list without any exchange.
    main->clear();
    device->UpdateGenerals(device->general_tags_, status::BadCommunicationError);
    EXPECT_EQ(main->count(), 0u);
    for (Tag* t : {ack, locks, user}) {
        EXPECT_EQ(value(t).getStatus(), status::BadCommunicationError);
        EXPECT_FALSE(value(t).hasValue());
    }
}

TEST_F(Publishing, ValuesWithoutAnalogBufferSendNothing) {
    device->states_ = {0, 1};
    Tag* cv = device->add(Tag::Input, 1, 2);
    std::list<Tag*> list{cv};
    EXPECT_TRUE(device->UpdateValues(list));
    EXPECT_EQ(main->count(), 0u);
    EXPECT_FALSE(value(cv).hasValue());  // not discrete, no analog value
}

}  // namespace
