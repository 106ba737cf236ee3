#pragma once

#include "model/device.h"

namespace ostrel {

// Current/pulse/PWM unit: five analog inputs, three outputs and one regulator with its special
// algorithm. The regulator travels in the shared record layouts, but this unit has no CONF tag,
// keeps MODE as the controller numbers it and is written one field at a time.
class OstrelTavra : public Device {
public:
    using TavraReg = Reg;
    using TavraRegAlg = RegAlg;

    OstrelTavra();

    std::vector<TavraReg> const& tavra_regs() const { return tavra_regs_; }

    // The one regulator, in the fixed folder "REG"; it has no configuration row.
    static TagItems const TavraRegulatorTags;

protected:
    // Inputs 1..5 at state bytes and values 0..4, outputs 1..3 at state bytes 5..7.
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    // GET_REG_COEF into the one record pair; published when the answer holds both records.
    bool UpdateRegulators(std::list<Tag*>& tags) override;
    // With Good, the records' fields as they stand; a tag of a regulator the unit does not
    // have, or of no field, gets BadOutOfService. With any other status, that status on all.
    void UpdateRegulators(std::list<Tag*>& tags, opcua::StatusCode status) override;
    // 0xF0 with one field set in zeroed records and its bit in the mask.
    opcua::StatusCode WriteRegulator(Tag* tag, opcua::Variant const& value) override;

    std::vector<TavraReg> tavra_regs_;
    std::vector<TavraRegAlg> tavra_reg_algs_;
};

// One analog input, three outputs and the acknowledgement; no regulator.
class OstrelTavra_IP : public Device {
public:
    OstrelTavra_IP();

protected:
    // The input at state byte and value 0, outputs 1..3 at state bytes 1..3.
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
};

}  // namespace ostrel
