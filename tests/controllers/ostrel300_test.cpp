#include "controllers/ostrel300/ostrel300.h"

#include <gtest/gtest.h>

#include <string>

#include "controllers/ostrel300/ostrel300_563.h"
#include "controllers/ostrel300/ostrel300_panel.h"
#include "device_peer.h"

namespace {

using ostrel::Device;
using ostrel::Tag;

// An Ostrel300 whose group bitmap a test sets.
class GroupsSet300 : public ostrel::Ostrel300 {
public:
    void enable(unsigned byte, uint8_t bits) { groups_enabled_[byte] = bits; }
};

Tag make(int type, unsigned number) {
    return Tag(type, 0, opcua::ua::DataTypeId::Byte, opcua::AccessLevel::CurrentRead, number, "F",
               "T", "", Tag::Available);
}

TEST(Ostrel300, DefaultTagSet) {
    ostrel::Ostrel300 d;
    d.CreateTags();
    ASSERT_EQ(d.tags_count(), 1680u * 2 + 100 * 17 + 5 + 200);
    struct Row {
        size_t index;
        int type;
        unsigned number;
        char const* folder;
        char const* name;
        char const* description;
    } const rows[] = {
        {0, 1, 1, "DI-01-01", "STATUS", "Статус входа DI-01-01"},
        {1279, 1, 640, "DI-40-16", "CV", "Текущее значение входа DI-40-16"},
        {1280, 1, 641, "AI-01-01", "STATUS", "Статус входа AI-01-01"},
        {1920, 3, 1, "REG-001", "CONF", "Конфигурация регулятора 001"},
        {1924, 3, 1, "REG-001", "VALVE-CL", "Процент закрытия клапана регулятора 001"},
        {3620, 4, 1, "DO-01-01", "STATUS", "Статус выхода DO-01-01"},
        {5059, 4, 720, "AO-40-08", "CV", "Текущее значение выхода AO-40-08"},
        {5060, 5, 1, "COMMON", "CUR-CHAN-NUM", "Номер активного канала обмена"},
        {5064, 5, 1, "COMMON", "SYS-DATETIME", "Системные дата и время Контроллера"},
        {5065, 8, 1, "MEMORY", "CELL-001-CV", "Текущее значение ячейки 001"},
        {5264, 8, 200, "MEMORY", "CELL-200-CV", "Текущее значение ячейки 200"},
    };
    for (auto const& r : rows) {
        Tag const* t = d.tag(r.index);
        EXPECT_EQ(t->type_, r.type) << r.index;
        EXPECT_EQ(t->number_, r.number) << r.index;
        EXPECT_EQ(t->folder_, r.folder) << r.index;
        EXPECT_EQ(t->name(), r.name) << r.index;
        EXPECT_EQ(t->description_, r.description) << r.index;
        EXPECT_EQ(t->status_, Tag::Available) << r.index;
    }
    EXPECT_EQ(d.tag(5059)->access_level_,
              opcua::AccessLevel::CurrentRead | opcua::AccessLevel::CurrentWrite);
    EXPECT_EQ(d.tag(5064)->data_type_id_, opcua::ua::DataTypeId::DateTime);
}

TEST(Ostrel300, NamesStatusesAndKeys) {
    ostrel::Ostrel300 d;
    EXPECT_EQ(ostrel::Ostrel300::ChannelKey(0), "DI1.1");
    EXPECT_EQ(ostrel::Ostrel300::ChannelKey(1679), "AO40.8");
    EXPECT_EQ(ostrel::Ostrel300::ChannelName(1359), "DO-40-10");
    d.CreateTags({Tag::Active, Tag::Chosen}, {Tag::Active},
                 {{"DI1.1", "Pump"}, {"AI1.1", ""}, {"REG1", "Boiler"}});
    EXPECT_EQ(d.tag(0)->folder_, "Pump");
    EXPECT_EQ(d.tag(0)->description_, "Статус входа DI-01-01");
    EXPECT_EQ(d.tag(0)->status_, Tag::Active);
    EXPECT_EQ(d.tag(2)->status_, Tag::Chosen);
    EXPECT_EQ(d.tag(4)->status_, Tag::Available);
    EXPECT_EQ(d.tag(1280)->folder_, "641");  // an empty name falls back to the number
    EXPECT_EQ(d.tag(1920)->folder_, "REG-Boiler");
    EXPECT_EQ(d.tag(1920)->description_, "Конфигурация регулятора 001");
    EXPECT_EQ(d.tag(1920)->status_, Tag::Active);
    EXPECT_EQ(d.tag(1937)->status_, Tag::Available);
}

TEST(Ostrel300, GroupIndexes) {
    ostrel::Ostrel300 d;
    struct Case {
        int type;
        unsigned number, group;
        unsigned index;
    } const cases[] = {
        {1, 1, 0, 0},  {1, 640, 39, 15}, {1, 641, 40, 0},  {1, 960, 79, 7},
        {4, 1, 80, 0}, {4, 400, 119, 9}, {4, 401, 120, 0}, {4, 720, 159, 7},
        {3, 5, 0, 4},  {3, 6, 1, 5},     {3, 100, 19, 3},
    };
    for (auto const& c : cases) {
        Tag const t = make(c.type, c.number);
        EXPECT_EQ(d.GetGroupIdx(&t), c.group) << c.type << " " << c.number;
        EXPECT_EQ(d.GetChanIdxInGroup(&t), c.index) << c.type << " " << c.number;
    }
    GroupsSet300 p;
    p.enable(19, 0x80);
    p.enable(22, 0x08);
    EXPECT_TRUE(p.IsGroupEnabled(159));
    EXPECT_FALSE(p.IsGroupEnabled(158));
    EXPECT_TRUE(p.IsRegGroupEnabled(19));
    EXPECT_FALSE(p.IsRegGroupEnabled(18));
}

TEST(Ostrel300, PostLoadAddsMissingGeneralTags) {
    ostrel::Ostrel300 d;
    d.CreateTags(ostrel::Ostrel300::O300GeneralTags, 1, "", Tag::Active, "", "");
    d.PostLoad();
    EXPECT_EQ(d.tags_count(), 5u);
    d.remove_tag(4);  // SYS-DATETIME
    d.PostLoad();
    ASSERT_EQ(d.tags_count(), 6u);
    EXPECT_EQ(d.tag(5)->name(), "SYS-DATETIME");
    EXPECT_EQ(d.tag(5)->status_, Tag::Available);
}

TEST(Ostrel300, FamilyVariants) {
    ostrel::Ostrel300_563 big;
    EXPECT_EQ(big.alg_memory_count(), 800);
    big.CreateTags();
    EXPECT_EQ(big.tags_count(), 1680u * 2 + 100 * 17 + 5 + 800);
    EXPECT_EQ(big.tag(big.tags_count() - 1)->name(), "CELL-800-CV");
    EXPECT_NE(dynamic_cast<ostrel::Ostrel300*>(&big), nullptr);

    ostrel::Ostrel300Panel panel;
    panel.CreateTags();
    EXPECT_EQ(panel.tags_count(), 3434u);
    EXPECT_EQ(peer(panel).reserve_tags_count(), 3434u);
    EXPECT_EQ(panel.tag(0)->folder_, "DI-01-01");
    EXPECT_EQ(panel.tag(1919)->folder_, "AI-40-08");
    EXPECT_EQ(panel.tag(3359)->folder_, "AO-40-08");
    EXPECT_EQ(panel.tag(3360)->folder_, "AVG-01");
    EXPECT_EQ(panel.tag(3431)->folder_, "AVG-72");
    EXPECT_EQ(panel.tag(3433)->name(), "USER");
    Tag const ao = make(4, 720);
    EXPECT_EQ(panel.GetGroupIdx(&ao), 159u);
    EXPECT_EQ(panel.GetChanIdxInGroup(&ao), 7u);
}

}  // namespace
