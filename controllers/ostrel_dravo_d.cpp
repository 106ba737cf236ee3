#include "controllers/ostrel_dravo_d.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;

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

}  // namespace ostrel
