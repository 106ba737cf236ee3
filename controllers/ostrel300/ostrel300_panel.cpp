/*
 * Declares the panel's tag tables and builds its layout from them. Each row gives a kind number, a
 * variable number, a data type, an access level, a name pattern and a description. The constructor
 * lays inputs, then outputs, over the channel range, then adds the numbered accounting values and
 * one set of general tags. NamesPoint narrows the core check so that, of the general and
 * accounting kinds, only the variables listed here are points.
 */
#include "controllers/ostrel300/ostrel300_panel.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;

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
    // The kinds kept are the first numbers of the tables below, plus 0.
    keep_tags_types({0, 1, 4, 5, 7});
    // One accounting value per number 1..kAccounting, all starting at 0.
    avgs_.assign(kAccounting, 0.0f);
    TagLayout layout;
    // Inputs take channels [0, kInputs) and outputs take [kInputs, kChannels), so the two ranges
    // never overlap.
    AddChannels(layout, O300PanelInputTags, 0, kInputs);
    AddChannels(layout, O300PanelOutputTags, kInputs, kChannels);
    // Accounting names are numbered from 1 with two digits: 7 gives "AVG-07".
    layout.add_range(O300PanelAvgTags, 1, kAccounting, [](unsigned n) { return s_fmt("%02u", n); })
        .add(O300PanelGeneralTags, 1);
    set_layout(std::move(layout));
}

bool Ostrel300Panel::NamesPoint(Tag const& tag) const {
    if (!Ostrel300Core::NamesPoint(tag))
        return false;
    int const v = tag.variable_;
    switch (tag.type_) {
        case Tag::General:
            return v == 2 || v == 5;  // DEVICE-ACK, USER
        case Tag::Accounting:
            // An accounting point is only its CV (variable 5) with a number from 1 to 72.
            return v == 5 && tag.number_ >= 1 && tag.number_ <= kAccounting;
        default:
            return true;
    }
}

}  // namespace ostrel
