// The 800-cell 300 controller: its version answer, its memory bitmap, and the factory.

#include "controllers/ostrel300/ostrel300_563.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

#include "controller_line.h"
#include "controllers/device_models.h"
#include "device_peer.h"

namespace {

using ostrel::CreateDevice;
using ostrel::Device;
using ostrel::Tag;

TEST(Model563, VersionAnswersNameTheirModel) {
    struct Case {
        Bytes answer;
        int type;
    };
    std::vector<Case> const cases = {
        {{'q', 3, 0, 0, 0, '!'}, 27}, {{'q', 3, 0, 0}, 16},   {{'q', 3, 0, 0, 0, '?'}, 16},
        {{'q', 6, 0, 0}, 17},         {{'q', '?', 0, 0}, -1},
    };
    for (Case const& c : cases) {
        ostrel::DeviceModel const* announced = ostrel::AnnouncedModel(c.answer);
        EXPECT_EQ(announced ? static_cast<int>(announced->type) : -1, c.type);
        if (c.type < 0)
            continue;
        auto d = CreateDevice(static_cast<Device::Type>(c.type));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(static_cast<int>(d->type()), c.type);
        // The route check asks the same question and takes only its own model's answer.
        ScriptedTransmitter tx([&](Bytes const&) { return c.answer; });
        for (int model : {16, 17, 27}) {
            ostrel::Channel channel;  // runs the exchange, as for a controller being polled
            Device* other = CreateDevice(static_cast<Device::Type>(model)).release();
            channel.add_child(other);
            EXPECT_EQ(peer(*other).CheckType(&tx, 1), model == c.type)
                << model << " for " << c.type;
        }
    }
    EXPECT_NE(dynamic_cast<ostrel::Ostrel300*>(CreateDevice(Device::Type::Ostrel300_563).get()),
              nullptr);
}

TEST(Model563, MemoryBitmapOf800Cells) {
    ControllerLine<ostrel::Ostrel300_563> line;
    Bytes a{0x99, 800 & 0xFF, 800 >> 8};
    a.resize(3 + 100, 0);
    a[3 + 99] = 0x80;  // cell 800
    a[3 + 25] = 0x01;  // cell 201
    line.answers[0x99] = a;
    ostrel::Ostrel300_563* d = line.device;
    d->CreateTags();
    std::list<Tag*> cells;
    for (size_t i = 0; i < d->tags_count(); ++i)
        if (d->tag(i)->type_ == Tag::MemoryCell)
            cells.push_back(d->tag(i));
    ASSERT_EQ(cells.size(), 800U);
    ASSERT_TRUE(d->UpdateMemory(cells));
    auto cell = [&](unsigned n) {
        for (Tag* t : cells)
            if (t->number_ == n)
                return t;
        return static_cast<Tag*>(nullptr);
    };
    for (auto [n, v] :
         std::vector<std::pair<unsigned, int>>{{800, 1}, {201, 1}, {799, 0}, {200, 0}, {1, 0}}) {
        EXPECT_EQ(code(cell(n)), 0U) << n;
        EXPECT_EQ(scalar<uint8_t>(cell(n)), v) << n;
    }
}

}  // namespace
