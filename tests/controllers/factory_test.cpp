#include <gtest/gtest.h>

#include <set>
#include <typeindex>
#include <vector>

#include "controllers/device_models.h"
#include "controllers/ostrel300/ostrel300.h"
#include "controllers/ostrel300/ostrel300_563.h"
#include "controllers/ostrel300/ostrel300_panel.h"
#include "controllers/ostrel4.h"
#include "controllers/ostrel5.h"
#include "controllers/ostrel7.h"
#include "controllers/ostrel7_3.h"
#include "controllers/ostrel9.h"
#include "controllers/ostrel_dravo_d.h"
#include "controllers/ostrel_ef.h"
#include "controllers/ostrel_tavra.h"
#include "model/zgk.h"

namespace {

using ostrel::CreateDevice;
using ostrel::Device;

// What a new controller of each code must be; buffer sizes as its constructor sets them.
struct Model {
    int code;
    std::type_index cls;
    char const* name;
    std::vector<int> kinds;
    size_t states, values, avgs, logics, regs;
};

std::vector<Model> const kModels = {
    {0, typeid(ostrel::ZGK), "ZGK", {0, 1, 4, 5}, 49, 0, 0, 0, 0},
    {1, typeid(ostrel::Ostrel9), "Ostrel9", {0, 1, 4, 5}, 142, 24, 0, 0, 0},
    {2, typeid(ostrel::Ostrel9N), "Ostrel9N", {0, 1, 4, 5}, 227, 0, 0, 0, 0},
    {3, typeid(ostrel::Ostrel9WD), "Ostrel9WD", {0, 1, 4, 5}, 42, 0, 0, 0, 0},
    {4, typeid(ostrel::Ostrel4L), "Ostrel4L", {0, 1, 2, 3, 4, 5}, 36, 27, 0, 0, 1},
    {5, typeid(ostrel::Ostrel4LL), "Ostrel4LL", {0, 1, 2, 3, 4, 5}, 49, 30, 0, 0, 4},
    {6, typeid(ostrel::Ostrel4TL), "Ostrel4TL", {0, 1, 2, 4, 5}, 61, 42, 0, 0, 0},
    {7, typeid(ostrel::Ostrel4TLN), "Ostrel4TLN", {0, 1, 2, 4, 5}, 61, 42, 0, 0, 0},
    {8, typeid(ostrel::Ostrel4WLN), "Ostrel4WLN", {0, 1, 2, 3, 4, 5}, 49, 30, 0, 0, 4},
    {9, typeid(ostrel::Ostrel7M), "Ostrel7M", {0, 1, 2, 4, 5}, 475, 216, 88, 475, 0},
    {10, typeid(ostrel::Ostrel7ML), "Ostrel7ML", {0, 1, 2, 4, 5}, 199, 112, 88, 0, 0},
    {11, typeid(ostrel::Ostrel7LL), "Ostrel7LL", {0, 1, 2, 3, 4, 5}, 138, 64, 0, 0, 8},
    {12, typeid(ostrel::Ostrel7_2M), "Ostrel7_2M", {0, 1, 2, 4, 5}, 475, 216, 88, 475, 0},
    {13, typeid(ostrel::Ostrel7_2ML), "Ostrel7_2ML", {0, 1, 2, 4, 5}, 199, 112, 88, 0, 0},
    {14, typeid(ostrel::Ostrel7_2LL), "Ostrel7_2LL", {0, 1, 2, 3, 4, 5}, 138, 64, 0, 0, 8},
    {15, typeid(ostrel::Ostrel7_2MW), "Ostrel7_2MW", {0, 1, 2, 3, 4, 5}, 475, 216, 88, 475, 8},
    {16, typeid(ostrel::Ostrel300), "Ostrel300_547", {0, 1, 3, 4, 5, 6, 8}, 0, 0, 0, 0, 0},
    {17, typeid(ostrel::Ostrel300Panel), "Ostrel300_8XX", {0, 1, 4, 5, 7}, 0, 0, 72, 0, 0},
    {18, typeid(ostrel::OstrelTavra), "OstrelTavra", {0, 1, 3, 4, 5}, 8, 5, 0, 0, 0},
    {19, typeid(ostrel::OstrelTavra_IP), "OstrelTavra_IP", {0, 1, 4, 5}, 4, 1, 0, 0, 0},
    {20, typeid(ostrel::Ostrel5ML), "Ostrel5ML", {0, 1, 2, 4, 5}, 46, 24, 24, 0, 0},
    {21, typeid(ostrel::Ostrel5L), "Ostrel5L", {0, 1, 2, 3, 4, 5}, 118, 40, 40, 0, 2},
    {22, typeid(ostrel::Ostrel5TL), "Ostrel5TL", {0, 1, 2, 4, 5}, 118, 40, 40, 0, 0},
    {23, typeid(ostrel::Ostrel9MN), "Ostrel9MN", {0, 1, 4, 5}, 245, 48, 0, 0, 0},
    {24, typeid(ostrel::OstrelDravoD), "OstrelDravoD", {0, 1, 4}, 40, 8, 0, 0, 0},
    {25, typeid(ostrel::OstrelEF_L), "OstrelEF_L", {0, 1, 2, 3, 4, 5}, 118, 40, 40, 0, 2},
    {26, typeid(ostrel::OstrelEF_ML), "OstrelEF_ML", {0, 1, 2, 4, 5}, 46, 24, 24, 0, 0},
    {27, typeid(ostrel::Ostrel300_563), "Ostrel300_563", {0, 1, 3, 4, 5, 6, 8}, 0, 0, 0, 0, 0},
    {28, typeid(ostrel::Ostrel7_3), "Ostrel7_3", {0, 1, 2, 3, 4, 5, 7}, 728, 368, 72, 0, 8},
};

// Every row of the table makes a controller of its own code, with no tags yet.
TEST(ModelTable, EveryRowMakesAControllerOfItsCode) {
    std::set<int> codes;
    for (ostrel::DeviceModel const& row : ostrel::DeviceModels()) {
        SCOPED_TRACE(row.display_name);
        EXPECT_TRUE(codes.insert(static_cast<int>(row.type)).second) << "code used twice";
        EXPECT_EQ(ostrel::FindModel(row.type), &row);
        std::unique_ptr<Device> d = CreateDevice(row.type);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type(), row.type);
        EXPECT_FALSE(d->name().empty());
        EXPECT_EQ(d->tags_count(), 0u);
        EXPECT_EQ(d->children_count(), 0u);
    }
    for (int code : {-1, 1000})
        EXPECT_EQ(CreateDevice(static_cast<Device::Type>(code)), nullptr) << code;
}

// The models known when this table was written; a new row is checked by the walks over the table.
TEST(Factory, EveryCodeMakesItsModel) {
    for (Model const& m : kModels) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<Device> d = CreateDevice(static_cast<Device::Type>(m.code));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::type_index(typeid(*d)), m.cls);
        EXPECT_EQ(d->name(), m.name);
        std::vector<int> kinds;
        for (auto const& [k, text] : d->GetTagsTypesNames())
            kinds.push_back(k);
        EXPECT_EQ(kinds, m.kinds);
        EXPECT_EQ(d->states().size(), m.states);
        EXPECT_EQ(d->values().size(), m.values);
        EXPECT_EQ(d->avgs().size(), m.avgs);
        EXPECT_EQ(d->logics().size(), m.logics);
        EXPECT_EQ(d->regs().size(), m.regs);
        EXPECT_EQ(d->reg_algs().size(), m.regs);
    }
}

TEST(ModelTable, DisplayNamesInTheOrderOffered) {
    std::vector<std::pair<int, std::string>> const expected = {
        {0, "ЗГК-12/24"},         {1, "ОСТРЕЛ-9"},
        {2, "ОСТРЕЛ-9.Н"},        {23, "ОСТРЕЛ-9.МН"},
        {3, "ОСТРЕЛ-9.ВД"},       {4, "ОСТРЕЛ-4.Л"},
        {5, "ОСТРЕЛ-4.ЛЛ"},       {6, "ОСТРЕЛ-4.ТЛ"},
        {7, "ОСТРЕЛ-4.ТЛН"},      {8, "ОСТРЕЛ-4.ВЛН"},
        {9, "ОСТРЕЛ-7.М"},        {10, "ОСТРЕЛ-7.МЛ"},
        {11, "ОСТРЕЛ-7.ЛЛ"},      {12, "ОСТРЕЛ-7.2М"},
        {13, "ОСТРЕЛ-7.2МЛ"},     {14, "ОСТРЕЛ-7.2ЛЛ"},
        {15, "ОСТРЕЛ-7.2МВ"},     {28, "ОСТРЕЛ-7.3"},
        {16, "О300.547"},         {27, "О300.563"},
        {17, "О300.8xx"},         {18, "ОСТРЕЛ-ТАВРА.ТОК/РИМ/ШИМ"},
        {19, "ОСТРЕЛ-ТАВРА.И/П"}, {20, "ОСТРЕЛ-5.МЛ"},
        {21, "ОСТРЕЛ-5.Л"},       {22, "ОСТРЕЛ-5.ТЛ"},
        {24, "ОСТРЕЛ-ДРАВО.Д"},   {25, "ОСТРЕЛ-ЭФ.Л"},
        {26, "ОСТРЕЛ-ЭФ.МЛ"},
    };
    // In this order, with any later model between them.
    std::vector<std::pair<int, std::string>> actual;
    auto next = expected.begin();
    for (ostrel::DeviceModel const& row : ostrel::DeviceModels()) {
        actual.emplace_back(static_cast<int>(row.type), row.display_name);
        if (next != expected.end() && *next == actual.back())
            ++next;
    }
    EXPECT_EQ(next, expected.end()) << "from code " << next->first << " on";

    // Cyrillic everywhere but digits, punctuation and the Latin "xx" of code 17.
    for (auto const& [code, name] : actual) {
        std::string rest = name;
        if (code == 17)
            rest.erase(rest.find("xx"), 2);
        for (char ch : rest)
            EXPECT_FALSE((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) << name;
    }
    EXPECT_EQ(std::string(ostrel::DeviceModels()[20].display_name).substr(0, 2),
              "\xD0\x9E");  // Cyrillic О

    ASSERT_NE(ostrel::FindModel(Device::Type{27}), nullptr);
    EXPECT_STREQ(ostrel::FindModel(Device::Type{27})->display_name, "О300.563");
    EXPECT_EQ(ostrel::FindModel(Device::Type{1000}), nullptr);
    EXPECT_EQ(ostrel::FindModel(Device::Type{-1}), nullptr);
}

TEST(Factory, KindNamesOfThe73Model) {
    auto d = CreateDevice(Device::Type::Ostrel7_3);
    auto const kinds = d->GetTagsTypesNames();
    EXPECT_EQ(kinds.at(ostrel::Tag::Calc), "Аналоговые выходы");
    EXPECT_EQ(kinds.at(ostrel::Tag::Accounting), "Хозучетные параметры");
}

int announced(std::vector<uint8_t> const& answer) {
    ostrel::DeviceModel const* model = ostrel::AnnouncedModel(answer);
    return model ? static_cast<int>(model->type) : -1;
}

TEST(ModelTable, VersionAnswerNamesItsModel) {
    struct Case {
        std::vector<uint8_t> answer;
        int type;
    } const cases[] = {
        {{'X', 0, 0, 'A'}, 0},    {{'X', 0, 0, 'B'}, 0},        {{'X', 0, 0x86, 'C'}, 3},
        {{'X', 0, 0, 'C'}, -1},   {{'J', 0, 0, 'A'}, 1},        {{'J', 0, 0, 0x40}, -1},
        {{'R', 0, 0, 0}, 2},      {{'W', 0, 0, 0}, 23},         {{'Z', 0, 0x86, 0x41}, 3},
        {{'K', 0, 0x86, 'B'}, 3}, {{'k', 0, 0, 'B'}, 4},        {{'k', 0, 0, 'C'}, -1},
        {{'K', 0, 0, 'B'}, 5},    {{'K', 0, 0, 'C'}, 6},        {{'K', 0, 0, 'c'}, 7},
        {{'K', 0, 0, 'b'}, 8},    {{'K', 0, 0, 'x'}, -1},       {{'N', 0, 0, 0}, 9},
        {{'M', 0, 0, 0}, 10},     {{'P', 0, 0, 0}, 11},         {{'n', 0, 0, 0}, 12},
        {{'m', 0, 0, 0}, 13},     {{'p', 0, 0, 0}, 14},         {{'o', 0, 0, 0}, 15},
        {{'Q', 0, 0, 0}, 28},     {{'q', 3, 0, 0, 0, '!'}, 27}, {{'q', 3, 0, 0, 0, 0}, 16},
        {{'q', 3, 0, 0}, 16},     {{'q', 6, 0, 0}, 17},         {{'q', 1, 0, 0}, -1},
        {{'T', 0, 0, 'f'}, 19},   {{'T', 0, 0, 'a'}, 18},       {{'V', 1, 0, 0}, 20},
        {{'V', 2, 0, 0}, 21},     {{'V', 3, 0, 0}, 22},         {{'V', 4, 0, 0}, -1},
        {{'U', 0xF0, 0, 0}, 24},  {{'U', 0, 0, 0}, -1},         {{'v', 2, 0, 0}, 25},
        {{'v', 1, 0, 0}, 26},     {{'v', 3, 0, 0}, -1},         {{'A', 0, 0, 0}, -1},
        {{'N', '?', 0, 0}, -1},   {{'X', 0, 'A'}, -1},          {{}, -1},
    };
    for (auto const& c : cases) {
        std::string const shown(c.answer.begin(), c.answer.end());
        EXPECT_EQ(announced(c.answer), c.type) << shown;
    }
}

}  // namespace
