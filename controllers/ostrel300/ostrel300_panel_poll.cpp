// The operator panel's poll cycle after its channel groups and its output writes: group bitmap,
// accounting values and general data.

#include <cstring>

#include "controllers/ostrel300/ostrel300_panel.h"
#include "model/numeric_variant.h"

namespace ostrel {

namespace {

constexpr unsigned kBitmapBytes = 20;

}  // namespace

void Ostrel300Panel::PollRest() {
    if (!avg_tags_.empty())
        PollStep(
            true, [this] { return UpdateAvgs(avg_tags_); },
            [this](opcua::StatusCode s) { UpdateAvgs(avg_tags_, s); });
    PollStep(
        true, [this] { return UpdateGenerals(general_tags_); },
        [this](opcua::StatusCode s) { UpdateGenerals(general_tags_, s); });
}

void Ostrel300Panel::PublishRest(opcua::StatusCode status) {
    UpdateAvgs(avg_tags_, status);
    UpdateGenerals(general_tags_, status);
}

bool Ostrel300Panel::UpdateGroupsStates(opcua::StatusCode& status) {
    std::vector<uint8_t> a = Request(CMD_GET_STATES);
    if (!Exchange(InternalTransmitter(), a) || a.empty() || a[0] != CMD_GET_STATES)
        return false;
    if (a.size() > kBitmapBytes) {
        for (size_t i = 0; i < kBitmapBytes; ++i)
            groups_enabled_[i].store(a[1 + i]);
        status = opcua::status::Good;
    } else if (a.size() == 2 && a[1] == '?') {
        status = opcua::status::BadNotSupported;
    } else {
        return false;
    }
    error_count_ = 0;
    return true;
}

void Ostrel300Panel::Read(Tag* tag) {
    if (!tag || error_count_ != 0 || skip_count_ != 0 || ReadChannel(tag))
        return;
    if (tag->type_ == Tag::General) {
        std::list<Tag*> one{tag};
        if (!UpdateGenerals(one))
            UpdateGenerals(one, opcua::status::BadCommunicationError);
    }
}

opcua::StatusCode Ostrel300Panel::Write(Tag* tag, opcua::Variant const& value) {
    // Only an output's value is written, its status is read only; a tag that names no point is
    // refused by the shared dispatch.
    if (tag && tag->type_ == Tag::Output && tag->variable_ != 1 && WritesPoint(*tag))
        return opcua::status::Bad;
    return Device::Write(tag, value);
}

opcua::StatusCode Ostrel300Panel::WriteOutput(Tag* tag, opcua::Variant const& value) {
    // Any numeric scalar the tag's type can hold is taken, as the other models' writes do; the
    // point is addressed by group and channel, as one byte could not name outputs past 256.
    std::optional<float> const f = written_float(*tag, value);
    std::optional<std::vector<uint8_t>> request = f ? OutputRequest(tag, *f) : std::nullopt;
    if (!request)
        return opcua::status::Bad;
    return SendWrite(std::move(*request));
}

}  // namespace ostrel
