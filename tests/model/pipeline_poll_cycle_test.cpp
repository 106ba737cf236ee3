#include <gtest/gtest.h>

#include "test_controller.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
namespace status = opcua::status;

class PollCycle : public ::testing::Test, public TestLine {};

TEST_F(PollCycle, QueriesGoOutInOrderWithTheirCommandBytes) {
    device->set_address(7);
    device->states_.assign(2, 0);
    device->values_.assign(1, 0);
    device->avgs_.assign(1, 0);
    device->logics_.assign(1, 0);
    device->regs_.resize(1);
    device->reg_algs_.resize(1);
    device->add(Tag::Input, 0, 1);
    device->add(Tag::Input, 1, 1);
    device->add(Tag::Input, 5, 1);
    device->add(Tag::Input, 6, 1);
    device->add(Tag::Regulator, 2, 1);
    device->add(Tag::General, 4, 1);
    answers = {{0x84, {0x84, 0, 1, 2}},       {0x91, {0x91, 0, 0, 0, 0, 0}},
               {0xB0, {0xB0, 0, 0, 0, 0, 0}}, {0xA3, {0xA3, 0, 0}},
               {0xF2, Bytes(1 + 49, 0)},      {0x87, {0x87, 0, 0, 0, 0}}};
    answers[0xF2][0] = 0xF2;
    device->Update();
    std::vector<Bytes> const expected = {{7, 0x86}, {7, 0x84}, {7, 0x91}, {7, 0xB0},
                                         {7, 0xA3}, {7, 0xF2}, {7, 0x87}};
    EXPECT_EQ(main->requests(), expected);
    EXPECT_EQ(device->error_count_, 0u);
}

TEST_F(PollCycle, ControllerWithoutTagsStillChecksRouteAndStates) {
    answers[0x84] = {0x84, 0};
    device->Update();
    std::vector<Bytes> const expected = {{1, 0x86}, {1, 0x84}};
    EXPECT_EQ(main->requests(), expected);
}

TEST_F(PollCycle, AnswersTooShortOrWithoutEchoAreRefused) {
    device->states_.assign(3, 9);
    Tag* status_tag = device->add(Tag::Input, 0, 1, opcua::ua::DataTypeId::Byte);
    for (Bytes const& bad : {Bytes{0x84, 0, 1, 2}, Bytes{0x85, 0, 1, 2, 3}}) {
        answers[0x84] = bad;
        device->Update();
        EXPECT_EQ(device->states_, (std::vector<uint8_t>{9, 9, 9}));
        EXPECT_EQ(device->error_count_, 1u);
        device->error_count_ = 0;
        EXPECT_EQ(value(status_tag).getStatus(), status::BadCommunicationError);
    }
    answers[0x84] = {0x84, 0, 1, 2, 3};
    device->Update();
    EXPECT_EQ(device->states_, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(value(status_tag).getValue().getScalar<uint8_t>(), 1);
}

// The requests of each poll cycle of a controller that stops answering, and when its tags turn
// bad: two failed cycles, then three of rest, then polling again.
TEST_F(PollCycle, SilentControllerTimeline) {
    device->states_.assign(1, 0);
    Tag* cv = device->add(Tag::Input, 0, 1, opcua::ua::DataTypeId::Byte);
    Tag* ack = device->add(Tag::General, 2, 1, opcua::ua::DataTypeId::Byte);
    answers[0x84] = {0x84, 0, 5};
    device->Update();
    ASSERT_EQ(value(cv).getStatus(), status::Good);

    silent = true;
    struct Cycle {
        size_t requests;
        bool bad;  // tags marked BadCommunicationError after the cycle
    } const timeline[] = {{1, false}, {1, true}, {0, true}, {0, true},
                          {0, true},  {1, true}, {1, true}, {0, true}};
    int n = 0;
    for (Cycle const& c : timeline) {
        main->clear();
        device->Update();
        EXPECT_EQ(main->count(), c.requests) << "cycle " << n;
        EXPECT_EQ(value(cv).getStatus() == status::BadCommunicationError, c.bad) << "cycle " << n;
        EXPECT_EQ(value(ack).getStatus() == status::BadCommunicationError, c.bad) << "cycle " << n;
        ++n;
    }
}

TEST_F(PollCycle, OneFailedCycleBetweenGoodOnesMarksNothing) {
    device->states_.assign(1, 0);
    Tag* cv = device->add(Tag::Input, 0, 1, opcua::ua::DataTypeId::Byte);
    answers[0x84] = {0x84, 0, 5};
    for (int i = 0; i < 4; ++i) {
        silent = i % 2 == 1;
        device->Update();
        EXPECT_NE(value(cv).getStatus(), status::BadCommunicationError) << i;
    }
    EXPECT_EQ(device->skip_count_, 0u);
}

// A group that stops answering marks its own tags at once, the others keep their values.
TEST_F(PollCycle, FailedGroupMarksItsTagsAtOnce) {
    device->states_.assign(1, 0);
    device->values_.assign(1, 0);
    Tag* state = device->add(Tag::Calc, 0, 1, opcua::ua::DataTypeId::Byte);
    Tag* cv = device->add(Tag::Calc, 1, 1);
    answers[0x84] = {0x84, 0, 1};
    answers[0x91] = {0x91, 0, 0, 0, 0x20, 0x40};  // 2.5
    device->Update();
    ASSERT_EQ(value(cv).getValue().getScalar<float>(), 2.5f);

    answers.erase(0x91);
    device->Update();
    EXPECT_EQ(device->error_count_, 1u);
    EXPECT_EQ(value(cv).getStatus(), status::BadCommunicationError);
    EXPECT_FALSE(value(cv).hasValue());
    EXPECT_EQ(value(state).getStatus(), status::Good);
}

// A stop of the channel that arrives during an exchange ends the cycle there: nothing more is
// sent, and the cut-short cycle neither marks a tag bad nor counts as the controller's failure,
// even one failure after another.
TEST_F(PollCycle, StopDuringAnExchangeEndsTheCycleWithoutMarkingTags) {
    device->states_.assign(1, 0);
    device->values_.assign(1, 0);
    std::vector<Tag*> const tags = {device->add(Tag::Input, 0, 1, opcua::ua::DataTypeId::Byte),
                                    device->add(Tag::Input, 1, 1),
                                    device->add(Tag::General, 4, 1, opcua::ua::DataTypeId::Byte)};
    answers = {
        {0x84, {0x84, 0, 0}}, {0x91, {0x91, 0, 0, 0, 0x20, 0x40}}, {0x87, {0x87, 1, 0, 0, 0}}};
    device->Update();
    for (Tag* t : tags)
        ASSERT_EQ(value(t).getStatus(), status::Good);

    struct Case {
        uint8_t command;  // the exchange during which the stop arrives
        bool answered;    // whether that exchange still gets its answer
        size_t requests;
    } const cases[] = {{0x86, false, 1}, {0x84, false, 2}, {0x91, true, 3}, {0x87, false, 4}};
    for (Case const& c : cases) {
        channel.set_running(true);
        device->error_count_ = 1;
        main->clear();
        main->set_script([&](Bytes const& r) -> std::optional<Bytes> {
            std::optional<Bytes> a = answer(r);
            if (r[1] != c.command)
                return a;
            channel.set_running(false);
            return c.answered ? a : std::nullopt;
        });
        device->Update();
        EXPECT_EQ(main->count(), c.requests) << int{c.command};
        EXPECT_LE(device->error_count_, 1u) << int{c.command};
        EXPECT_EQ(device->skip_count_, 0u) << int{c.command};
        for (Tag* t : tags)
            EXPECT_EQ(value(t).getStatus(), status::Good) << int{c.command} << " " << t->type_;
    }
}

// Reading one tag polls its group alone; a silent group marks just that tag.
TEST_F(PollCycle, ReadPollsTheGroupOfOneTag) {
    device->states_.assign(1, 0);
    device->values_.assign(1, 0);
    device->avgs_.assign(1, 0);
    device->logics_.assign(1, 0);
    device->regs_.resize(1);
    device->reg_algs_.resize(1);
    struct Row {
        int type, variable;
        std::vector<Bytes> requests;
    } const rows[] = {
        {Tag::Output, 0, {{1, 0x84}}},
        {Tag::Calc, 1, {{1, 0x91}}},
        {Tag::Input, 5, {{1, 0xB0}}},
        {Tag::Input, 6, {{1, 0xA3}}},
        {Tag::Regulator, 3, {{1, 0xF2}}},
        {Tag::General, 5, {{1, 0x87}}},
        {Tag::Output, 2, {}},
        {Tag::TableCell, 0, {}},
    };
    for (Row const& r : rows) {
        Tag* t = device->add(r.type, r.variable, 1);
        main->clear();
        device->Read(t);
        EXPECT_EQ(main->requests(), r.requests) << r.type << "/" << r.variable;
        if (!r.requests.empty() && r.type != Tag::General) {
            EXPECT_EQ(value(t).getStatus(), status::BadCommunicationError) << r.type;
        }
    }
    device->error_count_ = 1;
    main->clear();
    device->Read(device->add(Tag::Output, 0, 1));
    EXPECT_EQ(main->count(), 0u);
}

TEST_F(PollCycle, AnotherModelAtTheAddressFailsTheRouteCheck) {
    answers[0x86] = {'J', 0, 0, 'A'};
    EXPECT_FALSE(device->Ping());
    EXPECT_EQ(main->count(), 1u);
}

TEST_F(PollCycle, NoTransmitterFailsWithoutSending) {
    channel.set_serial_transmitter(nullptr);
    EXPECT_FALSE(device->Ping());
    EXPECT_EQ(device->InternalTransmitter(), nullptr);
}

// An exchange asked with 0 tries gets the controller's try count.
TEST_F(PollCycle, AnExchangeGetsTheTriesAskedOrTheTryCount) {
    struct Case {
        char const* name;
        int try_count;
        size_t tries;
        size_t sent;
    };
    Case const cases[] = {{"TryCount", 3, 0, 3}, {"TriesAsked", 3, 1, 1}, {"NoTryCount", 0, 0, 0}};
    silent = true;
    for (Case const& c : cases) {
        main->clear();
        device->set_error_try_count(c.try_count);
        Bytes data{1, 0x84};
        EXPECT_FALSE(device->Exchange(main, data, c.tries)) << c.name;
        EXPECT_EQ(main->count(), c.sent) << c.name;
    }
}

// A controller with a reserve route: the main route is silent, the reserve answers.
class ReserveRoute : public PollCycle {
protected:
    void SetUp() override {
        auto tx = std::make_shared<ScriptedTransmitter>([](Bytes const& r) -> std::optional<Bytes> {
            if (r.size() >= 2 && r[1] == Device::CMD_GET_VERSION)
                return kVersion;
            return std::nullopt;
        });
        reserve = tx.get();
        channel.set_reserve_transmitters(device, {tx});
        auto settings = device->route_settings();
        settings.is_reserve = true;
        settings.reserves[0].address = 9;
        device->set_route_settings(settings);
        device->set_route({false, 0});
    }
    ScriptedTransmitter* reserve = nullptr;
};

TEST_F(ReserveRoute, KeptForThirtyChecksThenMainTriedAgain) {
    silent = true;
    for (int check = 1; check <= 30; ++check) {
        main->clear();
        ASSERT_TRUE(device->Ping()) << check;
        EXPECT_EQ(main->count(), check == 1 ? 1u : 0u) << check;
        EXPECT_TRUE(device->route().use_reserve);
        EXPECT_EQ(device->reserve_poll_count(), check);
    }
    EXPECT_EQ(reserve->requests().back(), (Bytes{9, 0x86}));
    EXPECT_EQ(device->InternalTransmitter(), reserve);

    silent = false;
    main->clear();
    ASSERT_TRUE(device->Ping());
    EXPECT_EQ(main->requests(), (std::vector<Bytes>{{1, 0x86}}));
    EXPECT_FALSE(device->route().use_reserve);
    EXPECT_EQ(device->reserve_poll_count(), 0);
    EXPECT_EQ(device->InternalTransmitter(), main);
}

TEST_F(ReserveRoute, WithoutReserveOrRouteChosenTheCheckFails) {
    silent = true;
    auto settings = device->route_settings();
    settings.is_reserve = false;
    device->set_route_settings(settings);
    EXPECT_FALSE(device->Ping());
    EXPECT_EQ(reserve->count(), 0u);

    settings.is_reserve = true;
    device->set_route_settings(settings);
    device->set_route({false, -1});
    EXPECT_FALSE(device->Ping());
    EXPECT_EQ(reserve->count(), 0u);
    EXPECT_EQ(device->reserve_poll_count(), 0);
}

}  // namespace
