#pragma once

#include <vector>

#include "model/device.h"

namespace ostrel {

// 7.3-series: ten input modules (analog and discrete), twenty analog-output modules (kind 2),
// twenty discrete-output modules, 128 external channels, 72 accounting parameters, eight
// regulators. Each point has a position, the index of its state byte; the tag set is built
// with a status per position so that an imported configuration decides what is published.
class Ostrel7_3 : public Device {
public:
    Ostrel7_3();

    // Rebuilds the tag set from a "kconf" document of device "ostrel73"; false, with nothing
    // changed, for any other document. `import_ids` is not used by this model.
    bool ImportConfig(pugi::xml_document const& doc, bool import_ids) override;
    using Device::CreateTags;
    // Appends the whole tag set of the layout: point p with point_statuses[p] and regulator r with
    // regulator_statuses[r] (0 beyond a vector's end), accounting parameters 1..accounting_count
    // published.
    void CreateTags(std::vector<Tag::Status> const& point_statuses,
                    std::vector<Tag::Status> const& regulator_statuses, unsigned accounting_count);

    static constexpr size_t kPositions = 728;
    static constexpr size_t kRegulators = 8;
    static constexpr unsigned kAccounting = 72;

    static TagItems const O73InputTags, O73OutputTags, O73AnalogOutputTags, O73AvgTags,
        O73RegulatorTags, O73GeneralTags;

protected:
    unsigned reserve_tags_count() const override { return 1200; }
    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const override;
    bool IsDsc(unsigned number) const override { return number >= 81 && number <= 280; }
    // The states and the values, each in five requests [address, command, part].
    bool UpdateStates(std::list<Tag*>& tags) override;
    bool UpdateValues(std::list<Tag*>& tags) override;
    using Device::UpdateStates;
    using Device::UpdateValues;

private:
    // One part of a split read: the count the answer must announce and where its data go.
    struct Part {
        uint8_t count;
        size_t offset;
    };
    // Reads the parts in order into `buffer` (items of `item_size` bytes); false at the first
    // part that fails or is refused.
    bool ReadParts(uint8_t command, std::vector<Part> const& parts, size_t item_size,
                   uint8_t* buffer, size_t buffer_items);
};

}  // namespace ostrel
