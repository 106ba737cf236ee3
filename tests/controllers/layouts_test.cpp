#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "controllers/ostrel4.h"
#include "controllers/ostrel5.h"
#include "model/tags_folder.h"

namespace {

using ostrel::Device;
using ostrel::Tag;

// Folder names of the tags of one kind, in creation order, each once.
std::vector<std::string> folders(Device const& d, int type) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (size_t i = 0; i < d.tags_count(); ++i) {
        Tag const* t = d.tag(i);
        if (t->type_ == type && seen.insert(t->folder_).second)
            out.push_back(t->folder_);
    }
    return out;
}

size_t count_type(Device const& d, int type) {
    size_t n = 0;
    for (size_t i = 0; i < d.tags_count(); ++i)
        n += d.tag(i)->type_ == type;
    return n;
}

TEST(Ostrel4, TagSets) {
    struct Case {
        Device::Type type;
        size_t tags;
        std::vector<std::string> inputs;   // first and last input folders (or all when short)
        std::vector<std::string> outputs;  // output folders of numbers 9..12 and the last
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
        auto d = Device::Create(c.type);
        SCOPED_TRACE(d->name());
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        std::vector<std::string> const in = folders(*d, Tag::Input);
        if (c.inputs.size() == 2) {
            EXPECT_EQ(in.front(), c.inputs[0]);
            EXPECT_EQ(in.back(), c.inputs[1]);
        } else {
            EXPECT_EQ(in, c.inputs);
        }
        std::vector<std::string> const out = folders(*d, Tag::Output);
        if (c.outputs.size() == 1) {
            EXPECT_EQ(out.back(), c.outputs[0]);
        } else {
            EXPECT_EQ(std::vector<std::string>(out.begin() + 8, out.begin() + 12),
                      std::vector<std::string>(c.outputs.begin(), c.outputs.begin() + 4));
            EXPECT_EQ(out.back(), c.outputs[4]);
        }
        EXPECT_EQ(count_type(*d, Tag::Regulator), c.regulator_tags);
        EXPECT_EQ(folders(*d, Tag::Calc).front(), "CP-1");
        for (size_t i = 0; i < d->tags_count(); ++i)
            EXPECT_EQ(d->tag(i)->status_, Tag::Available);
    }
}

TEST(Ostrel4, RegulatorsWithoutAlgorithmRows) {
    auto d = Device::Create(Device::Type::Ostrel4LL);
    d->CreateTags();
    std::set<unsigned> withAlg;
    for (size_t i = 0; i < d->tags_count(); ++i)
        if (d->tag(i)->type_ == Tag::Regulator && d->tag(i)->name() == "AlgKo")
            withAlg.insert(d->tag(i)->number_);
    EXPECT_EQ(withAlg, (std::set<unsigned>{1, 2}));
}

struct IdxCase {
    Device::Type model;
    int type, variable;
    unsigned number, cell;
};

TEST(Models, IndexMapping) {
    using T = Device::Type;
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
        auto d = Device::Create(c.model);
        EXPECT_EQ(d->GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << d->name() << " type " << c.type << " variable " << c.variable << " number "
            << c.number;
    }
}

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
        auto d = Device::Create(c.type);
        SCOPED_TRACE(d->name());
        EXPECT_FALSE(d->IsDsc(16));
        EXPECT_TRUE(d->IsDsc(17));
        EXPECT_TRUE(d->IsDsc(30));
        EXPECT_FALSE(d->IsDsc(31));
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        EXPECT_EQ(folders(*d, Tag::Calc).front(), c.firstCalc);
        EXPECT_EQ(folders(*d, Tag::Output).back(), c.lastOutput);
    }
    auto tl = Device::Create(Device::Type::Ostrel5TL);
    tl->CreateTags();
    std::vector<std::string> const in = folders(*tl, Tag::Input);
    EXPECT_EQ(in[8], "IN-SH01");
    EXPECT_EQ(in[19], "IN-SH12");
    EXPECT_EQ(in[20], "IN-F1");
    EXPECT_EQ(in.back(), "IN-B8");

    auto l = Device::Create(Device::Type::Ostrel5L);
    l->CreateTags();
    EXPECT_EQ(folders(*l, Tag::Regulator), std::vector<std::string>{"REG"});
}

}  // namespace

namespace {

TEST(Ostrel7M, DiscreteInputs) {
    auto d = Device::Create(Device::Type::Ostrel7M);
    std::map<unsigned, bool> const cases = {
        {8, false},  {9, true},   {16, true},  {17, false},  {48, true}, {49, true},
        {56, true},  {57, false}, {64, false}, {65, true},   {68, true}, {69, false},
        {152, true}, {153, true}, {188, true}, {189, false}, {0, false},
    };
    for (auto const& [n, dsc] : cases)
        EXPECT_EQ(d->IsDsc(n), dsc) << n;
}

TEST(Ostrel7M, IndexMappingAndTagSet) {
    using T = Device::Type;
    IdxCase const cases[] = {
        {T::Ostrel7M, 1, 1, 19, 10},   {T::Ostrel7M, 1, 0, 19, 18},   {T::Ostrel7M, 1, 6, 19, 18},
        {T::Ostrel7M, 1, 1, 57, 24},   {T::Ostrel7M, 1, 1, 112, 63},  {T::Ostrel7M, 1, 1, 189, 88},
        {T::Ostrel7M, 1, 0, 189, 212}, {T::Ostrel7M, 1, 1, 316, 215}, {T::Ostrel7M, 1, 0, 316, 339},
        {T::Ostrel7M, 2, 0, 24, 211},  {T::Ostrel7M, 2, 6, 24, 211},  {T::Ostrel7M, 2, 1, 24, 87},
        {T::Ostrel7M, 2, 5, 24, 87},   {T::Ostrel7M, 4, 0, 135, 474}, {T::Ostrel7M, 4, 6, 135, 474},
        {T::Ostrel7M, 1, 1, 9, 8},     {T::Ostrel7_2M, 1, 1, 19, 10},
    };
    for (auto const& c : cases) {
        auto d = Device::Create(c.model);
        EXPECT_EQ(d->GetIdx(static_cast<Tag::Type>(c.type), c.variable, c.number), c.cell)
            << d->name() << " type " << c.type << " variable " << c.variable << " number "
            << c.number;
    }
    auto d = Device::Create(T::Ostrel7M);
    d->CreateTags();
    EXPECT_EQ(d->tags_count(), 1252u);
    std::vector<std::string> const in = folders(*d, Tag::Input);
    EXPECT_EQ(in.front(), "IN-01-01");
    EXPECT_EQ(in[48], "IN-04-01");
    EXPECT_EQ(in[56], "IN-11-01");
    EXPECT_EQ(in.back(), "IN-B128");
    std::vector<std::string> const out = folders(*d, Tag::Output);
    EXPECT_EQ(out.front(), "OUT-1-01");
    EXPECT_EQ(out[5], "OUT-2-01");
    EXPECT_EQ(out.back(), "OUT-9-20");
    EXPECT_EQ(folders(*d, Tag::Calc).back(), "CP-24");
}

}  // namespace

namespace {

// Tag and folder counts of the default sets, the first and last folders, and the kinds offered.
TEST(Models, TagSetsOfTheSecondBatch) {
    using T = Device::Type;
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
        auto d = Device::Create(c.type);
        SCOPED_TRACE(d->name());
        d->CreateTags();
        EXPECT_EQ(d->tags_count(), c.tags);
        ASSERT_EQ(d->children_count(), c.folders);
        EXPECT_EQ(d->child(0)->name(), c.first);
        EXPECT_EQ(d->child(c.folders - 1)->name(), c.last);
        std::vector<int> kinds;
        for (auto const& [k, text] : d->GetTagsTypesNames())
            kinds.push_back(k);
        EXPECT_EQ(kinds, c.kinds);
        for (size_t i = 0; i < d->tags_count(); ++i)
            EXPECT_EQ(d->tag(i)->status_, Tag::Available);
    }
}

}  // namespace
