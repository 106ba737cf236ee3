// Group queries and the publishing of their buffers as tag values with qualities.

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "model/device.h"
#include "model/device_data_source.h"
#include "model/numeric_variant.h"

namespace ostrel {

namespace {

// State bytes that mark a point invalid: off line ('I'), sensor failure ('K'), doubtful ('L').
constexpr uint8_t kStateOffLine = 'I';
constexpr uint8_t kStateSensorFailure = 'K';
constexpr uint8_t kStateDoubtful = 'L';
// Error bits of a 16-bit state word.
constexpr uint16_t kWordOutOfService = 0x8000;
constexpr uint16_t kWordUncertain = 0x5000;
constexpr uint16_t kWordSensorFailure = 0x0130;
constexpr uint16_t kWordErrors = kWordOutOfService | kWordUncertain | kWordSensorFailure;

bool invalid_state(uint8_t s) {
    return s == kStateOffLine || s == kStateSensorFailure || s == kStateDoubtful;
}

opcua::DataValue float_value(float f) {
    return opcua::DataValue::fromScalar(f);
}

// Regulator modes 2 and 3 are numbered the other way round on the wire.
uint8_t swap_modes(uint8_t m) {
    return m == 2 ? 3 : m == 3 ? 2 : m;
}

// The copy of `n` floats from the answer, starting at byte 2.
void copy_floats(std::vector<float>& out, std::vector<uint8_t> const& answer) {
    if (!out.empty())
        std::memcpy(out.data(), answer.data() + 2, out.size() * sizeof(float));
}

}  // namespace

void Device::Publish(Tag* tag, opcua::DataValue value) {
    if (value.hasValue())
        value.setValue(as_data_type(tag->data_type_id_, value.getValue()));
    data_source_->update(tag, value);
}

void Device::PublishStatus(std::list<Tag*>& tags, opcua::StatusCode status) {
    opcua::DataValue dv;
    dv.setStatus(status);
    dv.setSourceTimestamp(opcua::DateTime::now());
    for (Tag* tag : tags)
        data_source_->update(tag, dv);
}

// ---- queries --------------------------------------------------------------------------------

bool Device::UpdateStates(std::list<Tag*>& tags) {
    size_t const n = !states_.empty() ? states_.size() : 2 * states16_.size();
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    if (!Exchange(InternalTransmitter(), a) || a.size() < n + 2 || a[0] != CMD_GET_STATES)
        return false;
    if (!states_.empty()) {
        std::memcpy(states_.data(), a.data() + 2, n);
    } else {
        for (size_t i = 0; i < states16_.size(); ++i)
            states16_[i] = static_cast<uint16_t>(a[2 + 2 * i] | a[3 + 2 * i] << 8);
    }
    UpdateStates(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Device::UpdateValues(std::list<Tag*>& tags) {
    if (!values_.empty()) {
        std::vector<uint8_t> a = Request(CMD_GET_ALL_ANALOG_VALUES);
        if (!Exchange(InternalTransmitter(), a) || a.size() < 4 * values_.size() + 2 ||
            a[0] != CMD_GET_ALL_ANALOG_VALUES)
            return false;
        copy_floats(values_, a);
        error_count_ = 0;
    }
    // Without analog values (discrete inputs only) the values come from the states.
    UpdateValues(tags, opcua::status::Good);
    return true;
}

bool Device::UpdateAvgs(std::list<Tag*>& tags) {
    std::vector<uint8_t> a = Request(CMD_GET_AVG);
    if (!Exchange(InternalTransmitter(), a) || a.size() < 4 * avgs_.size() + 2 ||
        a[0] != CMD_GET_AVG)
        return false;
    copy_floats(avgs_, a);
    UpdateAvgs(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Device::UpdateLogics(std::list<Tag*>& tags) {
    size_t const n = logics_.size();
    std::vector<uint8_t> a = Request(CMD_READ_LOGIC);
    if (!Exchange(InternalTransmitter(), a))
        return false;
    // The controller answers, so the cycle goes on; only the flags may be unreadable.
    error_count_ = 0;
    if (a.size() < n / 8 + 3 || a[0] != CMD_READ_LOGIC) {
        UpdateLogics(tags, opcua::status::BadOutOfService);
        return true;
    }
    // Flag bits from byte 3, least significant bit first. The shortest answer taken may hold
    // fewer flags than the controller has: those beyond it keep their value but are not
    // published as confirmed.
    logics_carried_ = std::min(n, 8 * (a.size() - 3));
    for (size_t i = 0; i < logics_carried_; ++i)
        logics_[i] = (a[3 + i / 8] >> (i % 8)) & 1U;
    UpdateLogics(tags, opcua::status::Good);
    return true;
}

bool Device::UpdateRegulators(std::list<Tag*>& tags) {
    auto const alg = [this](size_t i) { return i < reg_algs_.size() && HasAlgRecord(i); };
    size_t size = 1 + sizeof(Reg) * regs_.size();
    for (size_t i = 0; i < regs_.size(); ++i)
        size += alg(i) ? sizeof(RegAlg) : 0;
    std::vector<uint8_t> a = Request(CMD_GET_REG_COEF);
    if (!Exchange(InternalTransmitter(), a) || a.size() < size || a[0] != CMD_GET_REG_COEF)
        return false;
    // The records follow one another, an algorithm record after each regulator that has one.
    size_t at = 1;
    for (size_t i = 0; i < regs_.size(); ++i) {
        std::memcpy(&regs_[i], a.data() + at, sizeof(Reg));
        at += sizeof(Reg);
        if (alg(i)) {
            std::memcpy(&reg_algs_[i], a.data() + at, sizeof(RegAlg));
            at += sizeof(RegAlg);
        }
    }
    UpdateRegulators(tags, opcua::status::Good);
    error_count_ = 0;
    return true;
}

bool Device::UpdateGenerals(std::list<Tag*>& tags) {
    UpdateGenerals(tags, opcua::status::Good);
    return true;
}

// ---- publishing -----------------------------------------------------------------------------

void Device::PublishEach(std::list<Tag*>& tags, opcua::StatusCode status,
                         std::function<std::optional<opcua::DataValue>(Tag*)> const& make) {
    if (!status.isGood())
        return PublishStatus(tags, status);
    opcua::DateTime const now = opcua::DateTime::now();
    for (Tag* tag : tags) {
        std::optional<opcua::DataValue> dv = make(tag);
        if (!dv)
            continue;  // published by itself
        // A tag that names no point of its controller (a number out of range, a variable the
        // model does not have) has no value to offer: never Good without one.
        if (!dv->hasValue() && (!dv->hasStatus() || dv->getStatus().isGood()))
            dv->setStatus(opcua::status::BadConfigurationError);
        if (!dv->hasStatus())
            dv->setStatus(opcua::status::Good);
        dv->setSourceTimestamp(now);
        Publish(tag, std::move(*dv));
    }
}

void Device::UpdateStates(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const i = GetTagIdx(tag);
        if (i < states_.size())
            return opcua::DataValue::fromScalar(states_[i]);
        if (i < states16_.size())
            return opcua::DataValue::fromScalar(states16_[i]);
        return opcua::DataValue{};
    });
}

void Device::UpdateValues(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const i = GetTagIdx(tag);
        if (tag->type_ == Tag::Input && IsDsc(tag->number_)) {
            opcua::DataValue dv = StateToValue(i);
            dv.setStatus(StateToQuality(i));
            return dv;
        }
        unsigned const s = GetIdx(tag->type_, 0, tag->number_);
        opcua::DataValue dv = CheckValue(values_, i, s);
        dv.setStatus(StateToQuality(s));
        return dv;
    });
}

void Device::UpdateAvgs(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const s = GetIdx(tag->type_, 0, tag->number_);
        opcua::DataValue dv = CheckValue(avgs_, GetTagIdx(tag), s);
        dv.setStatus(StateToQuality(s));
        return dv;
    });
}

void Device::UpdateLogics(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const i = GetTagIdx(tag);
        if (i >= logics_.size())
            return opcua::DataValue{};
        if (i >= logics_carried_) {
            opcua::DataValue dv;
            dv.setStatus(opcua::status::BadOutOfService);
            return dv;
        }
        return opcua::DataValue::fromScalar(logics_[i]);
    });
}

opcua::DataValue Device::RegulatorValue(Tag const& tag) const {
    unsigned const r = GetIdx(tag.type_, tag.variable_, tag.number_);
    int const v = tag.variable_;
    opcua::DataValue dv;
    if (r >= regs_.size()) {
        dv.setStatus(opcua::status::BadOutOfService);  // not a regulator of this controller
        return dv;
    }
    Reg const& g = regs_[r];
    if (v == 0)
        return opcua::DataValue::fromScalar(swap_modes(g.conf));
    if (g.conf == 0 || (g.conf == 5 && v != 2)) {
        // Not configured; or set-point only, which has nothing but TASK.
        dv.setStatus(opcua::status::BadOutOfService);
        return dv;
    }
    RegAlg const* alg = r < reg_algs_.size() ? &reg_algs_[r] : nullptr;
    if (v >= 10 && v <= 15 && !alg) {
        dv.setStatus(opcua::status::BadOutOfService);  // no algorithm record
        return dv;
    }
    switch (v) {
        case 1:
            return opcua::DataValue::fromScalar(swap_modes(g.mode));
        case 2:
            return float_value(g.task);
        case 3:
            return float_value(g.valve);
        case 4:
            return opcua::DataValue::fromScalar(g.grp);
        case 5:
            return float_value(g.ko);
        case 6:
            return float_value(g.kp);
        case 7:
            return float_value(g.ti);
        case 8:
            return float_value(g.td);
        case 9:
            return opcua::DataValue::fromScalar(g.tf);
        case 10:
            return opcua::DataValue::fromScalar(alg->alg);
        case 11:
            return float_value(alg->alg_ko);
        case 12:
            return float_value(alg->alg_kp);
        case 13:
            return float_value(alg->alg_ti);
        case 14:
            return float_value(alg->alg_d1);
        case 15:
            return float_value(alg->alg_d2);
        case 16:
            return float_value(100.0f - g.valve);  // VALVE-CL, the closed share
        default:
            return dv;
    }
}

void Device::UpdateRegulators(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) { return RegulatorValue(*tag); });
}

void Device::UpdateGenerals(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) -> std::optional<opcua::DataValue> {
        switch (tag->variable_) {
            case 2:
                return opcua::DataValue::fromScalar(int32_t{0});  // DEVICE-ACK: nothing pending
            case 4:
                UpdateLocks(tag);
                return std::nullopt;
            case 5:
                UpdateUser(tag);
                return std::nullopt;
            default:
                return opcua::DataValue{};
        }
    });
}

// ---- the processor-state word ---------------------------------------------------------------

void Device::UpdateLocks(Tag* tag) {
    std::vector<uint8_t> a = Request(CMD_GET_CPU_STATE);
    bool const answered = Exchange(InternalTransmitter(), a);
    if (!answered && Stopping())
        return;  // cut short by the channel's stop: the tag keeps what it had
    opcua::DataValue dv;
    if (answered && a.size() == 5 && a[0] == CMD_GET_CPU_STATE) {
        dv = opcua::DataValue::fromScalar(static_cast<uint8_t>(a[1] & 1U));
        dv.setStatus(opcua::status::Good);
    } else {
        dv.setStatus(opcua::status::BadOutOfService);
    }
    dv.setSourceTimestamp(opcua::DateTime::now());
    Publish(tag, std::move(dv));
}

void Device::UpdateUser(Tag* tag) {
    std::vector<uint8_t> a = Request(CMD_GET_CPU_STATE);
    if (!Exchange(InternalTransmitter(), a)) {
        // Unconfirmed, the last user number is shown for what it was, never as Good; a query
        // cut short by the channel's stop says nothing about the controller.
        if (!Stopping())
            data_source_->update_status(tag, opcua::status::BadOutOfService,
                                        opcua::DateTime::now());
        return;
    }
    opcua::DataValue dv;
    if (a.size() == 5 && a[0] == CMD_GET_CPU_STATE) {
        dv = opcua::DataValue::fromScalar(a[4]);
        dv.setStatus(opcua::status::Good);
    } else {
        dv.setStatus(opcua::status::BadOutOfService);
    }
    dv.setSourceTimestamp(opcua::DateTime::now());
    Publish(tag, std::move(dv));
}

// ---- values and qualities from point states -------------------------------------------------

opcua::DataValue Device::CheckValue(std::vector<float>& values, unsigned valueIdx,
                                    unsigned stateIdx) {
    opcua::DataValue const value =
        valueIdx < values.size() ? float_value(values[valueIdx]) : opcua::DataValue{};
    if ((states_.empty() && states16_.empty()) || stateIdx == 0xFFFFFFFFU)
        return value;
    if (stateIdx < states_.size())
        return invalid_state(states_[stateIdx]) ? opcua::DataValue{} : value;
    if (stateIdx < states16_.size())
        return (states16_[stateIdx] & kWordErrors) != 0 ? opcua::DataValue{} : value;
    return {};
}

opcua::DataValue Device::StateToValue(unsigned stateIdx) {
    if (stateIdx < states_.size()) {
        uint8_t const s = states_[stateIdx];
        if (invalid_state(s))
            return {};
        return float_value(s == 0 ? 0.0f : 1.0f);
    }
    if (stateIdx < states16_.size()) {
        uint16_t const w = states16_[stateIdx];
        if ((w & kWordErrors) != 0)
            return {};
        return float_value(w == 0 ? 0.0f : 1.0f);
    }
    return {};
}

opcua::StatusCode Device::StateToQuality(unsigned stateIdx) {
    if (stateIdx < states_.size()) {
        switch (states_[stateIdx]) {
            case kStateSensorFailure:
                return opcua::status::BadSensorFailure;
            case kStateDoubtful:
                return opcua::status::Uncertain;
            case kStateOffLine:
                return opcua::status::BadOutOfService;
            default:
                return opcua::status::Good;
        }
    }
    if (stateIdx < states16_.size()) {
        uint16_t const w = states16_[stateIdx];
        if (w & kWordOutOfService)
            return opcua::status::BadOutOfService;
        if (w & kWordUncertain)
            return opcua::status::Uncertain;
        if (w & kWordSensorFailure)
            return opcua::status::BadSensorFailure;
    }
    return opcua::status::Good;
}

}  // namespace ostrel
