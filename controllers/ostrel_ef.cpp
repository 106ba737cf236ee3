/*
 * Sets the tag layouts of the EF units on top of the 5-series classes, building their inputs from
 * one helper.
 */
#include "controllers/ostrel_ef.h"

#include "model/text_format.h"

namespace ostrel {

namespace {

// Inputs 01..`analog`, F1 and F2 (inputs 21, 22) and B1..`external` (inputs 31..).
TagLayout inputs(unsigned analog, unsigned external) {
    return TagLayout()
        .add_range(Device::InputAvgTags, 1, analog, [](unsigned n) { return s_fmt("%02u", n); })
        .add_range(Device::InputTags, 21, 22, [](unsigned n) { return s_fmt("F%u", n - 20); })
        .add_range(Device::InputAvgTags, 31, 30 + external,
                   [](unsigned n) { return s_fmt("B%u", n - 30); });
}

}  // namespace

OstrelEF_L::OstrelEF_L() {
    set_name("OstrelEF_L");
    type_ = Type::OstrelEF_L;
    // Three analog inputs, B1..B8, 16 calcs, regulators 1 and 2 with different tag sets, and 64
    // outputs.
    set_layout(inputs(3, 8)
                   .add_range(CalcAvgTags, 1, 16, [](unsigned n) { return s_fmt("%02u", n); })
                   .add(O5LRegulatorTags, 1)
                   .add(O5LRegulatorTags2, 2)
                   .add_range(OutputTags, 1, 64, [](unsigned n) { return s_fmt("%02u", n); })
                   .add(GeneralTags, 1));
}

OstrelEF_ML::OstrelEF_ML() {
    set_name("OstrelEF_ML");
    type_ = Type::OstrelEF_ML;
    // Four analog inputs, B1..B4, four calcs and eight outputs; calcs and outputs get no naming
    // function.
    set_layout(
        inputs(4, 4).add_range(CalcAvgTags, 1, 4).add_range(OutputTags, 1, 8).add(GeneralTags, 1));
}

}  // namespace ostrel
