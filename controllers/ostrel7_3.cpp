/*
 * Describes the 7.3 controller's tag tables and layout, maps each point to its cells, and reads
 * states and values in five parts each. Every point has a position, its state byte. CreateTags
 * looks up each point's status at that position through GetIdx with variable 0. GetIdx returns
 * kNoCell for a number outside its kind's range, and status_at then reports Available. The part
 * lists in UpdateStates and UpdateValues follow the same position groups that GetIdx uses.
 */
#include "controllers/ostrel7_3.h"

#include <cstring>

#include "model/text_format.h"

namespace ostrel {

namespace {

using DT = opcua::ua::DataTypeId;
constexpr opcua::AccessLevel R = kRead;
constexpr opcua::AccessLevel RW = kReadWrite;
constexpr unsigned kNoCell = 0xFFFFFFFFU;

// Positions past the vector's end, kNoCell included, count as Available.
Tag::Status status_at(std::vector<Tag::Status> const& statuses, size_t i) {
    return i < statuses.size() ? statuses[i] : Tag::Available;
}

}  // namespace

TagItems const Ostrel7_3::O73InputTags = {
    {1, 0, DT::UInt16, R, "%s", "STATUS", "Статус входа %s"},
    {1, 1, DT::Float, R, "%s", "CV", "Текущее значение входа %s"},
};
TagItems const Ostrel7_3::O73OutputTags = {
    {4, 0, DT::Byte, RW, "%s", "CV", "Текущее значение выхода %s"},
};
TagItems const Ostrel7_3::O73AnalogOutputTags = {
    {2, 0, DT::UInt16, R, "%s", "STATUS", "Статус аналогового выхода %s"},
    {2, 1, DT::Float, RW, "%s", "CV", "Текущее аналогового выхода %s"},
};
TagItems const Ostrel7_3::O73AvgTags = {
    {7, 5, DT::Float, R, "AVG-%s", "CV", "Хозучетный параметр %s"},
};
// "Kо"/"Kп" begin with a Latin K.
TagItems const Ostrel7_3::O73RegulatorTags = {
    {3, 0, DT::Byte, R, "REG-%s", "CONF", "Конфигурация регулятора %s"},
    {3, 1, DT::Byte, RW, "REG-%s", "MODE", "Режим регулятора %s"},
    {3, 3, DT::Float, RW, "REG-%s", "VALVE", "Процент открытия клапана регулятора %s"},
    {3, 16, DT::Float, RW, "REG-%s", "VALVE-CL", "Процент закрытия клапана регулятора %s"},
    {3, 2, DT::Float, RW, "REG-%s", "TASK", "Задание регулятора основного контура %s"},
    {3, 4, DT::Byte, RW, "REG-%s", "GRP", "Группа коэфф. регулятора %s основного контура"},
    {3, 5, DT::Float, RW, "REG-%s", "Ko", "K\u043e регулятора %s основного контура"},
    {3, 6, DT::Float, RW, "REG-%s", "Kp", "K\u043f регулятора %s основного контура"},
    {3, 7, DT::Float, RW, "REG-%s", "Ti", "Ти регулятора %s основного контура"},
    {3, 8, DT::Float, RW, "REG-%s", "Td", "Тд регулятора %s основного контура"},
    {3, 9, DT::Byte, RW, "REG-%s", "Tf", "Тф регулятора %s основного контура"},
    {3, 10, DT::Byte, RW, "REG-%s", "Alg", "Тип спец. алг. регулятора %s"},
    {3, 11, DT::Float, RW, "REG-%s", "Alg-q", "q спец. алгоритма регулятора %s"},
    {3, 12, DT::Float, RW, "REG-%s", "Alg-D", "D спец. алгоритма регулятора %s"},
    {3, 13, DT::Float, RW, "REG-%s", "Alg-ogr", "Ограничение уровня спец. алгоритма регулятора %s"},
    {3, 14, DT::Float, RW, "REG-%s", "AlgD1", "Д1 спец. алгоритма регулятора %s"},
    {3, 15, DT::Float, RW, "REG-%s", "AlgD2", "Д2 спец. алгоритма регулятора %s"},
};
TagItems const Ostrel7_3::O73GeneralTags = {
    {5, 2, DT::Byte, RW, "COMMON", "DEVICE-ACK", "Произвести квитирование"},
    {5, 5, DT::Byte, R, "COMMON", "USER", "Номер текущего пользователя"},
};

Ostrel7_3::Ostrel7_3() {
    set_name("Ostrel7_3");
    type_ = Type::Ostrel7_3;
    keep_tags_types({0, 1, 2, 3, 4, 5, 7});
    // GetIdx maps Calc numbers 1..160 onto the analog-output positions.
    tags_types_names_[Tag::Calc] = "Аналоговые выходы";
    states_.assign(kPositions, 0);
    // 368 floats: 80 analog inputs, 160 analog outputs, 128 external channels; 72 averages for the
    // accounting parameters.
    values_.assign(368, 0.0f);
    avgs_.assign(72, 0.0f);
    regs_.assign(8, Reg{});
    reg_algs_.assign(8, RegAlg{});
    // Positions 0..279 the input modules, 280..439 the analog outputs, 440..599 the discrete
    // outputs, 600..727 the external channels.
    auto module_point = [](char const* prefix, unsigned module, unsigned channel) {
        return s_fmt("%s%02u.%02u", prefix, module, channel);
    };
    TagLayout layout;
    for (unsigned p = 0; p < 80; ++p)
        layout.add(O73InputTags, p + 1, module_point("AI", p / 8 + 1, p % 8 + 1));
    for (unsigned p = 80; p < 200; ++p)
        layout.add(O73InputTags, p + 1, module_point("DI", (p - 80) / 24 + 1, (p - 80) % 24 + 1));
    for (unsigned p = 200; p < 280; ++p)
        layout.add(O73InputTags, p + 1, module_point("DI", (p - 200) / 16 + 6, (p - 200) % 16 + 1));
    for (unsigned p = 280; p < 440; ++p)
        layout.add(O73AnalogOutputTags, p - 279, module_point("AO", (p - 280) / 8 + 1, p % 8 + 1));
    for (unsigned p = 440; p < 600; ++p)
        layout.add(O73OutputTags, p - 439, module_point("DO", (p - 440) / 8 + 1, p % 8 + 1));
    // External channels follow the 280 module inputs as inputs 281..408.
    layout.add_range(InputTags, 281, 408, [](unsigned n) { return s_fmt("B%03u", n - 280); })
        .add_range(O73AvgTags, 1, kAccounting, [](unsigned n) { return s_fmt("%02u", n); })
        .add_range(O73RegulatorTags, 1, kRegulators)
        .add(O73GeneralTags, 1);
    set_layout(std::move(layout));
}

void Ostrel7_3::CreateTags(std::vector<Tag::Status> const& points,
                           std::vector<Tag::Status> const& regulators, unsigned accounting) {
    for (TagLayout::Point const& p : layout().points()) {
        Tag::Status status = Tag::Available;
        if (p.kind == Tag::Accounting)
            status = p.number <= accounting ? Tag::Active : Tag::Available;
        else if (p.kind == Tag::Regulator)
            status = status_at(regulators, p.number - 1);
        else if (p.kind != Tag::General)
            status = status_at(points, GetIdx(p.kind, 0, p.number));  // the point's position
        CreateTags(*p.rows, p.number, p.name, status, p.descr, "");
    }
}

unsigned Ostrel7_3::GetIdx(Tag::Type type, int variable, unsigned n) const {
    // A number beyond the model's points (a tag from a file) maps to no cell rather than to
    // another point's.
    auto within = [n](unsigned last) { return n >= 1 && n <= last; };
    // Unsigned wrap makes this true only for 281..408; n = 5 gives a huge difference.
    bool const external = n - 281 < 128;
    switch (type) {
        case Tag::Input:
            if (!within(408))
                return kNoCell;
            if (external && variable == 0)
                return n + 319;  // state bytes 600..727
            if (external && variable == 1)
                return n - 41;  // value floats 240..367
            return n - 1;
        case Tag::Calc:
            if (!within(160))
                return kNoCell;
            return variable == 0 ? n + 279 : n + 79;  // state bytes 280.., value floats 80..
        case Tag::Output:
            return within(160) ? n + 439 : kNoCell;  // state bytes 440..599
        case Tag::Accounting:
            return variable == 0 ? kNoCell : n - 1;  // no state: published without a check
        default:
            return n - 1;
    }
}

bool Ostrel7_3::ReadParts(uint8_t command, std::vector<Part> const& parts, size_t item_size,
                          uint8_t* buffer, size_t buffer_items) {
    for (size_t part = 0; part < parts.size(); ++part) {
        Part const& p = parts[part];
        std::vector<uint8_t> a = Request(command);
        a.push_back(static_cast<uint8_t>(part));
        size_t const bytes = p.count * item_size;
        // The answer must echo the command, announce exactly the part's count and carry its bytes
        // after two header bytes, and the part must fit the buffer.
        if (!Exchange(InternalTransmitter(), a) || a.size() < 2 + bytes || a[0] != command ||
            a[1] != p.count || p.offset + p.count > buffer_items)
            return false;
        // A later failing part leaves earlier parts already copied.
        std::memcpy(buffer + p.offset * item_size, a.data() + 2, bytes);
    }
    return true;
}

bool Ostrel7_3::UpdateStates(std::list<Tag*>& tags) {
    // Module inputs 80 and 200, analog outputs 160, discrete outputs 160, external 128: 728 bytes,
    // each count fitting the uint8_t field.
    static std::vector<Part> const parts = {{80, 0}, {200, 80}, {160, 280}, {160, 440}, {128, 600}};
    if (!ReadParts(CMD_GET_STATES, parts, 1, states_.data(), states_.size()))
        return false;
    UpdateStates(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Ostrel7_3::UpdateValues(std::list<Tag*>& tags) {
    // Analog inputs 80, analog outputs in two parts of 80, external channels in two of 64: 368
    // floats.
    static std::vector<Part> const parts = {{80, 0}, {80, 80}, {80, 160}, {64, 240}, {64, 304}};
    if (!ReadParts(CMD_GET_ALL_ANALOG_VALUES, parts, sizeof(float),
                   reinterpret_cast<uint8_t*>(values_.data()), values_.size()))
        return false;
    UpdateValues(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

}  // namespace ostrel
