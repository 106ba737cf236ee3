/*
 * Models a one-regulator unit whose regulator is a record pair: a TavraReg followed by a
 * TavraRegAlg. UpdateRegulators reads both with CMD_GET_REG_COEF into tavra_regs_ and
 * tavra_reg_algs_. It publishes each tag from the field that field() assigns to its variable.
 * WriteRegulator sends an image of the pair that is zero except for that one field, with the
 * variable's bit as the mask. OstrelTavra_IP keeps one input and three outputs and has no
 * regulator.
 */
#include "controllers/ostrel_tavra.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

#include "model/numeric_variant.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel RW = kReadWrite;
constexpr unsigned kNoCell = 0xFFFFFFFFU;

// Where a regulator variable lies in the 49 bytes of the record pair; MODE..Alg-ogr only.
struct Field {
    // Byte offset in the pair laid end to end; the algorithm record begins at sizeof(TavraReg).
    size_t offset;
    // A four-byte float when set, otherwise a single byte.
    bool is_float;
};
std::optional<Field> field(int variable) {
    using Reg = OstrelTavra::TavraReg;
    using Alg = OstrelTavra::TavraRegAlg;
    constexpr size_t kAlg = sizeof(Reg);
    // Variables 1..13 follow the order of TavraRegulatorTags.
    switch (variable) {
        case 1:
            return Field{offsetof(Reg, mode), false};
        case 2:
            return Field{offsetof(Reg, task), true};
        case 3:
            return Field{offsetof(Reg, valve), true};
        case 4:
            return Field{offsetof(Reg, grp), false};
        case 5:
            return Field{offsetof(Reg, ko), true};
        case 6:
            return Field{offsetof(Reg, kp), true};
        case 7:
            return Field{offsetof(Reg, ti), true};
        case 8:
            return Field{offsetof(Reg, td), true};
        case 9:
            return Field{offsetof(Reg, tf), false};
        case 10:
            return Field{kAlg + offsetof(Alg, alg), false};
        case 11:
            return Field{kAlg + offsetof(Alg, alg_ko), true};
        case 12:
            return Field{kAlg + offsetof(Alg, alg_kp), true};
        case 13:
            return Field{kAlg + offsetof(Alg, alg_ti), true};
        default:
            return std::nullopt;  // CONF is neither read nor written; nothing lies beyond 13
    }
}

// The written value as the field takes it: a scalar of the tag's declared type, a Byte field a
// whole number 0..255, a Float field within float range.
std::optional<float> field_value(Tag const& tag, opcua::Variant const& v, bool is_float) {
    std::optional<Number> const n = scalar_number(v);
    // A number whose type differs from the tag's declared type is refused, even when its value
    // would fit.
    if (!n || n->type != tag.data_type_id_)
        return std::nullopt;
    double const x = n->value;
    if (!is_float)
        return x >= 0 && x <= 255 && std::trunc(x) == x ? std::optional<float>(x) : std::nullopt;
    // Finite values beyond float range are refused; NaN and infinities pass on to the cast.
    if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(x);
}

}  // namespace

// "Kо"/"Kп" begin with a Latin K.
TagItems const OstrelTavra::TavraRegulatorTags = {
    {3, 1, DT::Byte, RW, "REG", "MODE", "Режим регулятора"},
    {3, 2, DT::Float, RW, "REG", "TASK", "Задание регулятора"},
    {3, 3, DT::Float, RW, "REG", "VALVE", "Процент открытия клапана регулятора"},
    {3, 4, DT::Byte, RW, "REG", "GRP", "Группа коэфф. регулятора"},
    {3, 5, DT::Float, RW, "REG", "Ko", "K\u043e регулятора"},
    {3, 6, DT::Float, RW, "REG", "Kp", "K\u043f регулятора"},
    {3, 7, DT::Float, RW, "REG", "Ti", "Ти регулятора"},
    {3, 8, DT::Float, RW, "REG", "Td", "Тд регулятора"},
    {3, 9, DT::Byte, RW, "REG", "Tf", "Тф регулятора"},
    {3, 10, DT::Byte, RW, "REG", "Alg", "Тип спец. алг. регулятора"},
    {3, 11, DT::Float, RW, "REG", "Alg-q", "q спец. алгоритма регулятора"},
    {3, 12, DT::Float, RW, "REG", "Alg-D", "D спец. алгоритма регулятора"},
    {3, 13, DT::Float, RW, "REG", "Alg-ogr", "Ограничение уровня спец. алгоритма регулятора"},
};

// ---- OstrelTavra ----------------------------------------------------------------------------

OstrelTavra::OstrelTavra() : tavra_regs_(1, TavraReg{}), tavra_reg_algs_(1, TavraRegAlg{}) {
    // 8 state cells and 5 values for inputs U, SP, T, 1 and 2; the one regulator record pair is
    // created in the initializer, before the layout is set.
    set_name("OstrelTavra");
    type_ = Type::OstrelTavra;
    keep_tags_types({0, 1, 3, 4, 5});
    states_.assign(8, 0);
    values_.assign(5, 0.0f);
    set_layout(TagLayout()
                   .add(InputTags, 1, "U")
                   .add(InputTags, 2, "SP")
                   .add(InputTags, 3, "T")
                   .add(InputTags, 4, "1")
                   .add(InputTags, 5, "2")
                   .add(TavraRegulatorTags, 1)
                   .add_range(OutputTags, 1, 3)
                   .add(GeneralTags, 1));
}

// Inputs 1..5 at cells 0..4 and outputs 1..3 at 5..7; every other number gets no cell.
unsigned OstrelTavra::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Input)
        return n >= 1 && n <= 5 ? n - 1 : kNoCell;
    if (type == Tag::Output)
        return n >= 1 && n <= 3 ? n + 4 : kNoCell;
    return n - 1;
}

bool OstrelTavra::UpdateRegulators(std::list<Tag*>& tags) {
    constexpr size_t kReg = sizeof(TavraReg);
    constexpr size_t kAlg = sizeof(TavraRegAlg);
    std::vector<uint8_t> a = Request(CMD_GET_REG_COEF);
    // When the answer is too short or starts with the wrong command byte, the records keep their
    // old contents and nothing is published.
    if (!Exchange(InternalTransmitter(), a) || a.size() < 1 + kReg + kAlg ||
        a[0] != CMD_GET_REG_COEF)
        return false;
    // The records start right after the command byte, the algorithm record directly after the
    // regulator one.
    std::memcpy(&tavra_regs_[0], a.data() + 1, kReg);
    std::memcpy(&tavra_reg_algs_[0], a.data() + 1 + kReg, kAlg);
    // Published Good only after both records are copied.
    UpdateRegulators(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

void OstrelTavra::UpdateRegulators(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        opcua::DataValue dv;
        unsigned const r = GetTagIdx(tag);
        std::optional<Field> const f = field(tag->variable_);
        if (r >= tavra_regs_.size() || r >= tavra_reg_algs_.size() || !f) {
            dv.setStatus(opcua::status::BadOutOfService);  // no such regulator or field here
            return dv;
        }
        // The pair is rebuilt end to end so that the offsets from field() apply unchanged.
        uint8_t raw[sizeof(TavraReg) + sizeof(TavraRegAlg)];
        std::memcpy(raw, &tavra_regs_[r], sizeof(TavraReg));
        std::memcpy(raw + sizeof(TavraReg), &tavra_reg_algs_[r], sizeof(TavraRegAlg));
        if (!f->is_float)
            return opcua::DataValue::fromScalar(raw[f->offset]);
        float x;
        // Copied rather than cast, so the float is read from any offset.
        std::memcpy(&x, raw + f->offset, sizeof x);
        return opcua::DataValue::fromScalar(x);
    });
}

opcua::StatusCode OstrelTavra::WriteRegulator(Tag* tag, opcua::Variant const& value) {
    // Only the fields with a tag are written; any other variable would set no field (an all-zero
    // image) or a mask bit beyond the 32 the frame has.
    std::optional<uint8_t> const index = PointIndex(*tag);
    if (!index)
        return opcua::status::BadConfigurationError;
    std::optional<Field> const f = field(tag->variable_);
    if (!f)
        return opcua::status::Bad;
    std::optional<float> const x = field_value(*tag, value, f->is_float);
    if (!x)
        return opcua::status::Bad;
    // The image starts zeroed and only the addressed field is filled. TASK (variable 2) puts its
    // float at offsetof(TavraReg, task) and sets mask bit 2, value 4.
    uint8_t image[sizeof(TavraReg) + sizeof(TavraRegAlg)] = {};
    if (f->is_float)
        std::memcpy(image + f->offset, &*x, sizeof(float));
    else
        image[f->offset] = static_cast<uint8_t>(*x);  // MODE as the controller numbers it
    return SendRegulatorWrite(*index, 1U << tag->variable_, image, sizeof image);
}

// ---- OstrelTavra_IP -------------------------------------------------------------------------

OstrelTavra_IP::OstrelTavra_IP() {
    set_name("OstrelTavra_IP");
    type_ = Type::OstrelTavra_IP;
    // 4 state cells and 1 value: input U at cell 0, outputs 1..3 at cells 1..3.
    keep_tags_types({0, 1, 4, 5});
    states_.assign(4, 0);
    values_.assign(1, 0.0f);
    set_layout(TagLayout().add(InputTags, 1, "U").add_range(OutputTags, 1, 3).add(GeneralTags, 1));
}

unsigned OstrelTavra_IP::GetIdx(Tag::Type type, int, unsigned n) const {
    if (type == Tag::Input)
        return n == 1 ? 0 : kNoCell;
    if (type == Tag::Output)
        return n >= 1 && n <= 3 ? n : kNoCell;
    return n - 1;
}

}  // namespace ostrel
