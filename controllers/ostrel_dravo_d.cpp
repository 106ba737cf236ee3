#include "controllers/ostrel_dravo_d.h"

#include "controllers/point_spans.h"
#include "model/text_format.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;
constexpr Tag::Status kNew = Tag::Available;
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
}

void OstrelDravoD::CreateTags() {
    for (unsigned d = 1; d <= 8; ++d) {
        CreateTags(DravoDInputTags, d, s_fmt("DEV%02u-IN1", d), kNew, "", "");
        for (unsigned c = 1; c <= 2; ++c)
            CreateTags(DravoDOutputTags, 2 * (d - 1) + c, s_fmt("DEV%02u-OUT%u", d, c), kNew, "",
                       "");
    }
    for (unsigned d = 9; d <= 16; ++d)
        for (unsigned c = 1; c <= 2; ++c)
            CreateTags(DravoDDscInputTags, 2 * d - 10 + c, s_fmt("DEV%02u-IN%u", d, c), kNew, "",
                       "");
}

unsigned OstrelDravoD::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Input)
        return n >= 1 && n <= 24 ? n - 1 : kNoCell;
    if (type == Tag::Output)
        return n >= 1 && n <= 16 ? n + 23 : kNoCell;
    return n - 1;
}

bool OstrelDravoD::NamesPoint(Tag const& tag) const {
    static constexpr PointSpan kPoints[] = {
        {Tag::Input, 1, 24},
        {Tag::Output, 1, 16},
    };
    return Device::NamesPoint(tag) && InPointSpans(tag, kPoints);
}

}  // namespace ostrel
