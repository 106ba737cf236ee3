#pragma once

#include <memory>

#include "model/device.h"

namespace ostrel {

// 9-series: tag layouts over the shared pipeline. A point number that the model has no point
// for maps to no cell, so that such a tag is never published from another point's data.
class Ostrel9 : public Device {
public:
    Ostrel9();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override { return number >= 1 && number <= 48; }
};

// Discrete inputs only; outputs with three priority bytes each.
class Ostrel9N : public Device {
public:
    Ostrel9N();
    void add_tag(std::unique_ptr<Tag> tag) override;

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned) const override { return true; }
    opcua::StatusCode WriteOutput(Tag* tag, opcua::Variant const& value) override;
};

class Ostrel9WD : public Device {
public:
    Ostrel9WD();

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned) const override { return true; }
};

// Discrete inputs, three mixed SH modules (channels 1..8 analog, 9..16 discrete), external
// inputs; plain outputs and outputs with priorities.
class Ostrel9MN : public Device {
public:
    Ostrel9MN();
    void add_tag(std::unique_ptr<Tag> tag) override;

protected:
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override;
    opcua::StatusCode WriteOutput(Tag* tag, opcua::Variant const& value) override;
};

}  // namespace ostrel
