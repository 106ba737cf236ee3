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
}

void ZGK::CreateTags() {
    for (unsigned n = 1; n <= kInputs; ++n)
        CreateTags(InputTags, n, s_fmt("%02u", n), Tag::Available, "", "");
    for (unsigned n = 1; n <= kOutputs; ++n) {
        // Outputs 1..24 are lines L1.1..L3.8; the 25th drives the sounder.
        std::string const name =
            n == kOutputs ? "SND" : s_fmt("L%u.%u", (n - 1) / 8 + 1, (n - 1) % 8 + 1);
        CreateTags(OutputTags, n, name, Tag::Available, "", "");
    }
    CreateTags(GeneralTags, 1, "", Tag::Available, "", "");
}

unsigned ZGK::GetIdx(Tag::Type type, int, unsigned number) const {
    // A number beyond its kind's points names no point, not one of the other kind.
    unsigned const count = type == Tag::Output ? kOutputs : kInputs;
    if (number < 1 || number > count)
        return kNoPoint;
    return type == Tag::Output ? number + kInputs - 1 : number - 1;
}

bool ZGK::NamesPoint(Tag const& tag) const {
    return Device::NamesPoint(tag) &&
           GetIdx(tag.type_, tag.variable_, tag.number_) < states_.size();
}

}  // namespace ostrel
