#include "opcua/monitored_item_filter.h"

#include <cmath>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/attributeid.h"
#include "opcua/structures.h"
#include "opcua/ua/datatypeid.h"

namespace opcua::detail {

namespace {

bool isNumeric(const TypeDescriptor* type) noexcept {
    return type && type->kind == TypeKind::Builtin && type->builtin >= BuiltinType::SByte &&
           type->builtin <= BuiltinType::Double;
}

bool isFloating(const TypeDescriptor* type) noexcept {
    return type && type->kind == TypeKind::Builtin &&
           (type->builtin == BuiltinType::Float || type->builtin == BuiltinType::Double);
}

// The elements of a scalar or array of T, for comparing element by element.
template <typename T>
struct Elements {
    explicit Elements(const Variant& v) noexcept
        : data(v.isArray() ? static_cast<const std::vector<T>*>(v.data())->data() : static_cast<const T*>(v.data())),
          size(v.isArray() ? v.getArrayLength() : 1) {}
    const T* data;
    std::size_t size;
};

// Differences in long double: exact for every 32-bit integer and near enough for 64-bit ones.
template <typename T>
bool movedBeyond(const Variant& a, const Variant& b, double deadband) {
    const Elements<T> x(a), y(b);
    for (std::size_t i = 0; i < x.size; ++i) {
        const auto p = static_cast<long double>(x.data[i]);
        const auto q = static_cast<long double>(y.data[i]);
        if (std::isnan(p) || std::isnan(q)) {
            if (std::isnan(p) != std::isnan(q)) return true;
            continue;
        }
        if (p == q) continue;  // infinities too
        if (std::fabs(p - q) > deadband) return true;
    }
    return false;
}

template <typename T>
bool sameFloating(const Variant& a, const Variant& b) {
    const Elements<T> x(a), y(b);
    for (std::size_t i = 0; i < x.size; ++i)
        if (!(x.data[i] == y.data[i] || (std::isnan(x.data[i]) && std::isnan(y.data[i])))) return false;
    return true;
}

bool sameShape(const Variant& a, const Variant& b) {
    return a.getType() == b.getType() && a.isArray() == b.isArray() && a.getArrayLength() == b.getArrayLength() &&
           a.getArrayDimensions() == b.getArrayDimensions();
}

bool exceedsDeadband(const Variant& a, const Variant& b, double deadband) {
    // Another type, size or shape is a change whatever the deadband; so is any change of a value
    // that is not a number.
    if (!sameShape(a, b)) return true;
    if (!isNumeric(a.getType())) return !sameValue(a, b);
    switch (a.getType()->builtin) {
        case BuiltinType::SByte:
            return movedBeyond<int8_t>(a, b, deadband);
        case BuiltinType::Byte:
            return movedBeyond<uint8_t>(a, b, deadband);
        case BuiltinType::Int16:
            return movedBeyond<int16_t>(a, b, deadband);
        case BuiltinType::UInt16:
            return movedBeyond<uint16_t>(a, b, deadband);
        case BuiltinType::Int32:
            return movedBeyond<int32_t>(a, b, deadband);
        case BuiltinType::UInt32:
            return movedBeyond<uint32_t>(a, b, deadband);
        case BuiltinType::Int64:
            return movedBeyond<int64_t>(a, b, deadband);
        case BuiltinType::UInt64:
            return movedBeyond<uint64_t>(a, b, deadband);
        case BuiltinType::Float:
            return movedBeyond<float>(a, b, deadband);
        default:
            return movedBeyond<double>(a, b, deadband);
    }
}

}  // namespace

bool sameValue(const Variant& a, const Variant& b) {
    if (!isFloating(a.getType()) || !sameShape(a, b)) return a == b;
    return a.getType()->builtin == BuiltinType::Float ? sameFloating<float>(a, b) : sameFloating<double>(a, b);
}

StatusCode acceptDataChangeFilter(const AddressSpace& space, const NodeBase& node, uint32_t attributeId,
                                  const ExtensionObject& filter, DataChangeCriteria& out) {
    out = DataChangeCriteria();
    if (filter.isEmpty()) return status::Good;
    const auto* f = filter.getDecodedData<DataChangeFilter>();
    if (!f) return status::BadMonitoredItemFilterUnsupported;  // event and aggregate filters
    if (attributeId != static_cast<uint32_t>(AttributeId::Value)) return status::BadFilterNotAllowed;
    if (f->trigger != DataChangeTrigger::Status && f->trigger != DataChangeTrigger::StatusValue &&
        f->trigger != DataChangeTrigger::StatusValueTimestamp)
        return status::BadMonitoredItemFilterInvalid;
    out.trigger = f->trigger;
    switch (static_cast<DeadbandType>(f->deadbandType)) {
        case DeadbandType::None:
            return status::Good;
        case DeadbandType::Absolute: {
            if (!std::isfinite(f->deadbandValue) || f->deadbandValue < 0) return status::BadDeadbandFilterInvalid;
            // Only variables and variable types have a Value to get here.
            if (!space.isSubtypeOf(node.dataType, NodeId(ua::DataTypeId::Number))) return status::BadFilterNotAllowed;
            out.absoluteDeadband = f->deadbandValue;
            return status::Good;
        }
        case DeadbandType::Percent:
            // A percent of the EURange (IEC 62541-8 clause 6.2): our variables have none.
            return status::BadMonitoredItemFilterUnsupported;
        default:
            return status::BadDeadbandFilterInvalid;
    }
}

bool dataChanged(const DataChangeCriteria& criteria, const DataValue& last, const DataValue& current) {
    if (current.getStatus() != last.getStatus()) return true;
    if (criteria.trigger == DataChangeTrigger::Status) return false;
    if (current.hasValue() != last.hasValue()) return true;
    if (criteria.absoluteDeadband)
        return exceedsDeadband(last.getValue(), current.getValue(), *criteria.absoluteDeadband);
    if (!sameValue(current.getValue(), last.getValue())) return true;
    return criteria.trigger == DataChangeTrigger::StatusValueTimestamp &&
           current.getSourceTimestamp() != last.getSourceTimestamp();
}

}  // namespace opcua::detail
