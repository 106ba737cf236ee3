// The operator panel's poll cycle and writes against a scripted transmitter.

#include "controllers/ostrel300/ostrel300_panel.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "controller_line.h"
#include "controllers/ostrel300/ostrel300.h"
#include "device_peer.h"
#include "opcua/variant.h"

namespace {

using ostrel::Ostrel300Panel;
using ostrel::Tag;

class ProbePanel : public Ostrel300Panel {
public:
    using Ostrel300Panel::error_count_;
    using Ostrel300Panel::groups_enabled_;
    void fill_groups(uint8_t bits) {
        for (auto& byte : groups_enabled_)
            byte = bits;
    }
    using Ostrel300Panel::skip_count_;
};

constexpr uint32_t kGood = 0, kUncertain = 0x40000000U, kSensor = 0x808C0000U,
                   kOutOfService = 0x808D0000U, kNotSupported = 0x803D0000U,
                   kCommError = 0x80050000U, kConfigError = 0x80890000U;

// A panel on a scripted line: it answers as a healthy panel, every group on, channel k of
// group g with value g × 100 + k and state 0, accounting value i with i + 0.5, and
// acknowledges writes. `handlers` replace answers by command byte.
struct PanelLine : ControllerLine<ProbePanel> {
    PanelLine() : ControllerLine(std::make_unique<ProbePanel>(), Bytes{'q', 6, 0, 0}) {
        device->CreateTags();
        otherwise = healthy_answer;
    }

    static std::optional<Bytes> healthy_answer(Bytes const& r) {
        switch (r[1]) {
            case 0x84: {
                Bytes a(21, 0xFF);
                a[0] = 0x84;
                return a;
            }
            case 0x91: {
                unsigned const g = static_cast<unsigned>(r[2] << 8 | r[3]);
                unsigned const n = ostrel::Ostrel300::CHANNELS_IN_GROUP_TABLE[g / 40];
                Bytes a{0x91, r[2], r[3], static_cast<uint8_t>(n)};
                for (unsigned k = 0; k < n; ++k) {
                    put_float(a, static_cast<float>(g * 100 + k));
                    a.push_back(0);
                    a.push_back(0);
                }
                return a;
            }
            case 0xB0: {
                Bytes a{0xB0, 0};
                for (unsigned i = 1; i <= 72; ++i)
                    put_float(a, static_cast<float>(i) + 0.5f);
                return a;
            }
            case 0x87:
                return Bytes{0x87, 0, 0, 0x50, 0x08};
            case 0x10:
            case 0x12:
            case 0x14:
                return Bytes{r[1], 0x21};
            default:
                return std::nullopt;
        }
    }
};

TEST(Panel, GroupStateAnswers) {
    struct Case {
        char const* what;
        std::optional<Bytes> answer;
        bool ok;
        uint32_t group_status;  // of DI 1 after the cycle
    };
    Bytes bitmap21(21, 0xFF);
    bitmap21[0] = 0x84;
    Bytes longer = bitmap21;
    longer.insert(longer.end(), {0, 0, 0});
    Bytes off = bitmap21;
    off[1] = 0xFE;  // group 0 off
    std::vector<Case> const cases = {
        {"21 bytes", bitmap21, true, kGood},
        {"24 bytes", longer, true, kGood},
        {"group 0 off", off, true, kOutOfService},
        {"20 bytes", Bytes(bitmap21.begin(), bitmap21.end() - 1), false, 0},
        {"question", Bytes{0x84, '?'}, true, kNotSupported},
        {"other command", Bytes{0x85, '?'}, false, 0},
        {"no answer", std::nullopt, false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PanelLine f;
        Tag* status = f.activate(1, 0, 1);
        f.activate(7, 5, 1);
        f.start();
        f.device->error_count_ = 0;
        f.handlers[0x84] = [&](Bytes const&) { return c.answer; };
        f.device->Update();
        EXPECT_EQ(f.device->error_count_, c.ok ? 0U : 1U);
        EXPECT_EQ(f.sent(0xB0), c.ok ? 1U : 0U);  // accounting values polled after any answer
        if (c.ok) {
            EXPECT_EQ(code(status), c.group_status);
        } else {
            EXPECT_FALSE(status->value_.hasStatus() || status->value_.hasValue());
        }
        // "?" sends no group query; an enabled group with an active tag gets exactly one.
        EXPECT_EQ(f.sent(0x91), c.ok && c.group_status == kGood ? 1U : 0U);
    }
}

TEST(Panel, QuestionMarksEveryGroupAndKeepsTheBitmap) {
    PanelLine f;
    f.start();
    f.device->fill_groups(0x5A);
    f.handlers[0x84] = [](Bytes const&) { return Bytes{0x84, '?'}; };
    f.device->error_count_ = 1;
    f.device->Update();
    EXPECT_EQ(f.device->error_count_, 0U);
    EXPECT_EQ(f.device->groups_enabled_[19].load(), 0x5A);
    for (unsigned n : {1U, 640U, 641U, 960U})
        EXPECT_EQ(code(f.find(1, 1, n)), kNotSupported) << n;
    for (unsigned n : {1U, 720U})
        EXPECT_EQ(code(f.find(4, 0, n)), kNotSupported) << n;
    EXPECT_EQ(code(f.find(7, 5, 72)), kGood);
    EXPECT_FLOAT_EQ(scalar<float>(f.find(7, 5, 72)), 72.5f);
}

TEST(Panel, GroupRecordsByPlace) {
    struct Case {
        char const* what;
        int type;
        unsigned number;
        unsigned records;  // in the group answer
        uint16_t state;
        uint32_t quality;
        std::optional<float> value;
    };
    std::vector<Case> const cases = {
        {"DI 1", 1, 1, 16, 0, kGood, 0.0f},
        {"DI 640", 1, 640, 16, 0, kGood, 39 * 100 + 15.0f},
        {"AI 650 (group 41, place 1)", 1, 650, 8, 0, kGood, 41 * 100 + 1.0f},
        {"DO 400", 4, 400, 10, 0, kGood, 119 * 100 + 9.0f},
        {"AO 720", 4, 720, 8, 0, kGood, 159 * 100 + 7.0f},
        {"state 0x0100", 1, 2, 16, 0x0100, kGood, 1.0f},
        {"state 0x0200", 1, 2, 16, 0x0200, kUncertain, std::nullopt},
        {"state 0x8000", 1, 2, 16, 0x8000, kUncertain, std::nullopt},
        {"state 0x0004", 1, 2, 16, 0x0004, kSensor, std::nullopt},
        {"state 0x4000", 1, 2, 16, 0x4000, kSensor, std::nullopt},
        {"no records: nothing confirmed", 1, 2, 0, 0, 0x80000000U, std::nullopt},
        {"short answer leaves place 9 out", 1, 10, 8, 0, 0x80000000U, std::nullopt},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PanelLine f;
        Tag* cv = f.activate(c.type, 1, c.number);
        Tag* st = f.activate(c.type, 0, c.number);
        f.handlers[0x91] = [&](Bytes const& r) {
            unsigned const g = static_cast<unsigned>(r[2] << 8 | r[3]);
            Bytes a{0x91, r[2], r[3], static_cast<uint8_t>(c.records)};
            for (unsigned k = 0; k < c.records; ++k) {
                put_float(a, static_cast<float>(g * 100 + k));
                a.push_back(static_cast<uint8_t>(c.state & 0xFF));
                a.push_back(static_cast<uint8_t>(c.state >> 8));
            }
            return a;
        };
        f.start();
        f.device->Update();
        EXPECT_EQ(code(cv), c.quality);
        EXPECT_EQ(cv->value_.hasValue(), c.value.has_value());
        if (c.value && cv->value_.hasValue()) {
            EXPECT_FLOAT_EQ(scalar<float>(cv), *c.value);
        }
        if (c.records > 0 && c.quality != 0x80000000U) {
            EXPECT_EQ(code(st), kGood);
            EXPECT_EQ(scalar<uint16_t>(st), c.state);
        }
        EXPECT_EQ(f.sent(0x91), 1U);  // only the group with active tags
    }
}

TEST(Panel, FailuresEscalateAndRest) {
    PanelLine f;
    Tag* cv = f.activate(1, 1, 1);
    Tag* avg = f.activate(7, 5, 3);
    Tag* user = f.activate(5, 5, 1);
    f.start();
    f.device->Update();
    ASSERT_EQ(code(cv), kGood);
    bool silent = true;
    f.handlers[0x86] = [&](Bytes const&) -> std::optional<Bytes> {
        if (silent)
            return std::nullopt;
        return Bytes{'q', 6, 0, 0};
    };
    f.device->Update();  // first failure: nothing published
    EXPECT_EQ(code(cv), kGood);
    f.device->Update();  // second: every tag bad
    for (Tag* t : {cv, avg, user, f.find(4, 1, 720)})
        EXPECT_EQ(code(t), kCommError);
    silent = false;
    f.main->clear();
    for (int i = 0; i < 3; ++i)
        f.device->Update();
    EXPECT_EQ(f.main->count(), 0U);
    f.device->Update();
    EXPECT_EQ(code(cv), kGood);
}

// A panel that answers every request but the processor state's: USER is never Good with a
// number the panel did not confirm; it keeps the number, out of service, and the cycles go on.
TEST(Panel, UserWithoutItsAnswerIsOutOfServiceWithItsLastNumber) {
    PanelLine f;
    Tag* cv = f.activate(1, 1, 1);
    Tag* user = f.activate(5, 5, 1);
    f.start();
    f.device->Update();
    ASSERT_EQ(code(user), kGood);
    ASSERT_EQ(scalar<uint8_t>(user), 0x08);
    f.handlers[0x87] = [](Bytes const&) { return std::nullopt; };
    for (int i = 0; i < 3; ++i) {
        f.device->Update();
        EXPECT_EQ(f.device->error_count_, 0U);
        EXPECT_EQ(code(user), kOutOfService);
        EXPECT_EQ(scalar<uint8_t>(user), 0x08);
        EXPECT_EQ(code(cv), kGood);
    }
    f.handlers[0x87] = [](Bytes const&) { return Bytes{0x87, 0, 0, 0x50, 0x09}; };
    f.device->Update();
    EXPECT_EQ(code(user), kGood);
    EXPECT_EQ(scalar<uint8_t>(user), 0x09);
}

TEST(Panel, FailedGroupIsMarkedAndTheCycleGoesOn) {
    PanelLine f;
    Tag* low = f.activate(1, 1, 1);       // group 0
    Tag* failing = f.activate(1, 1, 17);  // group 1
    Tag* high = f.activate(4, 1, 1);      // group 80
    Tag* avg = f.activate(7, 5, 1);
    f.start();
    f.device->Update();
    ASSERT_EQ(code(high), kGood);
    float moved = 0.0f;  // the panel's value of group 80 changes from cycle to cycle
    f.handlers[0x91] = [&moved](Bytes const& r) -> std::optional<Bytes> {
        if (r[3] == 1)
            return std::nullopt;
        Bytes a{0x91, r[2], r[3], 10};
        for (int k = 0; k < 10; ++k) {
            put_float(a, moved);
            a.push_back(0);
            a.push_back(0);
        }
        return a;
    };
    for (int i = 1; i <= 3; ++i) {
        moved = static_cast<float>(i);
        f.device->Update();
        EXPECT_EQ(f.device->error_count_, 1U);  // the group-state answer resets it
        EXPECT_EQ(code(failing), kCommError);
        EXPECT_EQ(code(low), kGood);
        EXPECT_EQ(code(high), kGood);
        EXPECT_FLOAT_EQ(scalar<float>(high), moved);
        EXPECT_EQ(code(avg), kGood);
    }
}

TEST(Panel, OutOfRangeNumbersAreNeverPolledNorSent) {
    // Input 1000 would land in group 84, place 7, where output 48 sits.
    struct Case {
        int type;
        unsigned number;
    } const cases[] = {{1, 0}, {1, 961}, {1, 1000}, {4, 0}, {4, 721}, {4, 1001}};
    PanelLine f;
    std::vector<Tag*> odd;
    for (auto const& c : cases) {
        for (int variable : {0, 1}) {
            f.device->add_tag(std::make_unique<Tag>(c.type, variable, opcua::ua::DataTypeId::Float,
                                                    ostrel::kReadWrite, c.number, "X", "T", "",
                                                    Tag::Active));
            odd.push_back(f.device->tag(f.device->tags_count() - 1));
        }
    }
    Tag* neighbour = f.activate(4, 1, 48);
    f.start();
    f.device->Update();
    EXPECT_EQ(code(neighbour), kGood);
    for (Tag* t : odd) {
        SCOPED_TRACE(std::to_string(t->type_) + " " + std::to_string(t->number_));
        EXPECT_EQ(f.device->GetGroupIdx(t), Ostrel300Panel::kNoGroup);
        EXPECT_FALSE(t->value_.hasValue());
        f.main->clear();
        EXPECT_NE(f.device->Write(t, opcua::Variant::fromScalar(1.0f)).get(), kGood);
        peer(*f.device).Read(t);
        EXPECT_EQ(f.main->count(), 0U);
        EXPECT_EQ(code(t), kConfigError);
    }
}

TEST(Panel, Writes) {
    using opcua::Variant;
    struct Case {
        char const* what;
        int type, variable;
        unsigned number;
        Variant value;
        std::optional<Bytes> request;  // nothing: refused unsent
    };
    Bytes analog{1, 0x14, 0, 159, 0, 7};
    put_float(analog, 12.5f);
    std::vector<Case> const cases = {
        {"DO 1 Float 1", 4, 1, 1, Variant::fromScalar(1.0f), Bytes{1, 0x12, 0, 80, 0, 0, 1}},
        {"DO 400 Float 0", 4, 1, 400, Variant::fromScalar(0.0f), Bytes{1, 0x12, 0, 119, 0, 9, 0}},
        {"AO 720 Float 12.5", 4, 1, 720, Variant::fromScalar(12.5f), analog},
        {"AO 720 as String", 4, 1, 720, Variant::fromScalar(std::string("1")), std::nullopt},
        {"output status", 4, 0, 1, Variant::fromScalar(uint16_t{1}), std::nullopt},
        {"DO 1 as Byte (neither Float nor its type)", 4, 1, 1, Variant::fromScalar(uint8_t{1}),
         std::nullopt},
        {"input value", 1, 1, 1, Variant::fromScalar(1.0f), std::nullopt},
        {"acknowledge", 5, 2, 1, Variant::fromScalar(uint8_t{1}), Bytes{1, 0x10}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PanelLine f;
        f.start();
        Tag* t = f.find(c.type, c.variable, c.number);
        ASSERT_NE(t, nullptr);
        uint32_t const result = f.device->Write(t, c.value).get();
        EXPECT_EQ(result == 0, c.request.has_value());
        auto const sent = f.main->requests();
        if (c.request) {
            ASSERT_EQ(sent.size(), 1U);
            EXPECT_EQ(Bytes(sent[0].begin(),
                            sent[0].begin() + std::min(sent[0].size(), c.request->size())),
                      *c.request);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
    PanelLine refused;  // an answer other than [command, '!'] is no acknowledgement
    refused.handlers[0x12] = [](Bytes const&) { return Bytes{0x12, '?'}; };
    refused.start();
    EXPECT_NE(refused.device->Write(refused.find(4, 1, 1), Variant::fromScalar(1.0f)).get(), 0U);
}

TEST(Panel, ReadOneTag) {
    PanelLine f;
    f.start();
    Tag* cv = f.find(1, 1, 641);
    f.device->fill_groups(0xFF);
    peer(*f.device).Read(cv);
    EXPECT_EQ(code(cv), kGood);
    EXPECT_FLOAT_EQ(scalar<float>(cv), 4000.0f);
    f.handlers[0x91] = [](Bytes const&) { return std::nullopt; };
    peer(*f.device).Read(cv);
    EXPECT_EQ(code(cv), kCommError);
    f.device->error_count_ = 1;
    f.main->clear();
    peer(*f.device).Read(cv);
    EXPECT_EQ(f.main->count(), 0U);
}

}  // namespace
