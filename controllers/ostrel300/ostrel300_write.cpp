// Regulator groups and every write of the 300 family: outputs, regulators, table cells and
// memory cells.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>

#include "controllers/ostrel300/ostrel300.h"
#include "model/numeric_variant.h"

namespace ostrel {

namespace {

// The second byte of a write answer that accepts the write.
constexpr uint8_t kAcknowledged = 0x21;  // '!'
constexpr size_t kRegulatorsInGroup = 5;
// Two header bytes and then five packed regulator records.
constexpr size_t kRegulatorAnswer = 2 + kRegulatorsInGroup * sizeof(Ostrel300::Reg300);
constexpr int kVariableConf = 0;
constexpr int kVariableMode = 1;
constexpr int kVariableValve = 3;
constexpr int kVariableValveClosed = 16;

using R = Ostrel300::Reg300;

// A regulator tag's field in the record, by its variable; the same table reads answers and
// builds writes. VALVE-CL is the closed share, 100 - VALVE, and travels as VALVE.
struct RegField {
    int variable;
    size_t offset;
    bool is_float;
};
// Variables 1 to 16; CONF (0) is absent, so it is read-only.
constexpr RegField kRegFields[] = {
    {1, offsetof(R, mode), false},   {2, offsetof(R, task), true},
    {3, offsetof(R, valve), true},   {4, offsetof(R, grp), false},
    {5, offsetof(R, ko), true},      {6, offsetof(R, kp), true},
    {7, offsetof(R, ti), true},      {8, offsetof(R, td), true},
    {9, offsetof(R, tf), false},     {10, offsetof(R, alg), false},
    {11, offsetof(R, alg_ko), true}, {12, offsetof(R, alg_kp), true},
    {13, offsetof(R, alg_ti), true}, {14, offsetof(R, alg_d1), true},
    {15, offsetof(R, alg_d2), true}, {16, offsetof(R, valve), true},
};

RegField const* regulator_field(int variable) {
    for (RegField const& f : kRegFields)
        if (f.variable == variable)
            return &f;
    return nullptr;  // CONF is read-only; nothing else is a field
}

// Configuration and mode values 2 and 3 are numbered the other way round on the wire.
uint8_t swap23(uint8_t v) {
    // The mapping is its own inverse, so the same call serves reading and writing.
    return v == 2 ? 3 : v == 3 ? 2 : v;
}

void append_float(std::vector<uint8_t>& out, float f) {
    uint8_t raw[sizeof f];
    std::memcpy(raw, &f, sizeof f);  // IEEE-754 little-endian, as the controllers take it
    out.insert(out.end(), raw, raw + sizeof f);
}

}  // namespace

// Sends through the reserve route when one valid reserve is in use, else through the main one, and
// sets byte 0 to that route's address. Good only for an answer whose first byte is one of
// `commands` and whose second is '!'.
opcua::StatusCode Ostrel300::SendAcknowledged(std::vector<uint8_t> request,
                                              std::initializer_list<uint8_t> commands) {
    DeviceRoute::State const route = route_.get();
    bool const reserve =
        route.use_reserve && route.current_reserve >= 0 && route.current_reserve < kMaxReserves;
    Transmitter* const tx = reserve ? ReserveTransmitter(route.current_reserve) : MainTransmitter();
    if (!tx)
        return opcua::status::Bad;
    request[0] = reserve ? route_settings().reserves[route.current_reserve].address : address();
    if (!WriteExchange(tx, request))
        return opcua::status::BadCommunicationError;  // no answer: a dead link, not a refusal
    if (request.size() < 2 || request[1] != kAcknowledged)
        return opcua::status::Bad;
    for (uint8_t c : commands)
        if (request[0] == c)
            return opcua::status::Good;
    return opcua::status::Bad;
}

opcua::StatusCode Ostrel300::Write(Tag* tag, opcua::Variant const& value) {
    // A number outside its kind would address another point, or none: nothing is sent.
    if (!tag || !InRange(tag))
        return opcua::status::Bad;
    // The group index is used only by outputs and regulators.
    unsigned const g = GetGroupIdx(tag);
    switch (tag->type_) {
        case Tag::Output:
            // Only the value is written; a switched-off group is refused without an exchange.
            if (tag->variable_ != 1 || !IsGroupEnabled(g))
                return opcua::status::Bad;
            return WriteOutput(g, tag, value);
        case Tag::Regulator:
            return IsRegGroupEnabled(g) ? WriteRegulator(tag, value) : opcua::status::Bad;
        case Tag::TableCell:
            return WriteTable(tag, value);
        case Tag::MemoryCell:
            return WriteMemory(tag, value);
        default:
            return opcua::status::Bad;
    }
}

opcua::StatusCode Ostrel300::WriteOutput(unsigned g, Tag* tag, opcua::Variant const& value) {
    std::optional<float> const f = written_float(*tag, value);
    std::optional<std::vector<uint8_t>> request =
        f && g < kChannelGroups ? OutputRequest(tag, *f) : std::nullopt;
    if (!request)
        return opcua::status::Bad;
    return SendAcknowledged(std::move(*request), {CMD_SET_OUT, CMD_SET_ANALOG_OUT});
}

// ---- regulators -----------------------------------------------------------------------------

bool Ostrel300::UpdateRegulators(TagMap& map, unsigned k) {
    // Address, command and group index k.
    std::vector<uint8_t> a{RequestAddress(), CMD_GET_REG_COEF, static_cast<uint8_t>(k)};
    if (!Exchange(InternalTransmitter(), a) || a.size() < kRegulatorAnswer ||
        a[0] != CMD_GET_REG_COEF)
        return false;
    std::vector<Reg300> records(kRegulatorsInGroup);
    // The records start after the two header bytes of the answer.
    std::memcpy(records.data(), a.data() + 2, kRegulatorsInGroup * sizeof(Reg300));
    UpdateRegulators(map, k, records, opcua::status::Good);
    error_count_ = 0;
    return true;
}

void Ostrel300::UpdateRegulators(TagMap& map, unsigned k, std::vector<Reg300> const& records,
                                 opcua::StatusCode status) {
    PublishEach(map[k], status, [&](Tag* tag) -> opcua::DataValue {
        // Position in the group of five: number 7 is place 1.
        size_t const place = (tag->number_ - 1) % kRegulatorsInGroup;
        if (tag->number_ == 0 || place >= records.size())
            return with_status({}, records.empty() ? opcua::status::Good : opcua::status::Bad);
        Reg300 const& r = records[place];
        if (tag->variable_ == kVariableConf)
            return with_status(opcua::DataValue::fromScalar(swap23(r.conf)), opcua::status::Good);
        // Once a regulator is switched off (conf 0), only CONF carries a value.
        if (r.conf == 0)  // the regulator is switched off
            return with_status({}, opcua::status::BadOutOfService);
        RegField const* f = regulator_field(tag->variable_);
        if (!f)
            return with_status({}, opcua::status::Bad);
        auto const* raw = reinterpret_cast<uint8_t const*>(&r) + f->offset;
        if (!f->is_float) {
            uint8_t const b = tag->variable_ == kVariableMode ? swap23(*raw) : *raw;
            return with_status(opcua::DataValue::fromScalar(b), opcua::status::Good);
        }
        float x;
        std::memcpy(&x, raw, sizeof x);
        // VALVE 30 reads as VALVE-CL 70.
        if (tag->variable_ == kVariableValveClosed)
            x = 100.0f - x;
        return with_status(opcua::DataValue::fromScalar(x), opcua::status::Good);
    });
}

opcua::StatusCode Ostrel300::WriteRegulator(Tag* tag, opcua::Variant const& value) {
    // CONF is read-only, and no other variable names a field: such a write sends nothing.
    RegField const* f = regulator_field(tag->variable_);
    if (!f || tag->number_ < 1 || tag->number_ > kRegulators)
        return opcua::status::Bad;
    // A zeroed record with only the chosen field set; the whole record is sent.
    Reg300 record{};
    auto* raw = reinterpret_cast<uint8_t*>(&record) + f->offset;
    if (f->is_float) {
        std::optional<float> x = written_float(*tag, value);
        if (!x)
            return opcua::status::Bad;
        if (tag->variable_ == kVariableValveClosed)
            *x = 100.0f - *x;
        std::memcpy(raw, &*x, sizeof(float));
    } else {
        std::optional<uint8_t> b = written_byte(*tag, value);
        if (!b)
            return opcua::status::Bad;
        *raw = tag->variable_ == kVariableMode ? swap23(*b) : *b;
    }
    // The variable goes out as a 32-bit little-endian code. VALVE-CL is sent as VALVE with 100 −
    // x, so writing VALVE-CL 70 sends VALVE 30.
    uint32_t const code = tag->variable_ == kVariableValveClosed
                              ? kVariableValve
                              : static_cast<uint32_t>(tag->variable_);
    std::vector<uint8_t> request{0,
                                 CMD_SET_REGULATOR,
                                 static_cast<uint8_t>(tag->number_ - 1),
                                 static_cast<uint8_t>(code),
                                 static_cast<uint8_t>(code >> 8),
                                 static_cast<uint8_t>(code >> 16),
                                 static_cast<uint8_t>(code >> 24)};
    auto const* bytes = reinterpret_cast<uint8_t const*>(&record);
    request.insert(request.end(), bytes, bytes + sizeof record);
    return SendAcknowledged(std::move(request), {CMD_SET_REGULATOR});
}

// ---- table and memory cells -----------------------------------------------------------------

opcua::StatusCode Ostrel300::WriteTable(Tag* tag, opcua::Variant const& value) {
    std::optional<TableCell> const place = TablePlace(tag->number_);
    std::optional<float> const f = written_float(*tag, value);
    if (!place || !f)
        return opcua::status::Bad;
    // The zero-based cell is given twice, as the first and last of a one-cell range, before the
    // float.
    auto const cell = static_cast<uint8_t>(place->cell - 1);
    std::vector<uint8_t> request{0, CMD_SET_TABLE, static_cast<uint8_t>(place->table - 1), cell,
                                 cell};
    append_float(request, *f);
    return SendAcknowledged(std::move(request), {CMD_SET_TABLE});
}

opcua::StatusCode Ostrel300::WriteMemory(Tag* tag, opcua::Variant const& value) {
    unsigned const n = tag->number_;
    if (n < 1 || n > static_cast<unsigned>(alg_memory_count()))
        return opcua::status::Bad;
    // Only 0 or 1 is stored; any other number is BadOutOfRange.
    std::optional<double> const x = written_number(*tag, value, opcua::ua::DataTypeId::Byte);
    if (!x)
        return opcua::status::Bad;
    if (*x != 0.0 && *x != 1.0)  // a cell holds one bit
        return opcua::status::BadOutOfRange;
    // The zero-based cell index, low byte first: n = 300 gives 299, sent as 0x2B, 0x01.
    return SendAcknowledged({0, CMD_SET_ALGMEM, static_cast<uint8_t>((n - 1) & 0xFF),
                             static_cast<uint8_t>((n - 1) >> 8), static_cast<uint8_t>(*x)},
                            {CMD_SET_ALGMEM});
}

}  // namespace ostrel
