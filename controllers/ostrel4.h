#pragma once

#include "model/device.h"

namespace ostrel {

// 4-series: 4 inputs (numbered 2..5), 3 calculated parameters, 1 regulator, 9 outputs.
class Ostrel4L : public Device {
public:
    Ostrel4L();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
};

// 36 inputs, 6 calculated parameters, 19 outputs, no regulators.
class Ostrel4TL : public Device {
public:
    Ostrel4TL();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
};

// As Ostrel4TL, with the last eight outputs named L1..L8.
class Ostrel4TLN : public Ostrel4TL {
public:
    Ostrel4TLN();
};

// 24 inputs, 6 calculated parameters, 4 regulators (two with a special algorithm), 19 outputs.
class Ostrel4LL : public Device {
public:
    Ostrel4LL();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    // Only the first two regulators are followed by an algorithm record in the answer.
    bool HasAlgRecord(size_t i) const override { return i < regs_.size() / 2; }
};

// As Ostrel4LL, with the last eight outputs named L1..L8.
class Ostrel4WLN : public Ostrel4LL {
public:
    Ostrel4WLN();
};

}  // namespace ostrel
