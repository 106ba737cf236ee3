#include "controllers/ostrel_ef.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

constexpr Tag::Status kNew = Tag::Available;

// Inputs 01..`analog`, F1 and F2 (inputs 21, 22) and B1..`external` (inputs 31..).
void create_inputs(Device& d, unsigned analog, unsigned external) {
    for (unsigned n = 1; n <= analog; ++n)
        d.CreateTags(Device::InputAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    for (unsigned n = 21; n <= 22; ++n)
        d.CreateTags(Device::InputTags, n, s_fmt("F%u", n - 20), kNew, "", "");
    for (unsigned n = 31; n < 31 + external; ++n)
        d.CreateTags(Device::InputAvgTags, n, s_fmt("B%u", n - 30), kNew, "", "");
}

}  // namespace

OstrelEF_L::OstrelEF_L() {
    set_name("OstrelEF_L");
    type_ = Type::OstrelEF_L;
}

void OstrelEF_L::CreateTags() {
    create_inputs(*this, 3, 8);
    for (unsigned n = 1; n <= 16; ++n)
        CreateTags(CalcAvgTags, n, s_fmt("%02u", n), kNew, "", "");
    CreateTags(O5LRegulatorTags, 1, "", kNew, "", "");
    CreateTags(O5LRegulatorTags2, 2, "", kNew, "", "");
    for (unsigned n = 1; n <= 64; ++n)
        CreateTags(OutputTags, n, s_fmt("%02u", n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

OstrelEF_ML::OstrelEF_ML() {
    set_name("OstrelEF_ML");
    type_ = Type::OstrelEF_ML;
}

void OstrelEF_ML::CreateTags() {
    create_inputs(*this, 4, 4);
    for (unsigned n = 1; n <= 4; ++n)
        CreateTags(CalcAvgTags, n, "", kNew, "", "");
    for (unsigned n = 1; n <= 8; ++n)
        CreateTags(OutputTags, n, s_fmt("%u", n), kNew, "", "");
    CreateTags(GeneralTags, 1, "", kNew, "", "");
}

}  // namespace ostrel
