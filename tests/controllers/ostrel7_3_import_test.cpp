// The import of "kconf" documents into a 7.3 controller's tag set. The documents are made by a
// small generator, so that each case says only what it switches on.

#include "controllers/ostrel7_3_import.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <string>
#include <vector>

#include "controllers/ostrel7_3.h"
#include "kcf5_fixture.h"

namespace {

using ostrel::ConfigImporter;
using ostrel::Ostrel7_3;
using ostrel::Tag;
using namespace kcf5;

bool import(Ostrel7_3& d, std::string const& text) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str()));
    return d.ImportConfig(doc, false);
}

// What an import published: point positions, regulator numbers, accounting count.
struct Published {
    std::set<size_t> points;
    std::set<unsigned> regulators;
    unsigned accounting = 0;
    bool operator==(Published const& o) const {
        return points == o.points && regulators == o.regulators && accounting == o.accounting;
    }
};
std::ostream& operator<<(std::ostream& os, Published const& p) {
    os << "points";
    for (size_t i : p.points)
        os << " " << i;
    os << "; regulators";
    for (unsigned r : p.regulators)
        os << " " << r;
    return os << "; accounting " << p.accounting;
}

Published published(Ostrel7_3 const& d) {
    Published p;
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        if (t->status_ != Tag::Active)
            continue;
        unsigned const n = t->number_;
        switch (t->type_) {
            case Tag::Input:
                p.points.insert(n <= 280 ? n - 1 : n + 319);
                break;
            case Tag::Calc:
                p.points.insert(n + 279);
                break;
            case Tag::Output:
                p.points.insert(n + 439);
                break;
            case Tag::Regulator:
                p.regulators.insert(n);
                break;
            case Tag::Accounting:
                ++p.accounting;
                break;
            default:
                ADD_FAILURE() << "published " << t->folder_ << "." << t->name();
        }
    }
    return p;
}

std::set<size_t> range(size_t first, size_t last, std::set<size_t> out = {}) {
    for (size_t i = first; i <= last; ++i)
        out.insert(i);
    return out;
}

TEST(Import73, WhatDocumentsSwitchOn) {
    Kcf5 example;  // an analog module with its third channel on, then a discrete module
    example.inputs = {{"2", items(8, {2})}, {"1", items(24, {0})}};

    Kcf5 ten_discrete;
    for (int m = 0; m < 10; ++m)
        ten_discrete.inputs.push_back({m % 2 ? "1Ex" : "1", all_on(24)});

    Kcf5 eleven;
    for (int m = 0; m < 10; ++m)
        eleven.inputs.push_back({"2", items(8)});
    eleven.inputs.push_back({"2", all_on(8)});

    Kcf5 too_many_channels;  // 9 items in an analog module, 25 in a discrete one
    too_many_channels.inputs = {{"-", all_on(9)}, {"1", all_on(25)}};

    Kcf5 outputs21;
    outputs21.outputs.assign(21, all_on(8));
    outputs21.calcs.assign(21, all_on(8));

    Kcf5 wide_outputs;  // 9 channels in every output module
    wide_outputs.outputs.assign(1, all_on(9));
    wide_outputs.calcs.assign(1, all_on(9));

    Kcf5 externs;
    externs.externs = all_on(128);
    Kcf5 externs129;
    externs129.externs = all_on(129);

    Kcf5 regs;
    regs.regulators = items(3, {1});
    Kcf5 regs9;
    regs9.regulators = all_on(9);

    Kcf5 stat;
    stat.stat = 5;
    Kcf5 stat100;
    stat100.stat = 100;

    Kcf5 texts;  // "true" and a missing attribute are off, "01" is on
    texts.inputs = {{"2", {"true", "-", "01", "1"}}};
    texts.externs = {"true", "01"};

    Kcf5 const empty;

    struct Case {
        char const* what;
        Kcf5 doc;
        Published expected;
    } const cases[] = {
        {"worked example", example, {{2, 104}, {}, 0}},
        {"ten discrete modules", ten_discrete, {range(80, 279), {}, 0}},
        {"an eleventh input module", eleven, {{}, {}, 0}},
        {"modules bound to their channel count",
         too_many_channels,
         {range(0, 7, range(104, 127)), {}, 0}},
        {"21 output and 21 analog-output modules", outputs21, {range(280, 599), {}, 0}},
        {"9 channels in output modules", wide_outputs, {range(280, 287, range(440, 447)), {}, 0}},
        {"128 external channels", externs, {range(600, 727), {}, 0}},
        {"129 external channels", externs129, {range(600, 727), {}, 0}},
        {"second of three regulators", regs, {{}, {2}, 0}},
        {"nine regulators", regs9, {{}, {1, 2, 3, 4, 5, 6, 7, 8}, 0}},
        {"five accounting items", stat, {{}, {}, 5}},
        {"100 accounting items", stat100, {{}, {}, 72}},
        {"attribute texts", texts, {{2, 3, 601}, {}, 0}},
        {"nothing but the root", empty, {{}, {}, 0}},
    };
    for (auto const& c : cases) {
        Ostrel7_3 d;
        ASSERT_TRUE(import(d, c.doc.text())) << c.what;
        EXPECT_EQ(d.tags_count(), 1506u) << c.what;
        EXPECT_EQ(published(d), c.expected) << c.what;
    }
}

// Another device, another root, or no root: refused, and the controller keeps everything,
// also the names edited by hand.
TEST(Import73, RefusedDocumentsChangeNothing) {
    Kcf5 other;
    other.device = "ostrel72";
    other.externs = all_on(4);
    Kcf5 upper;
    upper.device = "OSTREL73";
    std::string const docs[] = {other.text(), upper.text(), "<conf device=\"ostrel73\"/>",
                                "<kconf/>"};
    for (std::string const& text : docs) {
        Ostrel7_3 d;
        d.CreateTags();
        d.tag(0)->status_ = Tag::Active;
        d.tag(0)->description_ = "by hand";
        EXPECT_FALSE(import(d, text)) << text;
        EXPECT_EQ(d.tags_count(), 1506u);
        EXPECT_EQ(d.children_count(), 809u);
        EXPECT_EQ(d.tag(0)->status_, Tag::Active);
        EXPECT_EQ(d.tag(0)->description_, "by hand");
    }
}

// Over an existing tag set, and twice: the same set as one import, each tag in its folder once.
TEST(Import73, ReplacesTheTagSet) {
    Kcf5 doc;
    doc.inputs = {{"2", items(8, {0})}};
    doc.regulators = items(2, {0});
    doc.stat = 2;
    Ostrel7_3 once;
    ASSERT_TRUE(import(once, doc.text()));

    Ostrel7_3 twice;
    twice.CreateTags();
    twice.tag(5)->status_ = Tag::Active;
    ASSERT_TRUE(import(twice, doc.text()));
    ASSERT_TRUE(import(twice, doc.text()));
    ASSERT_EQ(twice.tags_count(), once.tags_count());
    for (size_t i = 0; i < once.tags_count(); ++i) {
        EXPECT_EQ(twice.tag(i)->folder_, once.tag(i)->folder_);
        EXPECT_EQ(twice.tag(i)->name(), once.tag(i)->name());
        EXPECT_EQ(twice.tag(i)->status_, once.tag(i)->status_) << i;
    }
    EXPECT_EQ(twice.children_count(), 809u);
    EXPECT_EQ(twice.folders().size(), 809u);
    size_t filed = 0;
    for (auto const& [folder, indexes] : twice.folders()) {
        std::set<size_t> const unique(indexes.begin(), indexes.end());
        EXPECT_EQ(unique.size(), indexes.size()) << folder;
        for (size_t i : indexes)
            EXPECT_EQ(twice.tag(i)->folder_, folder);
        filed += indexes.size();
    }
    EXPECT_EQ(filed, 1506u);
    EXPECT_EQ(published(twice), (Published{{0}, {1}, 2}));
}

TEST(Import73, GroupTable) {
    auto const& map = ConfigImporter::config_map;
    ASSERT_EQ(map.size(), 7u);
    EXPECT_EQ(map.at(ConfigImporter::ExternChans).enabled, "is_enabled");
    EXPECT_EQ(map.at(ConfigImporter::Stat).enabled, "");
    EXPECT_EQ(map.at(ConfigImporter::Calcs).module, "calc_module");
    EXPECT_EQ(map.at(ConfigImporter::None).group, "");
    EXPECT_EQ(map.find(static_cast<ConfigImporter::GroupTypes>(7)), map.end());
}

}  // namespace
