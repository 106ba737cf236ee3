// The import of "*.kcf300" documents into a 300 controller's tag set, from generated documents.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel300/ostrel300_563.h"
#include "kcf300_fixture.h"

namespace {

using ostrel::Ostrel300;
using ostrel::Tag;

bool import(Ostrel300& d, Kcf300 const& file, bool names = true) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(file.text().c_str()));
    return d.ImportConfig(doc, names);
}

// Everything an import may change: each tag's identity and status, and the folder index.
using TagRow = std::tuple<int, int, unsigned, std::string, std::string, std::string, int>;
struct Snapshot {
    std::vector<TagRow> tags;
    std::map<std::string, std::vector<size_t>> folders;
    std::vector<std::string> children;
    bool operator==(Snapshot const& o) const {
        return tags == o.tags && folders == o.folders && children == o.children;
    }
};
Snapshot snapshot(Ostrel300 const& d) {
    Snapshot s;
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        s.tags.emplace_back(t->type_, t->variable_, t->number_, t->folder_, t->name(),
                            t->description_, t->status_);
    }
    s.folders.insert(d.folders().begin(), d.folders().end());
    for (size_t i = 0; i < d.children_count(); ++i)
        s.children.push_back(d.child(i)->name());
    return s;
}

// "folder.name" of every active tag.
std::set<std::string> active(Ostrel300 const& d) {
    std::set<std::string> out;
    for (size_t i = 0; i < d.tags_count(); ++i)
        if (d.tag(i)->status_ == Tag::Active)
            out.insert(d.tag(i)->folder_ + "." + d.tag(i)->name());
    return out;
}

Tag const* find(Ostrel300 const& d, std::string const& folder, std::string const& name) {
    for (size_t i = 0; i < d.tags_count(); ++i)
        if (d.tag(i)->folder_ == folder && d.tag(i)->name() == name)
            return d.tag(i);
    return nullptr;
}

// Every folder lists each of its tags once, every tag is in its folder's list, and no two tags
// share a folder and a name, nor is a folder's id a tag's (they would share a node id).
void expect_consistent(Ostrel300 const& d) {
    std::set<std::pair<std::string, std::string>> seen;
    std::set<std::string> variables;
    for (size_t i = 0; i < d.tags_count(); ++i)
        variables.insert(d.tag(i)->folder_ + "." + d.tag(i)->name());
    for (auto const& entry : d.folders())
        EXPECT_EQ(variables.count(entry.first), 0u) << entry.first << " is also a tag";
    size_t listed = 0;
    for (auto const& [folder, idx] : d.folders()) {
        EXPECT_EQ(std::set<size_t>(idx.begin(), idx.end()).size(), idx.size()) << folder;
        for (size_t i : idx)
            EXPECT_EQ(d.tag(i)->folder_, folder);
        listed += idx.size();
    }
    EXPECT_EQ(listed, d.tags_count());
    for (size_t i = 0; i < d.tags_count(); ++i)
        EXPECT_TRUE(seen.insert({d.tag(i)->folder_, d.tag(i)->name()}).second)
            << d.tag(i)->folder_ << "." << d.tag(i)->name();
    EXPECT_EQ(d.children_count(), d.folders().size());
}

// A controller with a tag set that differs from any import: defaults, a few active tags, and
// two tables.
void prepare(Ostrel300& d) {
    d.CreateTags();
    d.tag(0)->status_ = Tag::Active;
    d.tag(5000)->status_ = Tag::Active;
    d.CreateTablesTags({{1, 4}, {3, 2}});
}

TEST(Import300, BrokenStructureChangesNothing) {
    struct Case {
        char const* what;
        std::function<void(Kcf300&)> bend;
        bool ok;
    };
    auto const cases = std::vector<Case>{
        {"full file", [](Kcf300&) {}, true},
        {"no regulators, no program", [](Kcf300& f) { f.has_program = false; }, true},
        {"other root", [](Kcf300& f) { f.root = "kconf"; }, false},
        {"no channels", [](Kcf300& f) { f.has_channels = false; }, false},
        {"three kinds", [](Kcf300& f) { f.kinds.pop_back(); }, false},
        {"five kinds", [](Kcf300& f) { f.kinds.push_back(f.kinds[3]); }, false},
        {"39 DO groups", [](Kcf300& f) { f.kinds[2].pop_back(); }, false},
        {"41 AO groups", [](Kcf300& f) { f.kinds[3].push_back(f.kinds[3][0]); }, false},
        {"17th AI group of 9", [](Kcf300& f) { f.kinds[1][16].push_back("1"); }, false},
        {"last DI group of 15", [](Kcf300& f) { f.kinds[0][39].pop_back(); }, false},
        {"last AO group of 9", [](Kcf300& f) { f.kinds[3][39].push_back("1"); }, false},
        {"DO group of 8, AI of 10 (swapped)", [](Kcf300& f) { std::swap(f.kinds[1], f.kinds[2]); },
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Kcf300 file;
        file.on(0, 1, 1).on(3, 40, 8);  // enabled points before the break
        c.bend(file);
        Ostrel300 d;
        prepare(d);
        Snapshot const before = snapshot(d);
        EXPECT_EQ(import(d, file), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(snapshot(d) == before);
            EXPECT_EQ(d.GetTables(), (std::map<unsigned, unsigned>{{1, 4}, {3, 2}}));
        } else {
            EXPECT_EQ(d.tags_count(), 5265U);
            EXPECT_TRUE(d.GetTables().empty());
            expect_consistent(d);
        }
    }
}

TEST(Import300, EnabledMarksExactlyItsPoints) {
    Kcf300 first;
    first.on(0, 1, 1).on(1, 1, 1).on(2, 1, 1).on(3, 1, 1);
    Kcf300 last;
    last.on(0, 40, 16).on(1, 40, 8).on(2, 40, 10).on(3, 40, 8);
    Kcf300 texts;  // only the integer 1 switches on; "01" reads as 1
    texts.kinds[0][0] = {"true", "-", "01", "2", "1 ", "0", "0", "0",
                         "0",    "0", "0",  "0", "0",  "0", "0", "0"};
    Kcf300 regs;
    regs.regulators = std::vector<std::string>{"0", "1", "-"};
    Kcf300 many_regs;  // the children after the hundredth are ignored
    many_regs.regulators = std::vector<std::string>(150, "0");
    (*many_regs.regulators)[99] = "1";
    (*many_regs.regulators)[100] = "1";

    auto pair = [](std::string const& p) {
        return std::set<std::string>{p + ".STATUS", p + ".CV"};
    };
    auto join = [](std::initializer_list<std::set<std::string>> sets) {
        std::set<std::string> out;
        for (auto const& s : sets)
            out.insert(s.begin(), s.end());
        return out;
    };
    auto regulator = [](std::string const& folder) {
        std::set<std::string> out;
        for (auto const& row : Ostrel300::O300RegulatorTags)
            out.insert(folder + "." + row.name);
        return out;
    };
    struct Case {
        char const* what;
        Kcf300 const& file;
        std::set<std::string> active;
    };
    std::vector<Case> const cases = {
        {"first of each kind", first,
         join({pair("DI-01-01"), pair("AI-01-01"), pair("DO-01-01"), pair("AO-01-01")})},
        {"last of each kind", last,
         join({pair("DI-40-16"), pair("AI-40-08"), pair("DO-40-10"), pair("AO-40-08")})},
        {"enabled texts", texts, join({pair("DI-01-03"), pair("DI-01-05")})},
        {"three regulators", regs, regulator("REG-002")},
        {"150 regulators", many_regs, regulator("REG-100")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Ostrel300 d;
        prepare(d);
        ASSERT_TRUE(import(d, c.file));
        EXPECT_EQ(active(d), c.active);
        EXPECT_EQ(d.tags_count(), 5265U);
    }
}

TEST(Import300, MemoryFollowsTheModel) {
    ostrel::Ostrel300_563 d;
    d.CreateTags();
    ASSERT_TRUE(import(d, Kcf300()));
    EXPECT_EQ(d.tags_count(), 5265U + 600U);
    EXPECT_NE(find(d, "MEMORY", "CELL-800-CV"), nullptr);
    EXPECT_NE(find(d, "COMMON", "SYS-DATETIME"), nullptr);
}

TEST(Import300, ProgramIdentifiersNameFolders) {
    Kcf300 file;
    file.on(0, 1, 2);
    file.name("DI1.2", "Pump2").name("REG3", "TC1").name("AI1.1", "").name("AO9.9", "NoSuch");
    file.name("DO1.1", "Valve").name("DO1.1", "Valve7");  // a later entry replaces an earlier
    file.ids.push_back({std::nullopt, std::string("NoKey")});
    file.ids.push_back({std::string("DO1.2"), std::nullopt});  // no id: an empty name

    Ostrel300 d;
    prepare(d);
    ASSERT_TRUE(import(d, file, true));
    expect_consistent(d);
    Tag const* status = find(d, "Pump2", "STATUS");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status_, Tag::Active);
    EXPECT_EQ(status->description_, "Статус входа DI-01-02");
    EXPECT_EQ(find(d, "Pump2", "CV")->description_, "Текущее значение входа DI-01-02");
    EXPECT_NE(find(d, "REG-TC1", "CONF"), nullptr);
    EXPECT_EQ(find(d, "REG-TC1", "CONF")->description_, "Конфигурация регулятора 003");
    EXPECT_NE(find(d, "641", "CV"), nullptr);
    EXPECT_NE(find(d, "Valve7", "CV"), nullptr);
    EXPECT_EQ(find(d, "Valve", "CV"), nullptr);
    EXPECT_NE(find(d, "2", "CV"), nullptr);  // DO 2 by its number
    EXPECT_EQ(find(d, "Ignored", "CV"), nullptr);
    EXPECT_EQ(find(d, "AI-01-01", "CV"), nullptr);

    Ostrel300 plain;
    ASSERT_TRUE(import(plain, file, false));
    EXPECT_EQ(active(plain), (std::set<std::string>{"DI-01-02.STATUS", "DI-01-02.CV"}));
    EXPECT_NE(find(plain, "REG-003", "CONF"), nullptr);
}

TEST(Import300, CollidingNamesGetUniqueFolders) {
    struct Point {
        Tag::Type type;
        unsigned number;
        std::string folder;
    };
    struct Case {
        char const* what;
        std::vector<std::pair<std::string, std::string>> ids;
        std::vector<Point> points;
    };
    auto const I = Tag::Input, O = Tag::Output, R = Tag::Regulator;
    std::vector<Case> const cases = {
        {"DI and DO alike", {{"DI1.1", "X"}, {"DO1.1", "X"}}, {{I, 1, "X"}, {O, 1, "X_2"}}},
        {"one id three times",
         {{"AO1.1", "P"}, {"DI1.1", "P"}, {"AI1.1", "P"}},
         {{I, 1, "P"}, {I, 641, "P_2"}, {O, 401, "P_3"}}},
        {"a suffix already taken",
         {{"DI1.1", "X"}, {"DI1.2", "X_2"}, {"DO1.1", "X"}},
         {{I, 1, "X"}, {I, 2, "X_2"}, {O, 1, "X_3"}}},
        {"another point's default name",
         {{"DI1.2", "DI-01-01"}},
         {{I, 1, "DI-01-01"}, {I, 2, "DI-01-01_2"}}},
        {"empty ids of DI 1 and DO 1",
         {{"DI1.1", ""}, {"DO1.1", ""}},
         {{I, 1, "1"}, {O, 1, "1_2"}}},
        {"regulators alike", {{"REG1", "T"}, {"REG2", "T"}}, {{R, 1, "REG-T"}, {R, 2, "REG-T_2"}}},
        {"a folder that is an earlier point's tag",
         {{"DI1.1", "X"}, {"DI1.2", "X.CV"}},
         {{I, 1, "X"}, {I, 2, "X.CV_2"}}},
        {"a tag that is an earlier point's folder",
         {{"DI1.1", "X.STATUS"}, {"DO1.1", "X"}},
         {{I, 1, "X.STATUS"}, {O, 1, "X_2"}}},
        {"a regulator's field",
         {{"REG1", "T"}, {"DO1.1", "REG-T.TASK"}},
         {{R, 1, "REG-T"}, {O, 1, "REG-T.TASK_2"}}},
        {"the fixed folders",
         {{"DI1.1", "COMMON"}, {"DO1.1", "MEMORY"}},
         {{I, 1, "COMMON_2"}, {O, 1, "MEMORY_2"}}},
        {"a general tag and a memory cell",
         {{"DI1.1", "COMMON.SYS-STATUS"}, {"DO1.1", "MEMORY.CELL-200-CV"}},
         {{I, 1, "COMMON.SYS-STATUS_2"}, {O, 1, "MEMORY.CELL-200-CV_2"}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Kcf300 file;
        for (auto const& [cnum, id] : c.ids)
            file.name(cnum, id);
        Ostrel300 d;
        prepare(d);
        ASSERT_TRUE(import(d, file));
        expect_consistent(d);
        for (Point const& p : c.points)
            for (size_t i = 0; i < d.tags_count(); ++i)
                if (d.tag(i)->type_ == p.type && d.tag(i)->number_ == p.number) {
                    EXPECT_EQ(d.tag(i)->folder_, p.folder) << p.number << "." << d.tag(i)->name();
                }
    }
}

TEST(Import300, TwiceGivesTheSameTagSet) {
    Kcf300 file;
    file.on(0, 3, 4).on(3, 2, 1).name("DI3.4", "Level").name("DO1.1", "Level");
    file.regulators = std::vector<std::string>{"1"};
    Ostrel300 d;
    prepare(d);
    ASSERT_TRUE(import(d, file));
    Snapshot const once = snapshot(d);
    ASSERT_TRUE(import(d, file));
    EXPECT_TRUE(snapshot(d) == once);
    expect_consistent(d);
}

}  // namespace
