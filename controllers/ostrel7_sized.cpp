/*
 * Copies the counted state and value answers of the 7-series into their buffers and publishes tags
 * from them. TakeStates and TakeValues record which cells an answer reached, and the Update
 * overloads publish only from those cells, so a poll takes its answer before it publishes. A tag
 * whose state cell, or analog value cell, was not reached publishes BadOutOfService.
 */
#include "controllers/ostrel7_sized.h"

#include <cstring>

#include "controllers/counted_answer.h"

namespace ostrel {

namespace {

opcua::DataValue out_of_service() {
    opcua::DataValue dv;
    dv.setStatus(opcua::status::BadOutOfService);
    return dv;
}

}  // namespace

std::optional<size_t> Ostrel7Sized::TakeStates(std::vector<uint8_t> const& a) {
    // A two-byte length and one-byte states put the data at byte 3; a length above states_.size()
    // is refused.
    std::optional<size_t> const n = CountedItems(a, CMD_GET_STATES, 2, 1, states_.size());
    if (!n)
        return std::nullopt;
    if (*n != 0)
        std::memcpy(states_.data(), a.data() + 3, *n);
    // Replaced, not raised: a 179-cell answer leaves cells 179 and up not carried, even where an
    // earlier answer filled them.
    states_carried_ = *n;
    return n;
}

bool Ostrel7Sized::TakeValues(std::vector<uint8_t> const& a, uint8_t command, size_t at,
                              size_t max) {
    std::optional<size_t> const n = CountedItems(a, command, 1, sizeof(float), max);
    if (!n || at + *n > values_.size())
        return false;
    if (at == 0)
        values_carried_.assign(values_.size(), false);
    if (*n != 0)
        std::memcpy(values_.data() + at, a.data() + 2, *n * sizeof(float));
    for (size_t i = at; i < at + *n; ++i)
        values_carried_[i] = true;
    return true;
}

void Ostrel7Sized::UpdateStates(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const i = GetTagIdx(tag);
        return StateCarried(i) ? opcua::DataValue::fromScalar(states_[i]) : out_of_service();
    });
}

void Ostrel7Sized::UpdateValues(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const i = GetTagIdx(tag);
        // A discrete input's value comes from its state byte, so only that cell has to be carried.
        bool const discrete = tag->type_ == Tag::Input && IsDsc(tag->number_);
        unsigned const s = discrete ? i : GetIdx(tag->type_, 0, tag->number_);
        if (!StateCarried(s) || (!discrete && !ValueCarried(i)))
            return out_of_service();
        opcua::DataValue dv = discrete ? StateToValue(s) : CheckValue(values_, i, s);
        dv.setStatus(StateToQuality(s));
        return dv;
    });
}

void Ostrel7Sized::UpdateAvgs(std::list<Tag*>& tags, opcua::StatusCode status) {
    PublishEach(tags, status, [this](Tag* tag) {
        unsigned const i = GetTagIdx(tag);
        unsigned const s = GetIdx(tag->type_, 0, tag->number_);
        if (!StateCarried(s) || i >= avgs_.size())
            return out_of_service();
        opcua::DataValue dv = CheckValue(avgs_, i, s);
        dv.setStatus(StateToQuality(s));
        return dv;
    });
}

}  // namespace ostrel
