/*
 * Checks the default tag sets that CreateTags builds for the 4-, 5- and 7-series controller
 * models, and the buffer cell that each point maps to. Every test creates a fresh device with
 * CreateDevice. The tag tests call CreateTags and walk the tags in creation order through
 * tags_count and tag. The index tests skip CreateTags and ask the peer wrapper for GetIdx and
 * IsDsc directly. The helpers folders and names_in reduce the tag list to folder order, or to the
 * names within one folder, so expectations can be written in folder names rather than tag
 * positions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "controllers/device_models.h"
#include "controllers/ostrel4.h"
#include "controllers/ostrel5.h"
#include "controllers/ostrel7.h"
#include "device_peer.h"
#include "model/tags_folder.h"

namespace {

using ostrel::CreateDevice;
using ostrel::Device;
using ostrel::Tag;

// Folder names of the tags of one kind, in creation order, each once.
std::vector<std::string> folders(Device const& d, int type) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    // A folder is added only on its first tag of the kind, because insert reports a repeat as
    // false. The result keeps creation order without duplicates. A kind with no tags gives an
    // empty vector, so callers that take front or back rely on the kind having at least one tag.
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        if (t->type_ == type && seen.insert(t->folder_).second)
            out.push_back(t->folder_);
    }
    return out;
}

// Counts the tags of one kind across all folders. The comparison adds 1 for each matching tag and
// 0 for any other.
size_t count_type(Device const& d, int type) {
    size_t n = 0;
    for (size_t i = 0; i < d.tags_count(); ++i)
        n += d.tag(i)->type_ == type;
    return n;
}

// Each case lists a 4-series model's total tag count, its input and output folders, its regulator
// tag count and its first calculated folder. The sums work out as follows: Ostrel4L is 8+6+16+9+1
// = 40, Ostrel4TL and Ostrel4TLN are 72+12+19+1 = 104, and Ostrel4LL and Ostrel4WLN are
// 48+12+32+20+19+1 = 132.
TEST(Ostrel4, TagSets) {
    struct Case {
        Device::Type type;
        size_t tags;
        std::vector<std::string> inputs;   // first and last input folders (or all when short)
        std::vector<std::string> outputs;  // output folders of numbers 9..12 and the last
        // Zero for the TL and TLN models means CreateTags makes no regulator tags for them.
        // Ostrel4L has 16 and the LL and WLN models 52.
        size_t regulator_tags;
    } const cases[] = {
        {Device::Type::Ostrel4L,
         4 * 2 + 3 * 2 + 16 + 9 + 1,
         {"IN-2", "IN-3", "IN-4", "IN-13"},
         {"OUT-SND"},
         16},
        {Device::Type::Ostrel4TL,
         36 * 2 + 6 * 2 + 19 + 1,
         {"IN-01", "IN-36"},
         {"OUT-SND", "OUT-09", "OUT-10", "OUT-11", "OUT-18"},
         0},
        {Device::Type::Ostrel4TLN,
         36 * 2 + 6 * 2 + 19 + 1,
         {"IN-01", "IN-36"},
         {"OUT-SND", "OUT-09", "OUT-10", "OUT-L1", "OUT-L8"},
         0},
        {Device::Type::Ostrel4LL,
         24 * 2 + 6 * 2 + 2 * 16 + 2 * 10 + 19 + 1,
         {"IN-01", "IN-24"},
         {"OUT-SND", "OUT-09", "OUT-10", "OUT-11", "OUT-18"},
         52},
        {Device::Type::Ostrel4WLN,
         24 * 2 + 6 * 2 + 2 * 16 + 2 * 10 + 19 + 1,
         {"IN-01", "IN-24"},
         {"OUT-SND", "OUT-09", "OUT-10", "OUT-L1", "OUT-L8"},
         52},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.type);
        SCOPED_TRACE(d->name());
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        std::vector<std::string> const in = folders(*d, Tag::Input);
        // With two entries only the first and last input folders are compared. With any other
        // count the whole list must match exactly, as for Ostrel4L, whose four folders run IN-2,
        // IN-3, IN-4, IN-13.
        if (c.inputs.size() == 2) {
            EXPECT_EQ(in.front(), c.inputs[0]);
            EXPECT_EQ(in.back(), c.inputs[1]);
        } else {
            EXPECT_EQ(in, c.inputs);
        }
        std::vector<std::string> const out = folders(*d, Tag::Output);
        // With more than one entry, out must hold at least twelve folders, or the subrange
        // out[8..12) runs past its end. The first four expected names are compared against that
        // subrange and the fifth against the last folder.
        if (c.outputs.size() == 1) {
            EXPECT_EQ(out.back(), c.outputs[0]);
        } else {
            EXPECT_EQ(std::vector<std::string>(out.begin() + 8, out.begin() + 12),
                      std::vector<std::string>(c.outputs.begin(), c.outputs.begin() + 4));
            EXPECT_EQ(out.back(), c.outputs[4]);
        }
        EXPECT_EQ(count_type(*d, Tag::Regulator), c.regulator_tags);
        // Every 4-series model names its first calculated folder CP-1 without padding, even where
        // its input folders use two digits such as IN-01.
        EXPECT_EQ(folders(*d, Tag::Calc).front(), "CP-1");
        // Every tag is expected to be Available straight after CreateTags.
        for (size_t i = 0; i < d->tags_count(); ++i)
            EXPECT_EQ(d->tag(i)->status_, Tag::Available);
    }
}

// For Ostrel4LL, only regulators 1 and 2 get a tag named AlgKo. Collecting number_ into a set
// makes the check independent of the order and number of those tags.
TEST(Ostrel4, RegulatorsWithoutAlgorithmRows) {
    auto d = CreateDevice(Device::Type::Ostrel4LL);
    d->CreateTags();
    std::set<unsigned> withAlg;
    for (size_t i = 0; i < d->tags_count(); ++i)
        if (d->tag(i)->type_ == Tag::Regulator && d->tag(i)->name() == "AlgKo")
            withAlg.insert(d->tag(i)->number_);
    EXPECT_EQ(withAlg, (std::set<unsigned>{1, 2}));
}

// The kind is kept as a plain int and cast to Tag::Type in each loop, so cases write raw kind
// numbers. cell is the buffer index that GetIdx must return.
struct IdxCase {
    Device::Type model;
    int type, variable;
    unsigned number, cell;
};

TEST(Models, IndexMapping) {
    using T = Device::Type;
    // Some cases show that the variable does not move a cell. Ostrel4L kind 4 number 9 gives 35
    // for both variable 0 and variable 7. Ostrel5ML kind 1 number 31 gives 20 for variables 0, 1
    // and 5, and Ostrel5L number 38 gives 39 for the same three.
    IdxCase const cases[] = {
        {T::Ostrel4L, 4, 0, 9, 35},    {T::Ostrel4L, 4, 7, 9, 35},    {T::Ostrel4L, 2, 0, 1, 24},
        {T::Ostrel4L, 1, 1, 5, 4},     {T::Ostrel4L, 3, 2, 1, 0},     {T::Ostrel4TL, 2, 1, 6, 41},
        {T::Ostrel4TLN, 4, 0, 19, 60}, {T::Ostrel4LL, 4, 0, 9, 38},   {T::Ostrel4LL, 4, 0, 19, 48},
        {T::Ostrel4WLN, 2, 1, 6, 29},  {T::Ostrel4WLN, 1, 1, 24, 23}, {T::Ostrel4LL, 3, 5, 4, 3},
        {T::Ostrel5ML, 1, 0, 21, 24},  {T::Ostrel5ML, 1, 1, 21, 24},  {T::Ostrel5ML, 1, 0, 31, 20},
        {T::Ostrel5ML, 1, 1, 31, 20},  {T::Ostrel5ML, 1, 5, 31, 20},  {T::Ostrel5ML, 4, 0, 8, 45},
        {T::Ostrel5ML, 2, 1, 4, 19},   {T::Ostrel5ML, 1, 0, 17, 34},  {T::Ostrel5L, 1, 0, 38, 39},
        {T::Ostrel5L, 1, 1, 38, 39},   {T::Ostrel5L, 1, 5, 38, 39},   {T::Ostrel5L, 2, 0, 16, 31},
        {T::Ostrel5TL, 4, 0, 64, 117}, {T::Ostrel5TL, 1, 0, 20, 53},  {T::Ostrel5TL, 1, 1, 17, 50},
        {T::Ostrel5L, 5, 2, 1, 0},     {T::Ostrel5L, 3, 2, 2, 1},     {T::Ostrel5L, 1, 1, 8, 7},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.model);
        // The message names the model and all three inputs, since one loop covers every case.
        EXPECT_EQ(peer(*d).GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << d->name() << " type " << c.type << " variable " << c.variable << " number "
            << c.number;
    }
}

// The tag totals add up as follows: Ostrel5ML is 36+20+12+8+1 = 77, Ostrel5L is 51+20+48+15+7+64+1
// = 206 and Ostrel5TL is 72+8+20+48+64+2 = 214.
TEST(Ostrel5, DiscreteInputsAndTagSets) {
    struct Case {
        Device::Type type;
        size_t tags;
        char const* firstCalc;
        char const* lastOutput;
    } const cases[] = {
        // 8 + 4 external inputs with AVG, 10 discrete, 4 calculated, 8 outputs, ACK
        {Device::Type::Ostrel5ML, 12 * 3 + 10 * 2 + 4 * 3 + 8 + 1, "CP-1", "OUT-8"},
        {Device::Type::Ostrel5L, 17 * 3 + 10 * 2 + 16 * 3 + 15 + 7 + 64 + 1, "CP-01", "OUT-64"},
        {Device::Type::Ostrel5TL, 24 * 3 + 4 * 2 + 10 * 2 + 16 * 3 + 64 + 2, "CP-01", "OUT-64"},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.type);
        SCOPED_TRACE(d->name());
        // All three 5-series models treat numbers 17 to 30 as discrete and 16 and 31 as not. This
        // is checked before CreateTags, so it does not depend on the tags.
        EXPECT_FALSE(peer(*d).IsDsc(16));
        EXPECT_TRUE(peer(*d).IsDsc(17));
        EXPECT_TRUE(peer(*d).IsDsc(30));
        EXPECT_FALSE(peer(*d).IsDsc(31));
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        EXPECT_EQ(folders(*d, Tag::Calc).front(), c.firstCalc);
        EXPECT_EQ(folders(*d, Tag::Output).back(), c.lastOutput);
    }
    // In Ostrel5TL, IN-SH01 sits at position 8 and IN-SH12 at 19, so twelve SH folders fill
    // positions 8 to 19. They are followed by IN-F1 at position 20, and the list ends with IN-B8.
    auto tl = CreateDevice(Device::Type::Ostrel5TL);
    tl->CreateTags();
    std::vector<std::string> const in = folders(*tl, Tag::Input);
    EXPECT_EQ(in[8], "IN-SH01");
    EXPECT_EQ(in[19], "IN-SH12");
    EXPECT_EQ(in[20], "IN-F1");
    EXPECT_EQ(in.back(), "IN-B8");

    auto l = CreateDevice(Device::Type::Ostrel5L);
    l->CreateTags();
    // Ostrel5L puts all its regulator tags into one folder, REG.
    EXPECT_EQ(folders(*l, Tag::Regulator), std::vector<std::string>{"REG"});
}

}  // namespace

namespace {

// The cases probe the edges of the discrete ranges. 8/9 and 16/17 start and stop one range, and
// 56/57, 64/65, 68/69 and 188/189 mark others. Number 0 is not discrete.
TEST(Ostrel7M, DiscreteInputs) {
    auto d = CreateDevice(Device::Type::Ostrel7M);
    std::map<unsigned, bool> const cases = {
        {8, false},  {9, true},    {16, true}, {17, false}, {48, true},  {49, true},  {56, true},
        {57, false}, {64, false},  {65, true}, {68, true},  {69, false}, {152, true}, {153, true},
        {188, true}, {189, false}, {0, false}, {116, true}, {117, true}, {128, true},
    };
    // The failing number is streamed, because the map iterates in key order rather than in the
    // order the cases are written.
    for (auto const& [n, dsc] : cases)
        EXPECT_EQ(peer(*d).IsDsc(n), dsc) << n;
}

TEST(Ostrel7M, IndexMappingAndTagSet) {
    using T = Device::Type;
    // For kind 1, variable 1 and the other variables of the same number land in different cells.
    // Number 19 gives 10 for variable 1 but 18 for variables 0 and 6, and number 189 gives 88
    // versus 212. Ostrel7_2M agrees with Ostrel7M on number 19.
    IdxCase const cases[] = {
        {T::Ostrel7M, 1, 1, 19, 10},   {T::Ostrel7M, 1, 0, 19, 18},   {T::Ostrel7M, 1, 6, 19, 18},
        {T::Ostrel7M, 1, 1, 57, 24},   {T::Ostrel7M, 1, 1, 112, 63},  {T::Ostrel7M, 1, 1, 189, 88},
        {T::Ostrel7M, 1, 0, 189, 212}, {T::Ostrel7M, 1, 1, 316, 215}, {T::Ostrel7M, 1, 0, 316, 339},
        {T::Ostrel7M, 2, 0, 24, 211},  {T::Ostrel7M, 2, 6, 24, 211},  {T::Ostrel7M, 2, 1, 24, 87},
        {T::Ostrel7M, 2, 5, 24, 87},   {T::Ostrel7M, 4, 0, 135, 474}, {T::Ostrel7M, 4, 6, 135, 474},
        {T::Ostrel7M, 1, 1, 9, 8},     {T::Ostrel7_2M, 1, 1, 19, 10},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.model);
        EXPECT_EQ(peer(*d).GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << d->name() << " type " << c.type << " variable " << c.variable << " number "
            << c.number;
    }
    auto d = CreateDevice(T::Ostrel7M);
    d->CreateTags();
    // 1252 tags; Ostrel7_2M below builds the same total.
    EXPECT_EQ(d->tags_count(), 1252u);
    std::vector<std::string> const in = folders(*d, Tag::Input);
    EXPECT_EQ(in.front(), "IN-01-01");
    // Forty-eight input folders come before IN-04-01 and fifty-six before IN-11-01.
    EXPECT_EQ(in[48], "IN-04-01");
    EXPECT_EQ(in[56], "IN-11-01");
    EXPECT_EQ(in.back(), "IN-B128");
    std::vector<std::string> const out = folders(*d, Tag::Output);
    EXPECT_EQ(out.front(), "OUT-1-01");
    // Five output folders come before OUT-2-01.
    EXPECT_EQ(out[5], "OUT-2-01");
    EXPECT_EQ(out.back(), "OUT-9-20");
    EXPECT_EQ(folders(*d, Tag::Calc).back(), "CP-24");
}

}  // namespace

namespace {

// Tag and folder counts of the default sets, the first and last folders, and the kinds offered.
TEST(Models, TagSetsOfTheSecondBatch) {
    using T = Device::Type;
    // folders is compared with children_count, the device's child nodes. kinds is the ordered list
    // of keys returned by GetTagsTypesNames.
    struct Case {
        T type;
        size_t tags, folders;
        char const* first;
        char const* last;
        std::vector<int> kinds;
    } const cases[] = {
        {T::Ostrel7_3, 1506, 809, "AI01.01", "COMMON", {0, 1, 2, 3, 4, 5, 7}},
        {T::Ostrel9, 215, 143, "IN-01", "COMMON", {0, 1, 4, 5}},
        {T::Ostrel9N, 380, 178, "IN-01", "COMMON", {0, 1, 4, 5}},
        {T::Ostrel9WD, 79, 43, "IN-01", "COMMON", {0, 1, 4, 5}},
        {T::Ostrel9MN, 369, 196, "IN-D1-01", "COMMON", {0, 1, 4, 5}},
        {T::OstrelDravoD, 48, 40, "DEV01-IN1", "DEV16-IN2", {0, 1, 4}},
        {T::OstrelEF_ML, 49, 23, "IN-01", "COMMON", {0, 1, 2, 4, 5}},
        {T::OstrelEF_L, 172, 95, "IN-01", "COMMON", {0, 1, 2, 3, 4, 5}},
        {T::OstrelTavra, 27, 10, "IN-U", "COMMON", {0, 1, 3, 4, 5}},
        {T::OstrelTavra_IP, 6, 5, "IN-U", "COMMON", {0, 1, 4, 5}},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.type);
        SCOPED_TRACE(d->name());
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        // This is an ASSERT because the next lines index child(0) and child(folders - 1). A wrong
        // count stops the case before an index can fall outside the children.
        ASSERT_EQ(d->children_count(), c.folders);
        EXPECT_EQ(d->child(0)->name(), c.first);
        EXPECT_EQ(d->child(c.folders - 1)->name(), c.last);
        std::vector<int> kinds;
        // The keys are compared as an ordered vector, so the order that GetTagsTypesNames yields
        // them in is part of the check.
        for (auto const& [k, text] : d->GetTagsTypesNames())
            kinds.push_back(k);
        EXPECT_EQ(kinds, c.kinds);
        for (size_t i = 0; i < d->tags_count(); ++i)
            EXPECT_EQ(d->tag(i)->status_, Tag::Available);
    }
}

}  // namespace

namespace {

// Tags of one folder, by name, in creation order.
std::vector<std::string> names_in(Device const& d, std::string const& folder) {
    // Scans every tag; an unknown folder gives an empty vector, and repeated names are kept.
    std::vector<std::string> out;
    for (size_t i = 0; i < d.tags_count(); ++i)
        if (d.tag(i)->folder_ == folder)
            out.push_back(d.tag(i)->name());
    return out;
}

// Each case sets a model's total tags, its distinct folder count, a run of folders that must
// appear consecutively, and the sizes of chosen folders. For example, Ostrel7_2M expects
// 317+24+135 = 476 folders and Ostrel7_2MW expects 317+24+8+135 = 484.
TEST(Ostrel7Series, TagSets) {
    using T = Device::Type;
    struct Case {
        T type;
        size_t tags, folders;
        std::vector<std::string> sequence;    // folders in creation order, from the given one
        std::map<std::string, size_t> sizes;  // tags of some folders
    } const cases[] = {
        {T::Ostrel7ML,
         452,
         200,
         {"IN-15-12", "IN-B01"},
         {{"IN-04-01", 2},
          {"IN-01-01", 3},
          {"IN-01-09", 2},
          {"IN-B24", 2},
          {"CP-24", 3},
          {"OUT-4-10", 1},
          {"COMMON", 1}}},
        {T::Ostrel7_2ML, 452, 200, {"CP-24", "OUT-1-01"}, {{"OUT-1-05", 1}, {"OUT-2-01", 1}}},
        {T::Ostrel7LL,
         347,
         147,
         {"CP-24", "REG-1", "REG-2", "REG-3"},
         {{"REG-1", 16},
          {"REG-2", 10},
          {"REG-7", 16},
          {"REG-8", 10},
          {"IN-12-12", 2},
          {"CP-01", 2},
          {"OUT-1-04", 1},
          {"OUT-4-10", 1}}},
        {T::Ostrel7_2LL, 347, 147, {"REG-8", "OUT-1-01"}, {{"IN-01-01", 2}}},
        {T::Ostrel7_2M, 1252, 317 + 24 + 135, {"IN-33-12", "IN-B001"}, {{"IN-11-09", 3}}},
        {T::Ostrel7_2MW,
         1336,
         317 + 24 + 8 + 135,
         {"CP-24", "REG-1", "REG-2"},
         {{"IN-11-09", 2},
          {"IN-01-09", 3},
          {"IN-01-01", 4},
          {"IN-21-01", 3},
          {"REG-1", 16},
          {"REG-2", 10},
          {"REG-8", 10}}},
    };
    for (auto const& c : cases) {
        auto d = CreateDevice(c.type);
        SCOPED_TRACE(d->name());
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        // Distinct folders are collected in first-seen order, built from folder_ of the tags
        // rather than from the device's children.
        std::vector<std::string> order;
        std::set<std::string> seen;
        for (size_t i = 0; i < d->tags_count(); ++i)
            if (seen.insert(d->tag(i)->folder_).second)
                order.push_back(d->tag(i)->folder_);
        EXPECT_EQ(order.size(), c.folders);
        // If the first name of the sequence is absent, at equals end and the distance is 0. The
        // ASSERT then fails before the subrange is built, which also keeps it within order.
        auto const at = std::find(order.begin(), order.end(), c.sequence.front());
        ASSERT_GE(static_cast<size_t>(order.end() - at), c.sequence.size()) << c.sequence.front();
        // The size is cast to long for the iterator arithmetic.
        EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(c.sequence.size())),
                  c.sequence);
        for (auto const& [folder, n] : c.sizes)
            EXPECT_EQ(names_in(*d, folder).size(), n) << folder;
    }
    auto d = CreateDevice(T::Ostrel7_2MW);
    d->CreateTags();
    // Ostrel7_2MW gives channel IN-11-09 two tags but IN-01-09 a third one, LOGIC.
    EXPECT_EQ(names_in(*d, "IN-11-09"), (std::vector<std::string>{"STATUS", "CV"}));
    EXPECT_EQ(names_in(*d, "IN-01-09"), (std::vector<std::string>{"STATUS", "CV", "LOGIC"}));
    auto ml = CreateDevice(T::Ostrel7ML);
    ml->CreateTags();
    EXPECT_EQ(names_in(*ml, "IN-04-01"), (std::vector<std::string>{"STATUS", "CV"}));
    EXPECT_EQ(names_in(*ml, "IN-01-01"), (std::vector<std::string>{"STATUS", "CV", "AVG"}));
    // Every tag in IN-04-01 of Ostrel7ML carries number 49. Tags in other folders are not checked
    // here.
    for (size_t i = 0; i < ml->tags_count(); ++i)
        if (ml->tag(i)->folder_ == "IN-04-01") {
            EXPECT_EQ(ml->tag(i)->number_, 49u);
        }
    // All tags of these three models must also be Available once created.
    for (auto type : {T::Ostrel7ML, T::Ostrel7LL, T::Ostrel7_2MW}) {
        auto m = CreateDevice(type);
        m->CreateTags();
        for (size_t i = 0; i < m->tags_count(); ++i)
            EXPECT_EQ(m->tag(i)->status_, Tag::Available);
    }
}

}  // namespace
