/*
 * Declares the tag items of sixteen field devices and lays them out as analog inputs, discrete
 * inputs and outputs, each numbered across the devices. GetIdx maps inputs 1..24 and outputs 1..16
 * into the 40 state cells. The variable is not read, so the eight analog values share the first
 * eight input indices.
 */
#include "controllers/ostrel_dravo_d.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;
constexpr unsigned kNoCell = 0xFFFFFFFFU;

}  // namespace

TagItems const OstrelDravoD::DravoDInputTags = {
    {1, 1, DT::Float, R, "%s", "CV", "Значение аналогового входа %s"},
    {1, 0, DT::Byte, R, "%s", "STATUS", "Статус аналогового входа %s"},
};
TagItems const OstrelDravoD::DravoDDscInputTags = {
    {1, 0, DT::Byte, R, "%s", "STATUS", "Статус дискретного/NAMUR входа %s"},
};
TagItems const OstrelDravoD::DravoDOutputTags = {
    {4, 0, DT::Byte, RW, "%s", "STATUS", "Статус токового выхода %s"},
};

OstrelDravoD::OstrelDravoD() {
    set_name("OstrelDravoD");
    type_ = Type::OstrelDravoD;
    keep_tags_types({0, 1, 4});
    states_.assign(40, 0);
    values_.assign(8, 0.0f);
    // Devices 1..8: an analog input and two outputs each; devices 9..16: two discrete inputs.
    TagLayout layout;
    // Device d has input d and outputs 2d-1 and 2d, so devices 1..8 use inputs 1..8 and outputs
    // 1..16.
    for (unsigned d = 1; d <= 8; ++d)
        layout.add(DravoDInputTags, d, s_fmt("DEV%02u-IN1", d))
            .add(DravoDOutputTags, 2 * d - 1, s_fmt("DEV%02u-OUT1", d))
            .add(DravoDOutputTags, 2 * d, s_fmt("DEV%02u-OUT2", d));
    // Device 9 gets inputs 9 and 10, device 16 inputs 23 and 24.
    for (unsigned d = 9; d <= 16; ++d)
        layout.add(DravoDDscInputTags, 2 * d - 9, s_fmt("DEV%02u-IN1", d))
            .add(DravoDDscInputTags, 2 * d - 8, s_fmt("DEV%02u-IN2", d));
    set_layout(std::move(layout));
}

unsigned OstrelDravoD::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Input)
        return n >= 1 && n <= 24 ? n - 1 : kNoCell;
    if (type == Tag::Output)
        return n >= 1 && n <= 16 ? n + 23 : kNoCell;
    return n - 1;
}

}  // namespace ostrel
