#pragma once

#include "controllers/ostrel7ll.h"
#include "controllers/ostrel7ml.h"
#include "model/device.h"

namespace ostrel {

// Modular controller: inputs in modules, 128 external channels, 24 calculated parameters and
// 135 outputs, each with a logic-exclusion flag.
class Ostrel7M : public Device {
public:
    Ostrel7M();

protected:
    unsigned reserve_tags_count() const override { return 1200; }
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override;
    // States and values come in three parts each, every part of a fixed length.
    bool UpdateStates(std::list<Tag*>& tags) override;
    bool UpdateValues(std::list<Tag*>& tags) override;
    using Device::UpdateStates;
    using Device::UpdateValues;

    // The layout; `regulators` adds the eight regulators of the 7.2MW and drops the LOGIC tags
    // of the discrete channels of modules 11..15, which that model lacks.
    TagLayout ModuleLayout(bool regulators) const;
};

// The 7.2 generation keeps the layouts of its 7 counterpart.
class Ostrel7_2M : public Ostrel7M {
public:
    Ostrel7_2M();
};

// A 7M layout with eight regulators.
class Ostrel7_2MW : public Ostrel7M {
public:
    Ostrel7_2MW();

protected:
    // Eight regulators, only the odd-numbered followed by an algorithm record.
    bool HasAlgRecord(size_t i) const override { return i % 2 == 0; }
};

}  // namespace ostrel
