#include "model/tags_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "model/device.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
using ostrel::TagsFolder;

class Probe : public Device {
public:
    Probe() { set_name("Probe"); }
};

std::unique_ptr<Tag> make_tag(char const* folder, char const* name) {
    return std::make_unique<Tag>(1, 0, opcua::ua::DataTypeId::Byte, opcua::AccessLevel::CurrentRead,
                                 1, folder, name, "", Tag::Available);
}

// A controller with tags a, b, c in IN-01 (b removed) and d in IN-02.
struct Fixture : ::testing::Test {
    Fixture() {
        for (char const* n : {"a", "b", "c"})
            device.add_tag(make_tag("IN-01", n));
        device.add_tag(make_tag("IN-02", "d"));
        device.remove_tag(1);
        in01 = static_cast<TagsFolder*>(device.find_child("IN-01"));
    }
    Probe device;
    TagsFolder* in01 = nullptr;
};

TEST_F(Fixture, ListsLiveTagsOfItsIndexEntry) {
    ASSERT_NE(in01, nullptr);
    EXPECT_EQ(device.children_count(), 2u);
    EXPECT_EQ(in01->GetXmlElement(), "TagsFolder");
    std::vector<Tag*> const tags = in01->tags();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], device.tag(0));
    EXPECT_EQ(tags[1], device.tag(2));
    EXPECT_EQ(in01->children_count(), 2u);
    EXPECT_EQ(static_cast<TagsFolder const*>(in01)->child(1), in01->child(1));
    try {
        in01->child(2);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "child index out of range");
    }
    EXPECT_EQ(in01->find_child("c"), device.tag(2));
}

TEST_F(Fixture, RenameMovesTheEntryUnlessTaken) {
    in01->set_name("IN-02");  // taken: refused
    EXPECT_EQ(in01->name(), "IN-01");
    EXPECT_EQ(in01->tags().size(), 2u);

    in01->set_name("IN-99");
    EXPECT_EQ(in01->name(), "IN-99");
    EXPECT_EQ(in01->tags().size(), 2u);
    EXPECT_EQ(device.folders().count("IN-01"), 0u);
    EXPECT_EQ(device.tag(0)->folder_, "IN-01");  // tags are the dialog's business
}

TEST_F(Fixture, AddChildRefilesOnlyTheTag) {
    auto* in02 = static_cast<TagsFolder*>(device.find_child("IN-02"));
    Tag* a = device.tag(0);
    in02->add_child(a);
    EXPECT_EQ(a->folder_, "IN-02");
    EXPECT_EQ(in02->tags().size(), 1u);  // the index is not updated
    in02->add_child(nullptr);
}

TEST(TagsFolder, NamingANewFolder) {
    Probe device;
    TagsFolder f(&device);
    f.set_name("NEW");
    EXPECT_EQ(f.name(), "NEW");
    EXPECT_TRUE(f.tags().empty());
}

}  // namespace
