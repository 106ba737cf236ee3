#include "model/zgk.h"

#include <gtest/gtest.h>

#include "device_peer.h"
#include "model/tags_folder.h"

namespace {

using ostrel::Tag;

TEST(ZGK, Constructor) {
    ostrel::ZGK d;
    EXPECT_EQ(d.name(), "ZGK");
    EXPECT_EQ(d.type(), ostrel::Device::Type::ZGK);
    EXPECT_EQ(d.tags_count(), 0u);
    EXPECT_EQ(d.states().size(), 49u);
    EXPECT_TRUE(d.values().empty());
    std::map<Tag::Type, std::string> const kinds = {
        {Tag::All, "Все"}, {Tag::Input, "Входы"}, {Tag::Output, "Выходы"}, {Tag::General, "Общие"}};
    EXPECT_EQ(d.GetTagsTypesNames(), kinds);
}

TEST(ZGK, TagLayout) {
    ostrel::ZGK d;
    d.CreateTags();
    ASSERT_EQ(d.tags_count(), 74u);
    EXPECT_EQ(d.children_count(), 50u);
    struct Row {
        size_t index;
        char const* folder;
        char const* name;
        int type, variable;
        unsigned number;
        unsigned access;
    } const rows[] = {
        {0, "IN-01", "STATUS", 1, 0, 1, 1},       {1, "IN-01", "CV", 1, 1, 1, 1},
        {47, "IN-24", "CV", 1, 1, 24, 1},         {48, "OUT-L1.1", "CV", 4, 0, 1, 3},
        {55, "OUT-L1.8", "CV", 4, 0, 8, 3},       {56, "OUT-L2.1", "CV", 4, 0, 9, 3},
        {71, "OUT-L3.8", "CV", 4, 0, 24, 3},      {72, "OUT-SND", "CV", 4, 0, 25, 3},
        {73, "COMMON", "DEVICE-ACK", 5, 2, 1, 3},
    };
    for (auto const& r : rows) {
        Tag const* t = d.tag(r.index);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->folder_, r.folder) << r.index;
        EXPECT_EQ(t->name(), r.name) << r.index;
        EXPECT_EQ(t->type_, r.type) << r.index;
        EXPECT_EQ(t->variable_, r.variable) << r.index;
        EXPECT_EQ(t->number_, r.number) << r.index;
        EXPECT_EQ(static_cast<unsigned>(t->access_level_), r.access) << r.index;
        EXPECT_EQ(t->status_, Tag::Available) << r.index;
    }
    EXPECT_EQ(d.tag(0)->description_, "Статус входа 01");
    EXPECT_EQ(d.tag(72)->description_, "Текущее значение выхода SND");
}

TEST(ZGK, IndexMapping) {
    ostrel::ZGK d;
    EXPECT_EQ(peer(d).GetIdx(Tag::Output, 0, 25), 48u);
    EXPECT_EQ(peer(d).GetIdx(Tag::Output, 1, 1), 24u);
    EXPECT_EQ(peer(d).GetIdx(Tag::Input, 1, 24), 23u);
    EXPECT_TRUE(peer(d).IsDsc(3));
}

}  // namespace
