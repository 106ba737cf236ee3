#pragma once

#include <list>

#include "controllers/ostrel300/ostrel300_core.h"

namespace ostrel {

// Operator panel of the 300 series: the 1680 channel points of the controller, read group by
// group, 72 accounting values and two general tags.
class Ostrel300Panel : public Ostrel300Core {
public:
    static constexpr unsigned kAccounting = 72;

    Ostrel300Panel();

    bool NamesPoint(Tag const& tag) const override;
    opcua::StatusCode Write(Tag* tag, opcua::Variant const& value) override;

    // Group-state query: false when the exchange failed or the answer was refused; `status` is
    // BadNotSupported when the panel has no group bitmap ([0x84, '?']), else Good.
    bool UpdateGroupsStates(opcua::StatusCode& status) override;

    static TagItems const O300PanelInputTags, O300PanelOutputTags, O300PanelGeneralTags,
        O300PanelAvgTags;

protected:
    unsigned reserve_tags_count() const override { return 3434; }
    void Read(Tag* tag) override;
    // An output value by group and channel: 0x12 with 0 or 1 for a discrete output, 0x14 with
    // the float for an analog one. Good only when the panel acknowledged.
    opcua::StatusCode WriteOutput(Tag* tag, opcua::Variant const& value) override;

    // Accounting values and general data.
    void PollRest() override;
    void PublishRest(opcua::StatusCode status) override;
};

}  // namespace ostrel
