#include "ostrel_sim/sim_controller.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace ostrel::sim {

namespace {

constexpr uint8_t kAck = 0x21;  // '!'
constexpr uint8_t kBroadcast = 0xFF;

void append_floats(Bytes& out, const std::vector<float>& floats) {
    for (float f : floats) {
        uint8_t raw[4];
        std::memcpy(raw, &f, sizeof raw);  // IEEE-754, little-endian like the controllers
        out.insert(out.end(), raw, raw + 4);
    }
}

Bytes clock_fields() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_sec),  static_cast<uint8_t>(local.tm_mday),
            static_cast<uint8_t>(local.tm_mon),  static_cast<uint8_t>(year >> 8),
            static_cast<uint8_t>(year & 0xFF)};
}

}  // namespace

Controller::Controller(const ModelInfo& model, uint8_t address)
    : states(model.states, 0),
      states16(model.states16, 0),
      values(model.values, 0.0f),
      avgs(model.avgs, 0.0f),
      logics(model.logics, 0),
      state(model.make_state ? model.make_state() : nullptr),
      model_(&model),
      address_(address) {}

bool Controller::takes(uint8_t command) const {
    const auto& w = model_->writes;
    return std::find(w.begin(), w.end(), command) != w.end();
}

std::optional<Bytes> Controller::answer(const Bytes& request) {
    if (request.size() < 2) {
        return std::nullopt;
    }
    if (std::optional<Bytes> out; model_->answer && model_->answer(*this, request, out)) {
        return out;
    }
    const uint8_t command = request[1];
    const bool broadcast = request[0] == kBroadcast;
    if (broadcast && command != 0x03) {
        return std::nullopt;
    }
    switch (command) {
        case 0x86:  // GET_VERSION
            return model_->version;
        case 0x84: {  // GET_STATES
            if (states.empty() && states16.empty()) {
                return refused(command);
            }
            Bytes out{command, 0x00};
            out.insert(out.end(), states.begin(), states.end());
            for (uint16_t word : states16) {
                out.push_back(static_cast<uint8_t>(word & 0xFF));
                out.push_back(static_cast<uint8_t>(word >> 8));
            }
            return out;
        }
        case 0x91:    // GET_ALL_ANALOG_VALUES
        case 0xB0: {  // GET_AVG
            const auto& floats = command == 0x91 ? values : avgs;
            if (floats.empty()) {
                return refused(command);
            }
            Bytes out{command, 0x00};
            append_floats(out, floats);
            return out;
        }
        case 0xA3: {  // READ_LOGIC
            if (logics.empty()) {
                return refused(command);
            }
            Bytes out{command, 0x00, 0x00};
            out.resize(3 + logics.size() / 8 + 1, 0);
            for (size_t i = 0; i < logics.size(); ++i) {
                if (logics[i] != 0) {
                    out[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
                }
            }
            return out;
        }
        case 0xF2: {  // GET_REG_COEF
            if (model_->regs == 0) {
                return refused(command);
            }
            Bytes out{command};
            out.resize(1 + model_->regs * (28 + 21), 0);
            return out;
        }
        case 0x87:  // GET_CPU_STATE
            return Bytes{command, 0x00, 0x00, 0x00, 0x00};
        case 0x89: {  // NEW_GET_TIME
            Bytes out{command};
            Bytes fields = clock_fields();
            out.insert(out.end(), fields.begin(), fields.end());
            return out;
        }
        case 0x83:  // GET_TIME, the old answer without the command echo
            return clock_fields();
        default:
            break;
    }

    // Writes.
    if (!takes(command)) {
        return broadcast ? std::nullopt : std::optional<Bytes>(refused(command));
    }
    switch (command) {
        case 0x12: {  // SET_OUT [addr, 0x12, number - 1, value]
            if (request.size() < 4) {
                return refused(command);
            }
            const size_t index = model_->output_state_base + request[2];
            if (index >= states.size()) {
                return refused(command);
            }
            states[index] = request[3];
            break;
        }
        case 0x97: {  // calculated parameter [addr, 0x97, number - 1, float]
            if (request.size() < 7 || request[2] >= values.size()) {
                return refused(command);
            }
            std::memcpy(&values[request[2]], &request[3], 4);
            break;
        }
        case 0xC3: {  // logic flag [addr, 0xC3, index high, index low, flag]
            const size_t index = request.size() >= 5 ? (request[2] << 8 | request[3]) : SIZE_MAX;
            if (index >= logics.size()) {
                return refused(command);
            }
            logics[index] = request[4];
            break;
        }
        default:  // clock, acknowledgement, regulator: recorded only
            break;
    }
    writes.push_back(request);
    if (broadcast) {
        return std::nullopt;
    }
    return Bytes{command, kAck};
}

}  // namespace ostrel::sim
