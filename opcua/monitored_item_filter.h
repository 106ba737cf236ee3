#pragma once
// The data change filter of a monitored item (IEC 62541-4 clause 7.22.2): which changes of the
// sampled value are reported. Each item applies its own to the sample it shares with others.

#include <cstdint>
#include <optional>

#include "opcua/datavalue.h"
#include "opcua/enums.h"
#include "opcua/extensionobject.h"

namespace opcua {
class AddressSpace;
struct NodeBase;
}  // namespace opcua

namespace opcua::detail {

/// Deadband types of a DataChangeFilter.
enum class DeadbandType : uint32_t { None = 0, Absolute = 1, Percent = 2 };

struct DataChangeCriteria {
    /// A bare trigger is a filter without a deadband.
    DataChangeCriteria(DataChangeTrigger t = DataChangeTrigger::StatusValue,
                       std::optional<double> deadband = std::nullopt) noexcept
        : trigger(t), absoluteDeadband(deadband) {}

    DataChangeTrigger trigger;
    /// A value change is reported only when some element moved by more than this.
    std::optional<double> absoluteDeadband;
};

/// The criteria of a monitoring filter on an attribute of a node, or why it is refused: an
/// absolute deadband needs a numeric data type (BadFilterNotAllowed) and a value of zero or more
/// (BadDeadbandFilterInvalid); a percent deadband needs an EURange, which no variable here has
/// (BadMonitoredItemFilterUnsupported), as does any filter other than a DataChangeFilter.
StatusCode acceptDataChangeFilter(const AddressSpace& space, const NodeBase& node, uint32_t attributeId,
                                  const ExtensionObject& filter, DataChangeCriteria& out);

/// Whether `current` is reported after `last`, the value queued last. A changed status always
/// is; with a deadband, StatusValueTimestamp acts as StatusValue.
bool dataChanged(const DataChangeCriteria& criteria, const DataValue& last, const DataValue& current);

/// Equal values, where a NaN equals a NaN: a value that stays NaN is one notification, not one
/// a sample.
bool sameValue(const Variant& a, const Variant& b);

}  // namespace opcua::detail
