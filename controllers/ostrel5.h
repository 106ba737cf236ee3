#pragma once

#include "model/device.h"

namespace ostrel {

// 5-series: inputs with analog, discrete (17..30) and external points, calculated parameters and
// outputs. The buffers hold the controller's blocks as they come; GetIdx finds a point's cell.
class Ostrel5ML : public Device {
public:
    Ostrel5ML();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override { return number >= 17 && number <= 30; }
};

// With a cascade regulator: regulator 1 is the main loop and the shared parameters, regulator 2
// the outer loop.
class Ostrel5L : public Device {
public:
    Ostrel5L();

    static TagItems const O5LRegulatorTags;
    static TagItems const O5LRegulatorTags2;

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override { return number >= 17 && number <= 30; }
    // The main loop's record is followed by its algorithm record, the outer loop's is not.
    bool HasAlgRecord(size_t i) const override { return i % 2 == 0; }
};

class Ostrel5TL : public Device {
public:
    Ostrel5TL();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override { return number >= 17 && number <= 30; }
};

}  // namespace ostrel
