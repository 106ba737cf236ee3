#include "opcua/address_space_attributes.h"

#include <exception>

#include "opcua/accesslevel.h"
#include "opcua/exception.h"

namespace opcua {

namespace {

using A = AttributeId;

constexpr uint32_t id(A a) noexcept { return static_cast<uint32_t>(a); }

template <typename T>
DataValue valueOf(T v) {
    return DataValue(Variant::fromScalar(std::move(v)));
}

DataValue badValue(StatusCode code) {
    DataValue dv;
    dv.setStatus(code);
    return dv;
}

template <typename Call>
StatusCode callGuarded(const Call& call) {
    try {
        return call();
    } catch (const BadStatus& e) {
        return e.code();
    } catch (...) {
        return status::BadInternalError;
    }
}

DataValue readValue(const NodeBase& node, const ReadOptions& options) {
    if (node.nodeClass == NodeClass::VariableType) {
        if (options.range && !options.range->empty()) return badValue(status::BadIndexRangeNoData);
        return static_cast<const VariableTypeNode&>(node).value;
    }
    const auto& var = static_cast<const VariableNode&>(node);
    if ((var.accessLevel & static_cast<uint8_t>(AccessLevel::CurrentRead)) == 0)
        return badValue(status::BadNotReadable);
    if (var.dataSource && var.dataSource->read) {
        DataValue out;
        const StatusCode sc = callGuarded(
            [&] { return var.dataSource->read(var.nodeId, out, options.range, options.sourceTimestamp); });
        if (sc.isBad() && !out.hasStatus()) {
            out = DataValue();
            out.setStatus(sc);
        }
        return out;
    }
    if (options.range && !options.range->empty()) return badValue(status::BadIndexRangeNoData);
    return var.value;
}

}  // namespace

bool hasAttribute(NodeClass nodeClass, uint32_t attributeId) noexcept {
    switch (static_cast<A>(attributeId)) {
        case A::NodeId:
        case A::NodeClass:
        case A::BrowseName:
        case A::DisplayName:
        case A::Description:
        case A::WriteMask:
        case A::UserWriteMask: return nodeClass != NodeClass::Unspecified;
        case A::IsAbstract:
            return nodeClass == NodeClass::ObjectType || nodeClass == NodeClass::VariableType ||
                   nodeClass == NodeClass::ReferenceType || nodeClass == NodeClass::DataType;
        case A::Symmetric:
        case A::InverseName: return nodeClass == NodeClass::ReferenceType;
        case A::ContainsNoLoops: return nodeClass == NodeClass::View;
        case A::EventNotifier: return nodeClass == NodeClass::Object || nodeClass == NodeClass::View;
        case A::Value:
        case A::DataType:
        case A::ValueRank:
        case A::ArrayDimensions: return nodeClass == NodeClass::Variable || nodeClass == NodeClass::VariableType;
        case A::AccessLevel:
        case A::UserAccessLevel:
        case A::MinimumSamplingInterval:
        case A::Historizing:
        case A::AccessLevelEx: return nodeClass == NodeClass::Variable;
        case A::Executable:
        case A::UserExecutable: return nodeClass == NodeClass::Method;
        default: return false;
    }
}

DataValue readNodeAttribute(const AddressSpace& space, const NodeId& nodeId, uint32_t attributeId,
                            const ReadOptions& options) {
    const NodeBase* node = space.find(nodeId);
    if (!node) return badValue(status::BadNodeIdUnknown);
    return readNodeAttribute(space, *node, attributeId, options);
}

DataValue readNodeAttribute(const AddressSpace& /*space*/, const NodeBase& node, uint32_t attributeId,
                            const ReadOptions& options) {
    if (!hasAttribute(node.nodeClass, attributeId)) return badValue(status::BadAttributeIdInvalid);
    if (attributeId != id(A::Value) && options.range && !options.range->empty())
        return badValue(status::BadIndexRangeNoData);

    DataValue dv;
    const auto valueAttributes = [&node]() -> const ValueAttributes& {
        if (node.nodeClass == NodeClass::Variable) return static_cast<const VariableNode&>(node);
        return static_cast<const VariableTypeNode&>(node);
    };
    switch (static_cast<A>(attributeId)) {
        case A::NodeId: dv = valueOf(node.nodeId); break;
        case A::NodeClass: dv = valueOf(static_cast<int32_t>(node.nodeClass)); break;
        case A::BrowseName: dv = valueOf(node.browseName); break;
        case A::DisplayName: dv = valueOf(node.displayName); break;
        case A::Description: dv = valueOf(node.description); break;
        case A::WriteMask: dv = valueOf(node.writeMask); break;
        case A::UserWriteMask: dv = valueOf(node.userWriteMask); break;
        case A::IsAbstract:
            switch (node.nodeClass) {
                case NodeClass::ObjectType: dv = valueOf(static_cast<const ObjectTypeNode&>(node).isAbstract); break;
                case NodeClass::VariableType:
                    dv = valueOf(static_cast<const VariableTypeNode&>(node).isAbstract);
                    break;
                case NodeClass::ReferenceType:
                    dv = valueOf(static_cast<const ReferenceTypeNode&>(node).isAbstract);
                    break;
                default: dv = valueOf(static_cast<const DataTypeNode&>(node).isAbstract); break;
            }
            break;
        case A::Symmetric: dv = valueOf(static_cast<const ReferenceTypeNode&>(node).symmetric); break;
        case A::InverseName: dv = valueOf(static_cast<const ReferenceTypeNode&>(node).inverseName); break;
        case A::ContainsNoLoops: dv = valueOf(static_cast<const ViewNode&>(node).containsNoLoops); break;
        case A::EventNotifier:
            dv = valueOf(node.nodeClass == NodeClass::View ? static_cast<const ViewNode&>(node).eventNotifier
                                                           : static_cast<const ObjectNode&>(node).eventNotifier);
            break;
        case A::Value: dv = readValue(node, options); break;
        case A::DataType: dv = valueOf(valueAttributes().dataType); break;
        case A::ValueRank: dv = valueOf(valueAttributes().valueRank); break;
        case A::ArrayDimensions: dv = DataValue(Variant::fromArray(valueAttributes().arrayDimensions)); break;
        case A::AccessLevel: dv = valueOf(static_cast<const VariableNode&>(node).accessLevel); break;
        case A::UserAccessLevel: dv = valueOf(static_cast<const VariableNode&>(node).userAccessLevel); break;
        case A::AccessLevelEx:
            dv = valueOf(static_cast<uint32_t>(static_cast<const VariableNode&>(node).accessLevel));
            break;
        case A::MinimumSamplingInterval:
            dv = valueOf(static_cast<const VariableNode&>(node).minimumSamplingInterval);
            break;
        case A::Historizing: dv = valueOf(static_cast<const VariableNode&>(node).historizing); break;
        case A::Executable: dv = valueOf(static_cast<const MethodNode&>(node).executable); break;
        case A::UserExecutable: dv = valueOf(static_cast<const MethodNode&>(node).userExecutable); break;
        default: return badValue(status::BadAttributeIdInvalid);
    }

    // Source timestamps belong to values only (IEC 62541-4 clause 7.11).
    if (attributeId != id(A::Value) || !options.sourceTimestamp) dv.clearSourceTimestamp();
    if (options.serverTimestamp)
        dv.setServerTimestamp(options.now.get() != 0 ? options.now : DateTime::now());
    else
        dv.clearServerTimestamp();
    return dv;
}

bool valueMatchesType(const AddressSpace& space, const Variant& value, const NodeId& dataType, int32_t valueRank) {
    if (value.isEmpty()) return false;
    if (valueRank == -1 && !value.isScalar()) return false;
    if (valueRank >= 1 && !value.isArray()) return false;
    const NodeId valueType = value.getDataType();
    if (space.isSubtypeOf(valueType, dataType)) return true;
    // A subtype of a built-in type (UtcTime, Duration, enumerations) takes its base's encoding.
    const uint32_t builtin = space.builtinTypeOf(dataType);
    return builtin != 0 && valueType == NodeId(0, builtin);
}

StatusCode writeNodeAttribute(AddressSpace& space, const NodeId& nodeId, uint32_t attributeId,
                              const NumericRange* range, const DataValue& value) {
    NodeBase* node = space.find(nodeId);
    if (!node) return status::BadNodeIdUnknown;
    if (!hasAttribute(node->nodeClass, attributeId)) return status::BadAttributeIdInvalid;
    if (attributeId != id(A::Value) || node->nodeClass != NodeClass::Variable) return status::BadNotWritable;
    auto& var = static_cast<VariableNode&>(*node);
    if ((var.accessLevel & static_cast<uint8_t>(AccessLevel::CurrentWrite)) == 0) return status::BadNotWritable;
    if (!value.hasValue() || !valueMatchesType(space, value.getValue(), var.dataType, var.valueRank))
        return status::BadTypeMismatch;
    if (var.dataSource) {
        if (!var.dataSource->write) return status::BadNotWritable;
        return callGuarded([&] { return var.dataSource->write(var.nodeId, value, range); });
    }
    if (range && !range->empty()) return status::BadWriteNotSupported;
    var.value = value;
    const DateTime now = DateTime::now();
    if (!var.value.hasSourceTimestamp()) var.value.setSourceTimestamp(now);
    var.value.setServerTimestamp(now);
    return status::Good;
}

}  // namespace opcua
