#include "controllers/ostrel300/ostrel300_panel.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;
constexpr Tag::Status kNew = Tag::Available;

}  // namespace

TagItems const Ostrel300Panel::O300PanelInputTags = {
    {1, 0, DT::UInt16, R, "%s", "STATUS", "Статус входа %s"},
    {1, 1, DT::Float, R, "%s", "CV", "Текущее значение входа %s"},
};
TagItems const Ostrel300Panel::O300PanelOutputTags = {
    {4, 0, DT::UInt16, R, "%s", "STATUS", "Статус выхода %s"},
    {4, 1, DT::Float, RW, "%s", "CV", "Текущее значение выхода %s"},
};
TagItems const Ostrel300Panel::O300PanelGeneralTags = {
    {5, 2, DT::Byte, RW, "COMMON", "DEVICE-ACK", "Произвести квитирование"},
    {5, 5, DT::Byte, R, "COMMON", "USER", "Номер текущего пользователя"},
};
TagItems const Ostrel300Panel::O300PanelAvgTags = {
    {7, 5, DT::Float, R, "AVG-%s", "CV", "Хозучетный параметр %s"},
};

Ostrel300Panel::Ostrel300Panel() {
    set_name("Ostrel300_8XX");
    type_ = Type::Ostrel300Panel;
    keep_tags_types({0, 1, 4, 5, 7});
    avgs_.assign(kAccounting, 0.0f);
}

void Ostrel300Panel::CreateIOTags() {
    for (unsigned i = 0; i < 640; ++i)
        CreateTags(O300PanelInputTags, i + 1, s_fmt("DI-%02u-%02u", i / 16 + 1, i % 16 + 1), kNew,
                   "", "");
    for (unsigned i = 640; i < 960; ++i)
        CreateTags(O300PanelInputTags, i + 1, s_fmt("AI-%02u-%02u", (i - 640) / 8 + 1, i % 8 + 1),
                   kNew, "", "");
    for (unsigned j = 0; j < 400; ++j)
        CreateTags(O300PanelOutputTags, j + 1, s_fmt("DO-%02u-%02u", j / 10 + 1, j % 10 + 1), kNew,
                   "", "");
    for (unsigned k = 400; k < 720; ++k)
        CreateTags(O300PanelOutputTags, k + 1, s_fmt("AO-%02u-%02u", (k - 400) / 8 + 1, k % 8 + 1),
                   kNew, "", "");
}

void Ostrel300Panel::CreateTags() {
    CreateIOTags();
    for (unsigned i = 1; i <= kAccounting; ++i)
        CreateTags(O300PanelAvgTags, i, s_fmt("%02u", i), kNew, "", "");
    CreateTags(O300PanelGeneralTags, 1, "", kNew, "", "");
}

bool Ostrel300Panel::NamesPoint(Tag const& tag) const {
    if (!Ostrel300Core::NamesPoint(tag))
        return false;
    int const v = tag.variable_;
    switch (tag.type_) {
        case Tag::General:
            return v == 2 || v == 5;  // DEVICE-ACK, USER
        case Tag::Accounting:
            return v == 5 && tag.number_ >= 1 && tag.number_ <= kAccounting;
        default:
            return true;
    }
}

}  // namespace ostrel
