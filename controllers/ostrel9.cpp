/*
 * Tag layouts and cell maps of four 9-series controllers over the shared Device pipeline, plus the
 * priority handling of Ostrel9N and Ostrel9MN. Each GetIdx maps points outside the model's ranges
 * to kNoCell. A priority output occupies three state bytes, P1 to P3. Its P2 and P3 tags are made
 * read only as they are added, and a write to them is refused with Bad.
 */
#include "controllers/ostrel9.h"

#include <utility>

#include "model/text_format.h"

namespace ostrel {

namespace {

constexpr unsigned kNoCell = 0xFFFFFFFFU;
// Variables of the priority tags P1-CV, P2-CV, P3-CV.
constexpr int kP1 = 2, kP2 = 3, kP3 = 4;

std::string two_digits(unsigned n) {
    return s_fmt("%02u", n);
}

// Outputs 1..24 are the lines L1.1..L3.8.
std::string line_name(unsigned n) {
    // Eight lines a group: output 9 is L2.1, output 24 L3.8.
    return s_fmt("L%u.%u", (n - 1) / 8 + 1, (n - 1) % 8 + 1);
}

bool in(unsigned n, unsigned first, unsigned last) {
    return n >= first && n <= last;
}

// The priority byte of an output whose three bytes start at `base`: P1 for any variable other
// than P2 and P3.
unsigned priority_cell(unsigned base, int variable) {
    // Output 25 of Ostrel9N has base 224, so its P3 is cell 226.
    return base + (variable == kP2 ? 1 : variable == kP3 ? 2 : 0);
}

// The controller keeps one value per output; a priority is not part of SET_OUT, so a write of P2
// or P3 would set the output itself. Only the output's CV and P1 are written.
bool writes_priority(Tag const& tag) {
    return tag.variable_ == kP2 || tag.variable_ == kP3;
}

// P2 and P3 are published read only, also from a file saved when they were offered for writing.
void read_only_priority(Tag* tag) {
    // A null tag, or a tag that is not an output, is left as it is.
    if (tag && tag->type_ == Tag::Output && writes_priority(*tag))
        tag->access_level_ = kRead;
}

}  // namespace

// ---- Ostrel9 --------------------------------------------------------------------------------

Ostrel9::Ostrel9() {
    set_name("Ostrel9");
    type_ = Type::Ostrel9;
    keep_tags_types({0, 1, 4, 5});
    // 142 cells for the 72 inputs and the 70 outputs; the 24 floats belong to the analog inputs.
    states_.assign(142, 0);
    values_.assign(24, 0.0f);
    set_layout(TagLayout()
                   .add_range(InputTags, 1, 72, two_digits)
                   .add_range(OutputTags, 1, 24, line_name)
                   .add(OutputTags, 25, "SND")
                   .add_range(OutputTags, 26, 70, [](unsigned n) { return two_digits(n - 25); })
                   .add(GeneralTags, 1));
}

unsigned Ostrel9::GetIdx(Tag::Type type, int, unsigned n) const {
    // Discrete inputs 1..48 follow the 24 analog inputs 49..72 in the state bytes.
    if (type == Tag::Input)
        return in(n, 1, 48) ? n + 23 : in(n, 49, 72) ? n - 49 : kNoCell;
    // Outputs 1..70 take cells 72..141. The variable is not read, so an analog input's value and
    // state share index 0..23.
    if (type == Tag::Output)
        return in(n, 1, 70) ? n + 71 : kNoCell;
    return n - 1;
}

// ---- Ostrel9N -------------------------------------------------------------------------------

Ostrel9N::Ostrel9N() {
    set_name("Ostrel9N");
    type_ = Type::Ostrel9N;
    keep_tags_types({0, 1, 4, 5});
    // 152 input bytes and three priority bytes for each of the 25 outputs.
    states_.assign(227, 0);
    set_layout(
        TagLayout()
            .add_range(InputTags, 1, 24, two_digits)
            .add_range(InputTags, 25, 152, [](unsigned n) { return s_fmt("B%03u", n - 24); })
            .add_range(OutputPrioritiesTags, 1, 24, [](unsigned n) { return s_fmt("L%02u", n); })
            .add(OutputPrioritiesTags, 25, "SND")
            .add(GeneralTags, 1));
}

unsigned Ostrel9N::GetIdx(Tag::Type type, int variable, unsigned n) const {
    if (type == Tag::Input)
        return in(n, 1, 152) ? n - 1 : kNoCell;
    if (type == Tag::Output)
        return in(n, 1, 25) ? priority_cell(3 * (n - 1) + 152, variable) : kNoCell;
    return n - 1;
}

void Ostrel9N::add_tag(std::unique_ptr<Tag> tag) {
    read_only_priority(tag.get());
    Device::add_tag(std::move(tag));
}

opcua::StatusCode Ostrel9N::WriteOutput(Tag* tag, opcua::Variant const& value) {
    // P2 and P3 are refused with Bad; every other variable goes through the base write.
    return writes_priority(*tag) ? opcua::status::Bad : Device::WriteOutput(tag, value);
}

// ---- Ostrel9WD ------------------------------------------------------------------------------

Ostrel9WD::Ostrel9WD() {
    set_name("Ostrel9WD");
    type_ = Type::Ostrel9WD;
    keep_tags_types({0, 1, 4, 5});
    // 36 inputs at 0..35 and six outputs at 36..41.
    states_.assign(42, 0);
    set_layout(TagLayout()
                   .add_range(InputTags, 1, 36, two_digits)
                   .add_range(OutputTags, 1, 6)
                   .add(GeneralTags, 1));
}

unsigned Ostrel9WD::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Input)
        return in(n, 1, 36) ? n - 1 : kNoCell;
    if (type == Tag::Output)
        return in(n, 1, 6) ? n + 35 : kNoCell;
    return n - 1;
}

// ---- Ostrel9MN ------------------------------------------------------------------------------

Ostrel9MN::Ostrel9MN() {
    set_name("Ostrel9MN");
    type_ = Type::Ostrel9MN;
    keep_tags_types({0, 1, 4, 5});
    // 245 state cells and 48 floats: SH analog channels at 0..23 and B01..B24 at 24..47.
    states_.assign(245, 0);
    values_.assign(48, 0.0f);
    TagLayout layout;
    // D1..D4 are inputs 1..48, F1 and F2 are 49 and 50, SH modules 01..03 start at 51, 67 and 83,
    // and B01..B24 are 99..122.
    for (unsigned m = 1; m <= 4; ++m)
        layout.add_channels(InputTags, 12 * m - 11, 12,
                            [m](unsigned c) { return s_fmt("D%u-%02u", m, c); });
    layout.add_range(InputTags, 49, 50, [](unsigned n) { return s_fmt("F%u", n - 48); });
    for (unsigned m = 1; m <= 3; ++m)
        layout.add_channels(InputSHTags, 16 * m + 35, 16,
                            [m](unsigned c) { return s_fmt("%02u-%02u", m, c); });
    layout.add_range(InputTags, 99, 122, [](unsigned n) { return s_fmt("B%02u", n - 98); });
    // W1..W6 are outputs 1..48; the priority outputs L01..L24 and SND are 49..73.
    for (unsigned g = 1; g <= 6; ++g)
        layout.add_channels(OutputTags, 8 * g - 7, 8,
                            [g](unsigned c) { return s_fmt("W%u-%02u", g, c); });
    layout
        .add_range(OutputPrioritiesTags, 49, 72, [](unsigned n) { return s_fmt("L%02u", n - 48); })
        .add(OutputPrioritiesTags, 73, "SND")
        .add(GeneralTags2, 1);
    set_layout(std::move(layout));
}

// The SH modules start 16 apart, so bit 8 of n - 51 marks channels 9..16: point 59 (k 8) is
// discrete, 58 is not.
bool Ostrel9MN::IsDsc(unsigned n) const {
    // Channels 9..16 of each SH module (inputs 51..98) are discrete.
    return in(n, 1, 50) || (in(n, 51, 98) && ((n - 51) & 8U) != 0);
}

unsigned Ostrel9MN::GetIdx(Tag::Type type, int variable, unsigned n) const {
    // Plain outputs sit at 122..169; priority output 49 begins at 3 × 48 + 26 = 170 and output 73
    // ends at 244.
    if (type == Tag::Output) {
        if (in(n, 1, 48))
            return n + 121;
        return in(n, 49, 73) ? priority_cell(3 * (n - 1) + 26, variable) : kNoCell;
    }
    if (type != Tag::Input)
        return n - 1;
    if (in(n, 1, 50))
        return n + 47;
    if (in(n, 51, 98)) {
        unsigned const k = n - 51;
        // Discrete SH channels sit at 98..121 and analog ones at 0..23 for both state and value.
        // Point 70 (module 02, channel 4) gives k 19 and cell 8 + 3 = 11.
        if (IsDsc(n))
            return 90 + 8 * (k / 16) + k % 16;
        return variable == 0 || variable == 1 ? 8 * (k / 16) + k % 16 : n - 1;
    }
    if (in(n, 99, 122))
        return variable == 0 || variable == 1 ? n - 75 : n - 1;
    return kNoCell;
}

void Ostrel9MN::add_tag(std::unique_ptr<Tag> tag) {
    read_only_priority(tag.get());
    Device::add_tag(std::move(tag));
}

opcua::StatusCode Ostrel9MN::WriteOutput(Tag* tag, opcua::Variant const& value) {
    return writes_priority(*tag) ? opcua::status::Bad : Device::WriteOutput(tag, value);
}

}  // namespace ostrel
