#pragma once

#include <list>
#include <optional>
#include <vector>

#include "model/device.h"

namespace ostrel {

// A 7-series controller whose state and value answers say how much they carry. A shorter answer
// updates only the cells it carries; a point whose cell the last answer did not carry publishes
// BadOutOfService, never what an older answer left there.
class Ostrel7Sized : public Device {
protected:
    using Device::UpdateAvgs;
    using Device::UpdateStates;
    using Device::UpdateValues;
    void UpdateStates(std::list<Tag*>& tags, opcua::StatusCode status) override;
    void UpdateValues(std::list<Tag*>& tags, opcua::StatusCode status) override;
    void UpdateAvgs(std::list<Tag*>& tags, opcua::StatusCode status) override;

    // Takes a states answer [0x84, length high, length low, length bytes] of at most the whole
    // buffer; nothing when it is refused, else its length.
    std::optional<size_t> TakeStates(std::vector<uint8_t> const& answer);
    // Takes a values answer [command, count, count floats] of at most `max` floats into the
    // values from cell `at`. A first part (`at` 0) forgets what earlier answers carried.
    bool TakeValues(std::vector<uint8_t> const& answer, uint8_t command, size_t at, size_t max);
    bool StateCarried(unsigned cell) const { return cell < states_carried_; }
    bool ValueCarried(unsigned cell) const {
        return cell < values_carried_.size() && values_carried_[cell];
    }

private:
    size_t states_carried_ = 0;
    std::vector<bool> values_carried_;
};

}  // namespace ostrel
