/*
 * Tests the Device base class through small subclasses and the ZGK model. It checks a new
 * controller's defaults, Save and Load of its XML attributes and reserve routes, and a save, load
 * and save round trip. It also covers CreateTags from tag rows, remove_tag slots, SplitTags lists,
 * SetTagsStatus filters, IncName numbering among siblings, and the tag layouts that decide which
 * points a model has. Probe exposes the six protected tag lists through lists(), and peer()
 * reaches HasPoint and GetIdx.
 */
#include "model/device.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "device_peer.h"
#include "model/device_data_source.h"
#include "model/tags_folder.h"
#include "model/zgk.h"

namespace {

using ostrel::Device;
using ostrel::Tag;
using ostrel::TagItems;

// A bare model that exposes what the tests look at.
class Probe : public Device {
public:
    // The name set here is the one a fresh Probe reports.
    Probe() { set_name("Probe"); }
    using Device::reserve_tags_count;
    // Joins the six list sizes in a fixed order, so a single string compare checks them all; for
    // example, "5 1 1 1 1 1" means five tags in the state list and one in each of the others.
    std::string lists() const {
        return std::to_string(state_tags_.size()) + " " + std::to_string(value_tags_.size()) + " " +
               std::to_string(avg_tags_.size()) + " " + std::to_string(logic_tags_.size()) + " " +
               std::to_string(regulator_tags_.size()) + " " + std::to_string(general_tags_.size());
    }
};

class Other : public Device {
public:
    Other() { set_name("Other"); }
};

// A bare parent node, so that IncName has siblings to count.
class Channel : public ostrel::UNode {
public:
    std::string GetXmlElement() const override { return "Channel"; }
};

// Attributes come back in document order, so comparing against a vector checks their order as well
// as their values.
std::vector<std::pair<std::string, std::string>> attributes(pugi::xml_node e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_attribute a : e.attributes())
        out.emplace_back(a.name(), a.value());
    return out;
}

std::string to_text(pugi::xml_document const& doc) {
    std::ostringstream s;
    doc.save(s);
    return s.str();
}

TEST(Device, NewControllerDefaults) {
    Probe d;
    EXPECT_EQ(d.tags_count(), 0u);
    EXPECT_EQ(d.tag(0), nullptr);
    EXPECT_EQ(d.GetXmlElement(), "Device");
    EXPECT_EQ(d.reserve_tags_count(), 32u);
    EXPECT_EQ(d.error_try_count(), 3);
    EXPECT_EQ(d.address(), 1);
    EXPECT_EQ(d.route_settings().reserve_ping_timeout, 500);
    EXPECT_EQ(d.route_settings().reserve_count, 1);
    EXPECT_EQ(d.route().current_reserve, -1);
    EXPECT_FALSE(d.route().use_reserve);
    // With no tags yet, GetIdx for input variable 0 of point 1 gives 0.
    EXPECT_EQ(peer(d).GetIdx(Tag::Input, 0, 1), 0u);
    EXPECT_EQ(d.GetTagsTypesNames().size(), 6u);
}

// With the default ReserveCount of 1, only the _1 reserve attributes are written, and they come
// between ReserveCount and LoggingEnabled.
TEST(Device, SaveWritesAttributesInOrder) {
    ostrel::ZGK d;
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("Device");
    d.Save(e);
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"Name", "ZGK"},
        {"Type", "0"},
        {"Address", "1"},
        {"EthernetName", ""},
        {"ErrorTryCount", "3"},
        {"IsReserve", "0"},
        {"UseReservePingTimeout", "0"},
        {"ReservePingTimeout", "500"},
        {"ReserveCount", "1"},
        {"ReserveType_1", "0"},
        {"ReserveName_1", ""},
        {"ReserveAddress_1", "0"},
        {"LoggingEnabled", "0"},
    };
    EXPECT_EQ(attributes(e), expected);
}

// Each case starts from a ZGK whose reserve routes 1 and 2 are preset to {7, "keep", 9}. A route
// that still reads 7, "keep" and 9 after Load was left untouched, and any other value shows it was
// read or reset.
TEST(Device, LoadCases) {
    struct Case {
        char const* what;
        char const* xml;
        // In the cases below, ErrorTryCount 0 becomes 1 and 1000 becomes 60, and ReserveCount 9
        // becomes 3 while -4 becomes 0. Addresses keep their low byte: 257 gives 1, and 300 for
        // route 2 gives 44, since 300 - 256 = 44.
        int address, tries, timeout, count;
        Device::ReserveChannel r1, r2;
    } const cases[] = {
        {"only name and type: defaults and one legacy route",
         R"(<Device Name="D" Type="0"/>)",
         1,
         3,
         500,
         1,
         {0, "", 0},
         {7, "keep", 9}},
        {"legacy single route",
         R"(<Device Name="D" ReserveType="1" ReserveName="10.0.0.2" ReserveAddress="5"/>)",
         1,
         3,
         500,
         1,
         {1, "10.0.0.2", 5},
         {7, "keep", 9}},
        {"route 2 absent keeps its fields",
         R"(<Device Name="D" ReserveCount="2" ReserveName_1="/dev/ttyS1"/>)",
         1,
         3,
         500,
         2,
         {7, "/dev/ttyS1", 9},
         {7, "keep", 9}},
        {"address outside a byte keeps the low 8 bits",
         R"(<Device Name="D" Address="257"/>)",
         1,
         3,
         500,
         1,
         {0, "", 0},
         {7, "keep", 9}},
        {"retries clamped up",
         R"(<Device Name="D" ErrorTryCount="0" ReserveCount="0"/>)",
         1,
         1,
         500,
         0,
         {7, "keep", 9},
         {7, "keep", 9}},
        {"retries and routes clamped down",
         R"(<Device Name="D" ErrorTryCount="1000" ReserveCount="9" ReserveAddress_2="300"/>)",
         1,
         60,
         500,
         3,
         {7, "keep", 9},
         {7, "keep", 44}},
        {"negative route count",
         R"(<Device Name="D" ReserveCount="-4" ReservePingTimeout="750"/>)",
         1,
         3,
         750,
         0,
         {7, "keep", 9},
         {7, "keep", 9}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        ostrel::ZGK d;
        auto settings = d.route_settings();
        settings.reserves[0] = {7, "keep", 9};
        settings.reserves[1] = {7, "keep", 9};
        // The preset goes in through set_route_settings, so Load finds it as the device's current
        // state.
        d.set_route_settings(settings);
        d.Load(doc.first_child());
        EXPECT_EQ(d.name(), "D");
        EXPECT_EQ(d.address(), c.address);
        EXPECT_EQ(d.error_try_count(), c.tries);
        EXPECT_EQ(d.route_settings().reserve_ping_timeout, c.timeout);
        EXPECT_EQ(d.route_settings().reserve_count, c.count);
        EXPECT_EQ(d.route_settings().reserves[0].type, c.r1.type);
        EXPECT_EQ(d.route_settings().reserves[0].name, c.r1.name);
        EXPECT_EQ(d.route_settings().reserves[0].address, c.r1.address);
        EXPECT_EQ(d.route_settings().reserves[1].type, c.r2.type);
        EXPECT_EQ(d.route_settings().reserves[1].name, c.r2.name);
        EXPECT_EQ(d.route_settings().reserves[1].address, c.r2.address);
    }
}

// ReadType gives 5 for "5", 0 for "0x10", 16 for " 016" and 0 when Type is absent. Loading
// Type="5" into a ZGK still leaves its type as ZGK.
TEST(Device, TypeIsTheFactorysAndReadInBase10) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(
        R"(<r><Device Type="5"/><Device Type="0x10"/><Device Type=" 016"/><Device/></r>)"));
    std::vector<int> types;
    for (pugi::xml_node e : doc.first_child().children())
        types.push_back(Device::ReadType(e));
    EXPECT_EQ(types, (std::vector<int>{5, 0, 16, 0}));

    ostrel::ZGK d;
    d.Load(doc.first_child().first_child());
    EXPECT_EQ(d.type(), Device::Type::ZGK);
}

// Every setting is moved off its default, then saved, loaded into a new ZGK with each Tag element
// added back, and saved again. Identical text shows that Save and Load cover the same attributes,
// and the children counts show the added tags rebuilt as many folders.
TEST(Device, SaveLoadSaveIsByteIdentical) {
    ostrel::ZGK d;
    d.set_address(200);
    d.set_ethernet_name("192.168.0.7");
    d.set_error_try_count(5);
    auto settings = d.route_settings();
    settings.is_reserve = true;
    settings.reserve_count = 3;
    settings.reserves[0] = {0, "/dev/ttyS3", 4};
    settings.reserves[1] = {1, "10.0.0.9", 6};
    settings.reserves[2] = {1, "10.0.0.10", 255};
    settings.logging_enabled = true;
    d.set_route_settings(settings);
    d.CreateTags();
    // The filter passes odd numbers only, so the saved tags carry both Available and Active
    // statuses.
    d.SetTagsStatus(Tag::Available, Tag::Active, [](Tag const& t) { return t.number_ % 2; });

    // Each tag is written as a Tag child element after the device's own attributes, which is the
    // layout the loading loop reads back.
    auto save = [](Device& dev, pugi::xml_document& doc) {
        pugi::xml_node e = doc.append_child("Device");
        dev.Save(e);
        for (size_t i = 0; i < dev.tags_count(); ++i) {
            pugi::xml_node t = e.append_child("Tag");
            dev.tag(i)->Save(t);
        }
    };
    pugi::xml_document first;
    save(d, first);

    ostrel::ZGK loaded;
    pugi::xml_node e = first.first_child();
    loaded.Load(e);
    for (pugi::xml_node t : e.children("Tag")) {
        auto tag = std::make_unique<Tag>();
        tag->Load(t);
        loaded.add_tag(std::move(tag));
    }
    pugi::xml_document second;
    save(loaded, second);
    EXPECT_EQ(to_text(first), to_text(second));
    EXPECT_EQ(loaded.children_count(), d.children_count());
}

// InputTags gives two rows per input, so point 3 makes two tags under the single folder IN-3.
// Point text "03" replaces the number in the folder and description, while number_ stays 4.
TEST(Device, CreateTagsFromRows) {
    Probe d;
    d.CreateTags(Device::InputTags, 3, "", Tag::Available, "", "");
    ASSERT_EQ(d.tags_count(), 2u);
    EXPECT_EQ(d.tag(0)->name(), "STATUS");
    EXPECT_EQ(d.tag(0)->folder_, "IN-3");
    EXPECT_EQ(d.tag(0)->description_, "Статус входа 3");
    EXPECT_EQ(d.tag(0)->parent(), &d);
    EXPECT_EQ(d.children_count(), 1u);  // one folder for both rows

    d.CreateTags(Device::InputTags, 4, "03", Tag::Chosen, "", "");
    EXPECT_EQ(d.tag(2)->folder_, "IN-03");
    EXPECT_EQ(d.tag(2)->description_, "Статус входа 03");
    EXPECT_EQ(d.tag(2)->number_, 4u);
    EXPECT_EQ(d.tag(2)->status_, Tag::Chosen);
    EXPECT_EQ(d.children_count(), 2u);

    // Description argument and folder argument; an empty folder format takes the tag's name.
    TagItems const rows = {{1, 0, opcua::ua::DataTypeId::Byte, opcua::AccessLevel::CurrentRead, "",
                            "STATUS", "Статус %s"}};
    d.CreateTags(rows, 5, "P", Tag::Available, "DESC", "");
    EXPECT_EQ(d.tag(4)->folder_, "STATUS");
    EXPECT_EQ(d.tag(4)->description_, "Статус DESC");
    // A non-empty last argument replaces the folder that the rows would give.
    d.CreateTags(Device::InputTags, 6, "", Tag::Available, "", "FIXED");
    EXPECT_EQ(d.tag(5)->folder_, "FIXED");

    size_t const before = d.tags_count();
    // An empty row list adds no tags.
    d.CreateTags(TagItems{}, 7, "", Tag::Available, "", "");
    EXPECT_EQ(d.tags_count(), before);
}

// Point text full of format characters appears verbatim in both the folder and the description, so
// it is copied and never used as a format.
TEST(Device, PointTextIsNeverAFormat) {
    Probe d;
    std::string const hostile = "%s%n%x%d%%";
    d.CreateTags(Device::InputTags, 1, hostile, Tag::Available, "", "");
    EXPECT_EQ(d.tag(0)->folder_, "IN-" + hostile);
    EXPECT_EQ(d.tag(0)->description_, "Статус входа " + hostile);
}

// remove_tag empties the slot without shifting later tags: tag(0) becomes nullptr, the count stays
// 2, and index 99 changes nothing. New tags then go at index 2, and SplitTags files the two
// remaining tags while the null slot adds to no list.
TEST(Device, RemoveTagLeavesAStableSlot) {
    Probe d;
    d.CreateTags(Device::InputTags, 1, "", Tag::Available, "", "");
    d.remove_tag(0);
    d.remove_tag(99);
    EXPECT_EQ(d.tags_count(), 2u);
    EXPECT_EQ(d.tag(0), nullptr);
    d.CreateTags(Device::OutputTags, 1, "", Tag::Available, "", "");
    EXPECT_EQ(d.tags_count(), 3u);
    EXPECT_EQ(d.tag(2)->folder_, "OUT-1");
    d.SplitTags();
    EXPECT_EQ(d.lists(), "1 1 0 0 0 0");
}

// Eleven rows of assorted type and variable give list counts that add to ten, five in the first
// list and one in each other. ClearItems then empties all six lists.
TEST(Device, SplitTagsFilesByTypeAndVariable) {
    struct Row {
        int type, variable;
    } const rows[] = {{3, 1}, {5, 0}, {1, 0}, {4, 0}, {4, 2}, {4, 3},
                      {4, 4}, {1, 1}, {1, 5}, {1, 6}, {1, 7}};
    Probe d;
    for (auto const& r : rows)
        d.add_tag(std::make_unique<Tag>(r.type, r.variable, opcua::ua::DataTypeId::Byte,
                                        opcua::AccessLevel::CurrentRead, 1, "F", "T", "",
                                        Tag::Available));
    d.SplitTags();
    EXPECT_EQ(d.lists(), "5 1 1 1 1 1");
    d.ClearItems();
    EXPECT_EQ(d.lists(), "0 0 0 0 0 0");
}

// Tag 0 is the type 8 cell, and tag 2 is the second input tag once index 1 is removed. The type 8
// tag fails the filter and stays Available, and an empty filter then changes it too.
TEST(Device, SetTagsStatusWithFilter) {
    Probe d;
    d.add_tag(std::make_unique<Tag>(8, 1, opcua::ua::DataTypeId::Byte,
                                    opcua::AccessLevel::CurrentRead, 1, "MEMORY", "CELL", "",
                                    Tag::Available));
    d.CreateTags(Device::InputTags, 1, "", Tag::Available, "", "");
    d.remove_tag(1);
    d.SetTagsStatus(Tag::Available, Tag::Active, [](Tag const& t) { return t.type_ != 8; });
    EXPECT_EQ(d.tag(0)->status_, Tag::Available);
    EXPECT_EQ(d.tag(2)->status_, Tag::Active);
    d.SetTagsStatus(Tag::Available, Tag::Active, {});
    EXPECT_EQ(d.tag(0)->status_, Tag::Active);
}

// IncName numbers a device by the siblings of its own class under the same parent: ZGK_1, then
// Other_1 on its own count, then ZGK_2.
TEST(Device, IncNameCountsSiblingsOfTheSameModel) {
    Channel ch;
    auto add = [&ch](Device* d) {
        ch.add_child(d);
        d->IncName();
        return d->name();
    };
    EXPECT_EQ(add(new ostrel::ZGK), "ZGK_1");
    EXPECT_EQ(add(new Other), "Other_1");
    EXPECT_EQ(add(new ostrel::ZGK), "ZGK_2");

    // Deleting ZGK_1 makes the count repeat ZGK_2: the next free number is taken instead.
    ch.remove(ch.child(0));
    EXPECT_EQ(add(new ostrel::ZGK), "ZGK_3");

    // With no parent the name gets no number.
    ostrel::ZGK lone;
    lone.IncName();
    EXPECT_EQ(lone.name(), "ZGK");
}

}  // namespace

namespace {

// A model with a layout of three inputs (2, 3 and 5: 4 is a point without tags) and one output.
class Laid : public Device {
public:
    // add_range names inputs 2 and 3 through the lambda (I2 and I3), add(InputTags, 5) keeps the
    // number, and the output is named SND; these names show up as folders IN-I2, IN-5 and OUT-SND.
    Laid() {
        set_name("Laid");
        set_layout(
            ostrel::TagLayout()
                .add_range(InputTags, 2, 3, [](unsigned n) { return "I" + std::to_string(n); })
                .add(InputTags, 5)
                .add(OutputTags, 1, "SND"));
    }
};

// tag() only builds a Tag for the checks and adds nothing to the device. HasPoint asks whether a
// layout row matches the tag, and NamesPoint asks whether the tag's number lies in its kind's
// span.
TEST(Device, LayoutIsTheTagSetAndItsPoints) {
    Laid d;
    auto tag = [](int type, int variable, unsigned number) {
        return Tag(type, variable, opcua::ua::DataTypeId::Float, ostrel::kRead, number, "", "T", "",
                   Tag::Active);
    };
    // Known from construction, with no tag made yet.
    EXPECT_TRUE(peer(d).HasPoint(tag(Tag::Input, 1, 3)));
    EXPECT_TRUE(peer(d).HasPoint(tag(Tag::Output, 0, 1)));
    EXPECT_FALSE(peer(d).HasPoint(tag(Tag::Input, 1, 4)));
    EXPECT_TRUE(d.NamesPoint(tag(Tag::Input, 1, 4)));  // between its first and last number
    EXPECT_FALSE(d.NamesPoint(tag(Tag::Input, 1, 1)));
    EXPECT_FALSE(d.NamesPoint(tag(Tag::Input, 1, 6)));
    EXPECT_FALSE(d.NamesPoint(tag(Tag::Output, 0, 2)));
    EXPECT_FALSE(d.NamesPoint(tag(Tag::Calc, 0, 1)));        // a kind of the model the layout lacks
    EXPECT_FALSE(peer(d).HasPoint(tag(Tag::Output, 6, 1)));  // a variable its rows do not make

    Laid made;
    // Without arguments, CreateTags follows the layout in order: two tags per input and one for
    // the output, seven in all.
    made.CreateTags();
    std::vector<std::string> got;
    for (size_t i = 0; i < made.tags_count(); ++i)
        got.push_back(made.tag(i)->folder_ + "." + made.tag(i)->name());
    EXPECT_EQ(got, (std::vector<std::string>{"IN-I2.STATUS", "IN-I2.CV", "IN-I3.STATUS", "IN-I3.CV",
                                             "IN-5.STATUS", "IN-5.CV", "OUT-SND.CV"}));
    made.remove_tag(0);  // the points stay the layout's
    EXPECT_TRUE(peer(made).HasPoint(tag(Tag::Input, 0, 2)));
}

// A kind's first number is its lowest over all its variables, not that of its first variable.
class Sparse : public Device {
public:
    // Only the output priorities exist for point 1 and only the outputs for point 3, so the output
    // kind spans 1 to 3 over both of its variables.
    Sparse() {
        keep_tags_types({0, 4});
        set_layout(ostrel::TagLayout().add(OutputPrioritiesTags, 1).add(OutputTags, 3));
    }
};

// Priorities use variable 2 and outputs variable 0, so HasPoint accepts (2, 1) but refuses (0, 1).
// NamesPoint still accepts numbers 1 and 2 for variable 0 because the span starts at 1, and it
// refuses 4 because that is past 3.
TEST(Device, KindSpanCoversEveryVariable) {
    Sparse d;
    auto tag = [](int variable, unsigned number) {
        return Tag(Tag::Output, variable, opcua::ua::DataTypeId::Byte, ostrel::kRead, number, "",
                   "T", "", Tag::Active);
    };
    EXPECT_TRUE(d.NamesPoint(tag(0, 1)));  // output 1 has only its priorities
    EXPECT_TRUE(d.NamesPoint(tag(0, 2)));
    EXPECT_FALSE(d.NamesPoint(tag(0, 4)));
    EXPECT_FALSE(peer(d).HasPoint(tag(0, 1)));
    EXPECT_TRUE(peer(d).HasPoint(tag(2, 1)));
}

}  // namespace
