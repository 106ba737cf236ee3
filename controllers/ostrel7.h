#pragma once

#include "model/device.h"

namespace ostrel {

// Modular controller: inputs in modules, 128 external channels, 24 calculated parameters and
// 135 outputs, each with a logic-exclusion flag.
class Ostrel7M : public Device {
public:
    Ostrel7M();
    void CreateTags() override;
    using Device::CreateTags;
    unsigned reserve_tags_count() const override { return 1200; }
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    using Device::GetIdx;
    bool IsDsc(unsigned number) const override;
};

class Ostrel7ML : public Device {
public:
    Ostrel7ML();
};

class Ostrel7LL : public Device {
public:
    Ostrel7LL();
};

// The 7.2 generation keeps the layouts of its 7 counterpart.
class Ostrel7_2M : public Ostrel7M {
public:
    Ostrel7_2M();
};

class Ostrel7_2ML : public Ostrel7ML {
public:
    Ostrel7_2ML();
};

class Ostrel7_2LL : public Ostrel7LL {
public:
    Ostrel7_2LL();
};

// A 7M layout with eight regulators.
class Ostrel7_2MW : public Ostrel7M {
public:
    Ostrel7_2MW();
};

}  // namespace ostrel
