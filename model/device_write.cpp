// Writes from clients to the controller: one command each, Good only when acknowledged.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>

#include "model/device.h"
#include "model/numeric_variant.h"

namespace ostrel {

namespace {

constexpr uint8_t kAcknowledged = 0x21;  // '!'
constexpr uint8_t kCmdWriteCalc = 0x97;
constexpr uint8_t kCmdWriteRegulator = 0xF0;
constexpr int kVariableLogic = 6;
constexpr int kVariableDeviceAck = 2;

void append_float(std::vector<uint8_t>& out, float f) {
    uint8_t raw[sizeof f];
    std::memcpy(raw, &f, sizeof f);  // IEEE-754 little-endian, as the controllers take it
    out.insert(out.end(), raw, raw + sizeof f);
}

// Where a regulator variable lies in the Reg and RegAlg images written by 0xF0.
struct RegField {
    size_t offset;  // into the 49 bytes of Reg then RegAlg
    bool is_float;
};
std::optional<RegField> regulator_field(int variable) {
    constexpr size_t kAlg = sizeof(Device::Reg);
    switch (variable) {
        case 1:
            return RegField{offsetof(Device::Reg, mode), false};
        case 2:
            return RegField{offsetof(Device::Reg, task), true};
        case 3:
        case 16:
            return RegField{offsetof(Device::Reg, valve), true};
        case 4:
            return RegField{offsetof(Device::Reg, grp), false};
        case 5:
            return RegField{offsetof(Device::Reg, ko), true};
        case 6:
            return RegField{offsetof(Device::Reg, kp), true};
        case 7:
            return RegField{offsetof(Device::Reg, ti), true};
        case 8:
            return RegField{offsetof(Device::Reg, td), true};
        case 9:
            return RegField{offsetof(Device::Reg, tf), false};
        case 10:
            return RegField{kAlg + offsetof(Device::RegAlg, alg), false};
        case 11:
            return RegField{kAlg + offsetof(Device::RegAlg, alg_ko), true};
        case 12:
            return RegField{kAlg + offsetof(Device::RegAlg, alg_kp), true};
        case 13:
            return RegField{kAlg + offsetof(Device::RegAlg, alg_ti), true};
        case 14:
            return RegField{kAlg + offsetof(Device::RegAlg, alg_d1), true};
        case 15:
            return RegField{kAlg + offsetof(Device::RegAlg, alg_d2), true};
        default:
            return std::nullopt;  // CONF is read-only; nothing lies beyond VALVE-CL
    }
}

}  // namespace

std::optional<uint8_t> Device::PointIndex(Tag const& tag) {
    if (tag.number_ < 1 || tag.number_ - 1 > std::numeric_limits<uint8_t>::max())
        return std::nullopt;
    return static_cast<uint8_t>(tag.number_ - 1);
}

opcua::StatusCode Device::SendWrite(std::vector<uint8_t> request,
                                    std::initializer_list<uint8_t> accepted) {
    if (request.size() < 2)
        return opcua::status::Bad;
    RouteTarget const target = CurrentTarget();
    if (!target.tx)
        return opcua::status::Bad;
    request[0] = target.address;
    uint8_t const command = request[1];
    // No answer at all is a dead link, told apart from a refusal.
    if (!WriteExchange(target.tx, request))
        return opcua::status::BadCommunicationError;
    // The reply names the write's command: acknowledged, else refused. A reply to another
    // command (a late one meant for another request) says nothing of this write: its outcome is
    // unknown.
    bool const own = accepted.size() == 0 && !request.empty() && request[0] == command;
    bool const listed = !request.empty() &&
                        std::find(accepted.begin(), accepted.end(), request[0]) != accepted.end();
    if (!own && !listed)
        return opcua::status::BadCommunicationError;
    return request.size() >= 2 && request[1] == kAcknowledged ? opcua::status::Good
                                                              : opcua::status::Bad;
}

opcua::StatusCode Device::Write(Tag* tag, opcua::Variant const& value) {
    if (!tag)
        return opcua::status::Bad;
    if (!WritesPoint(*tag))
        return opcua::status::BadConfigurationError;
    // Variable 6 of a regulator is its Kp, not a logic flag.
    if (tag->variable_ == kVariableLogic && tag->type_ != Tag::Regulator)
        return WriteLogic(tag, value);
    switch (tag->type_) {
        case Tag::Calc:
            return WriteCalc(tag, value);
        case Tag::Regulator:
            return WriteRegulator(tag, value);
        case Tag::Output:
            return WriteOutput(tag, value);
        case Tag::General:
            return WriteGeneral(tag);
        default:
            return opcua::status::Bad;
    }
}

opcua::StatusCode Device::WriteCalc(Tag* tag, opcua::Variant const& value) {
    std::optional<uint8_t> const index = PointIndex(*tag);
    if (!index)
        return opcua::status::BadConfigurationError;
    std::optional<float> const f = written_float(*tag, value);
    if (!f)
        return opcua::status::Bad;
    std::vector<uint8_t> request{0, kCmdWriteCalc, *index};
    append_float(request, *f);
    return SendWrite(std::move(request));
}

opcua::StatusCode Device::WriteOutput(Tag* tag, opcua::Variant const& value) {
    std::optional<uint8_t> const index = PointIndex(*tag);
    if (!index)
        return opcua::status::BadConfigurationError;
    std::optional<uint8_t> const b = written_byte(*tag, value);
    if (!b)
        return opcua::status::Bad;
    return SendWrite({0, CMD_SET_OUT, *index, *b});
}

opcua::StatusCode Device::WriteLogic(Tag* tag, opcua::Variant const& value) {
    // The flag is addressed by its cell, 16 bits wide; a point with no cell names no flag.
    unsigned const i = GetTagIdx(tag);
    if (i > 0xFFFF)
        return opcua::status::BadConfigurationError;
    std::optional<uint8_t> const b = written_byte(*tag, value);
    if (!b)
        return opcua::status::Bad;
    return SendWrite(
        {0, CMD_WRITE_LOGIC, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF), *b});
}

opcua::StatusCode Device::WriteRegulator(Tag* tag, opcua::Variant const& value) {
    std::optional<uint8_t> const index = PointIndex(*tag);
    if (!index)
        return opcua::status::BadConfigurationError;
    int const v = tag->variable_;
    std::optional<RegField> const field = regulator_field(v);
    if (!field)
        return opcua::status::Bad;
    uint8_t image[sizeof(Reg) + sizeof(RegAlg)] = {};
    if (field->is_float) {
        std::optional<float> f = written_float(*tag, value);
        if (!f)
            return opcua::status::Bad;
        if (v == 16)
            *f = 100.0f - *f;  // VALVE-CL is the closed share: sent as VALVE
        std::memcpy(image + field->offset, &*f, sizeof(float));
    } else {
        std::optional<uint8_t> b = written_byte(*tag, value);
        if (!b)
            return opcua::status::Bad;
        if (v == 1)
            *b = *b == 2 ? 3 : *b == 3 ? 2 : *b;  // modes 2 and 3 swap on the wire
        image[field->offset] = *b;
    }
    return SendRegulatorWrite(*index, v == 16 ? 1U << 3 : 1U << v, image, sizeof image);
}

opcua::StatusCode Device::SendRegulatorWrite(uint8_t index, uint32_t mask, uint8_t const* image,
                                             size_t size) {
    std::vector<uint8_t> request{0,
                                 kCmdWriteRegulator,
                                 index,
                                 static_cast<uint8_t>(mask),
                                 static_cast<uint8_t>(mask >> 8),
                                 static_cast<uint8_t>(mask >> 16),
                                 static_cast<uint8_t>(mask >> 24)};
    request.insert(request.end(), image, image + size);
    return SendWrite(std::move(request));
}

opcua::StatusCode Device::WriteGeneral(Tag* tag) {
    if (tag->variable_ != kVariableDeviceAck)
        return opcua::status::Bad;
    return SendWrite({0, CMD_ACK});
}

}  // namespace ostrel
