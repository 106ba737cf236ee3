#pragma once

#include <list>

#include "model/device.h"

// The protected members that tests look at, on a controller of any model: peer(d).GetIdx(...).
// A class derived from Device may form pointers to them, and a call through one dispatches to
// the model's own override as any call does.
class DevicePeer {
public:
    using Device = ostrel::Device;
    using Tag = ostrel::Tag;
    using Tags = std::list<Tag*>;

    explicit DevicePeer(Device& d) : d_(d) {}

    unsigned GetIdx(Tag::Type type, int variable, unsigned number) const {
        return (d_.*Access::kGetIdx)(type, variable, number);
    }
    bool IsDsc(unsigned number) const { return (d_.*Access::kIsDsc)(number); }
    bool HasPoint(Tag const& tag) const { return (d_.*Access::kHasPoint)(tag); }
    bool WritesPoint(Tag const& tag) const { return (d_.*Access::kWritesPoint)(tag); }
    unsigned FailedCyclesLimit() const { return (d_.*Access::kFailedCyclesLimit)(); }
    void set_route(ostrel::DeviceRoute::State route) const { (d_.*Access::kSetRoute)(route); }
    bool CheckType(ostrel::Transmitter* tx, uint8_t address) const {
        return (d_.*Access::kCheckType)(tx, address);
    }
    bool UpdateStates(Tags& tags) const { return (d_.*Access::kUpdateStates)(tags); }
    bool UpdateValues(Tags& tags) const { return (d_.*Access::kUpdateValues)(tags); }
    bool UpdateAvgs(Tags& tags) const { return (d_.*Access::kUpdateAvgs)(tags); }
    bool UpdateLogics(Tags& tags) const { return (d_.*Access::kUpdateLogics)(tags); }
    bool UpdateRegulators(Tags& tags) const { return (d_.*Access::kUpdateRegulators)(tags); }
    bool UpdateGenerals(Tags& tags) const { return (d_.*Access::kUpdateGenerals)(tags); }
    opcua::StatusCode WriteRegulator(Tag* tag, opcua::Variant const& value) const {
        return (d_.*Access::kWriteRegulator)(tag, value);
    }
    void Read(Tag* tag) const { (d_.*Access::kRead)(tag); }
    unsigned reserve_tags_count() const { return (d_.*Access::kReserveTagsCount)(); }

private:
    using Query = bool (Device::*)(Tags&);
    struct Access : Device {
        static constexpr auto kGetIdx =
            static_cast<unsigned (Device::*)(Tag::Type, int, unsigned) const>(&Access::GetIdx);
        static constexpr auto kIsDsc = &Access::IsDsc;
        static constexpr auto kHasPoint = &Access::HasPoint;
        static constexpr auto kWritesPoint = &Access::WritesPoint;
        static constexpr auto kFailedCyclesLimit = &Access::FailedCyclesLimit;
        static constexpr auto kSetRoute = &Access::set_route;
        static constexpr auto kCheckType = &Access::CheckType;
        static constexpr Query kUpdateStates = &Access::UpdateStates;
        static constexpr Query kUpdateValues = &Access::UpdateValues;
        static constexpr Query kUpdateAvgs = &Access::UpdateAvgs;
        static constexpr Query kUpdateLogics = &Access::UpdateLogics;
        static constexpr Query kUpdateRegulators = &Access::UpdateRegulators;
        static constexpr Query kUpdateGenerals = &Access::UpdateGenerals;
        static constexpr auto kWriteRegulator = &Access::WriteRegulator;
        static constexpr auto kRead = &Access::Read;
        static constexpr auto kReserveTagsCount = &Access::reserve_tags_count;
    };
    Device& d_;
};

inline DevicePeer peer(ostrel::Device& d) {
    return DevicePeer(d);
}
