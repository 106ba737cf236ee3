#include "model/zgk.h"

#include "model/text_format.h"

namespace ostrel {

namespace {
constexpr unsigned kNoPoint = 0xFFFFFFFFU;
}  // namespace

ZGK::ZGK() {
    set_name("ZGK");
    type_ = Type::ZGK;
    keep_tags_types({0, 1, 4, 5});
    states_.assign(kInputs + kOutputs, 0);  // inputs 1..24, then outputs 1..25
    // Outputs 1..24 are lines L1.1..L3.8; the 25th drives the sounder.
    set_layout(
        TagLayout()
            .add_range(InputTags, 1, kInputs, [](unsigned n) { return s_fmt("%02u", n); })
            .add_range(OutputTags, 1, kOutputs - 1,
                       [](unsigned n) { return s_fmt("L%u.%u", (n - 1) / 8 + 1, (n - 1) % 8 + 1); })
            .add(OutputTags, kOutputs, "SND")
            .add(GeneralTags, 1));
}

unsigned ZGK::GetIdx(Tag::Type type, int, unsigned number) const {
    // A number beyond its kind's points names no point, not one of the other kind.
    unsigned const count = type == Tag::Output ? kOutputs : kInputs;
    if (number < 1 || number > count)
        return kNoPoint;
    return type == Tag::Output ? number + kInputs - 1 : number - 1;
}

}  // namespace ostrel
