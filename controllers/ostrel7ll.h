#pragma once

#include "controllers/ostrel7_sized.h"

namespace ostrel {

// The regulating 7-series controller: analog and discrete input modules, 24 calculated
// parameters, eight regulators (the odd-numbered with a special algorithm) and 34 outputs.
class Ostrel7LL : public Ostrel7Sized {
public:
    Ostrel7LL();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override;
    bool UpdateStates(std::list<Tag*>& tags) override;
    bool UpdateValues(std::list<Tag*>& tags) override;
    // Only the odd-numbered regulators are followed by an algorithm record.
    bool HasAlgRecord(size_t i) const override { return i % 2 == 0; }
    using Ostrel7Sized::UpdateStates;
    using Ostrel7Sized::UpdateValues;
};

class Ostrel7_2LL : public Ostrel7LL {
public:
    Ostrel7_2LL();
};

}  // namespace ostrel
