/*
 * Serves Read and Write of node attributes on the address space. A Read first asks hasAttribute
 * whether the node's class has the attribute, then readNodeAttribute fills a DataValue by
 * attribute id. A Value comes from the stored value or from a data source's read callback
 * (readValue). Every filled result then passes through finishRead, which cuts the index range and
 * sets or clears the timestamps. A Write runs checkValueWrite, then hands the value to the
 * source's write callback or stores it with fresh timestamps. Each callback runs inside
 * callGuarded, so anything a back end throws becomes a status code.
 */
#include "opcua/address_space_attributes.h"

#include <exception>

#include "opcua/accesslevel.h"
#include "opcua/exception.h"

namespace opcua {

namespace {

using A = AttributeId;

constexpr uint32_t id(A a) noexcept {
    return static_cast<uint32_t>(a);
}

// A BadStatus thrown by a callback becomes its own code and any other exception becomes
// BadInternalError, so no exception leaves this function.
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

// The DataValue is reset first, so a value or timestamp a source set before failing does not
// survive next to the Bad status.
void setBad(DataValue& out, StatusCode code) {
    out = DataValue();
    out.setStatus(code);
}

template <typename T>
void setScalar(DataValue& out, T v) {
    out.setValue(Variant::fromScalar(std::move(v)));
}

// A value source's read into `out` (empty); a Bad code it answers without setting a status
// becomes the value's status.
void readFromSource(const NodeId& nodeId, const ValueBackendDataSource& source, const ReadOptions& options,
                    DataValue& out) {
    // The range argument is null, so the source returns the whole value; a client's range is cut
    // later in finishRead.
    const StatusCode sc = callGuarded([&] { return source.read(nodeId, out, nullptr, options.sourceTimestamp); });
    // A source that set its own status keeps it. One that only returned Bad has whatever it partly
    // wrote replaced by that code alone.
    if (sc.isBad() && !out.hasStatus()) setBad(out, sc);
}

// Into `out`, which is empty: the hot path of a batch Read fills the response in place.
void readValue(const NodeBase& node, const ReadOptions& options, DataValue& out) {
    // A variable type's value is copied as it is, with no access-level check and no data source.
    if (node.nodeClass == NodeClass::VariableType) {
        out = static_cast<const VariableTypeNode&>(node).value;
        return;
    }
    const auto& var = static_cast<const VariableNode&>(node);
    // Without the CurrentRead bit the result is BadNotReadable with an empty value, which
    // cutToRange then leaves alone.
    if ((var.accessLevel & static_cast<uint8_t>(AccessLevel::CurrentRead)) == 0)
        return setBad(out, status::BadNotReadable);
    // A source gives the whole value; a range is cut from it afterwards.
    if (const ValueBackendDataSource* source = var.dataSource(); source && source->read)
        return readFromSource(var.nodeId, *source, options, out);
    // A variable with no source, or with a source whose read callback is empty, serves its stored
    // value.
    out = var.value;
}

// An index range applies to the value of any attribute (IEC 62541-4 clause 7.22); a value that
// is Bad already keeps its own status.
void cutToRange(DataValue& dv, const NumericRange& range) {
    // A Bad status with no value (BadNotReadable, a source's failure) is kept rather than replaced
    // by a range error; a Bad status that carries a value is still cut.
    if (dv.getStatus().isBad() && dv.getValue().isEmpty()) return;
    Variant part;
    // When applyRange fails (for example BadIndexRangeNoData for a range past the array's end),
    // the whole result becomes that code with no value.
    const StatusCode sc = applyRange(dv.getValue(), range, part);
    if (sc.isBad()) return setBad(dv, sc);
    dv.setValue(std::move(part));
}

// What every attribute's value goes through last: the range, then the timestamps asked for.
void finishRead(uint32_t attributeId, const ReadOptions& options, DataValue& dv) {
    // An empty range counts as no range.
    if (options.range && !options.range->empty()) cutToRange(dv, *options.range);
    // Source timestamps belong to values only (IEC 62541-4 clause 7.11).
    if (attributeId != id(A::Value) || !options.sourceTimestamp) dv.clearSourceTimestamp();
    // A caller that sets `now` gives every result of a batch the same server timestamp; the null
    // time means each result reads the clock itself.
    if (options.serverTimestamp)
        dv.setServerTimestamp(options.now.get() != 0 ? options.now : DateTime::now());
    else
        dv.clearServerTimestamp();
}

}  // namespace

// Decides before any cast which node subclass an attribute may be read from. For example, Value on
// an Object gives false, so the Read answers BadAttributeIdInvalid. Unknown ids and the
// Unspecified class have no attributes.
bool hasAttribute(NodeClass nodeClass, uint32_t attributeId) noexcept {
    switch (static_cast<A>(attributeId)) {
        case A::NodeId:
        case A::NodeClass:
        case A::BrowseName:
        case A::DisplayName:
        case A::Description:
        case A::WriteMask:
        case A::UserWriteMask:
            return nodeClass != NodeClass::Unspecified;
        case A::IsAbstract:
            return nodeClass == NodeClass::ObjectType || nodeClass == NodeClass::VariableType ||
                   nodeClass == NodeClass::ReferenceType || nodeClass == NodeClass::DataType;
        case A::Symmetric:
        case A::InverseName:
            return nodeClass == NodeClass::ReferenceType;
        case A::ContainsNoLoops:
            return nodeClass == NodeClass::View;
        case A::EventNotifier:
            return nodeClass == NodeClass::Object || nodeClass == NodeClass::View;
        case A::Value:
        case A::DataType:
        case A::ValueRank:
        case A::ArrayDimensions:
            return nodeClass == NodeClass::Variable || nodeClass == NodeClass::VariableType;
        case A::AccessLevel:
        case A::UserAccessLevel:
        case A::MinimumSamplingInterval:
        case A::Historizing:
        case A::AccessLevelEx:
            return nodeClass == NodeClass::Variable;
        case A::Executable:
        case A::UserExecutable:
            return nodeClass == NodeClass::Method;
        default:
            return false;
    }
}

// An unknown id gives BadNodeIdUnknown with no timestamps, because finishRead is not reached.
void readNodeAttribute(const AddressSpace& space, const NodeId& nodeId, uint32_t attributeId,
                       const ReadOptions& options, DataValue& out) {
    const NodeBase* node = space.find(nodeId);
    if (!node) return setBad(out, status::BadNodeIdUnknown);
    readNodeAttribute(space, *node, attributeId, options, out);
}

DataValue readNodeAttribute(const AddressSpace& space, const NodeId& nodeId, uint32_t attributeId,
                            const ReadOptions& options) {
    DataValue dv;
    readNodeAttribute(space, nodeId, attributeId, options, dv);
    return dv;
}

DataValue readNodeAttribute(const AddressSpace& space, const NodeBase& node, uint32_t attributeId,
                            const ReadOptions& options) {
    DataValue dv;
    readNodeAttribute(space, node, attributeId, options, dv);
    return dv;
}

void readNodeAttribute(const AddressSpace& /*space*/, const NodeBase& node, uint32_t attributeId,
                       const ReadOptions& options, DataValue& dv) {
    if (!hasAttribute(node.nodeClass, attributeId)) return setBad(dv, status::BadAttributeIdInvalid);

    // Picks the ValueAttributes base of a variable or a variable type. Only ArrayDimensions uses
    // it, and hasAttribute admits only those two classes for it.
    const auto valueAttributes = [&node]() -> const ValueAttributes& {
        if (node.nodeClass == NodeClass::Variable) return static_cast<const VariableNode&>(node);
        return static_cast<const VariableTypeNode&>(node);
    };
    switch (static_cast<A>(attributeId)) {
        case A::NodeId:
            setScalar(dv, node.nodeId.get());
            break;
        case A::NodeClass:
            setScalar(dv, static_cast<int32_t>(node.nodeClass));
            break;
        case A::BrowseName:
            setScalar(dv, node.browseName);
            break;
        case A::DisplayName:
            setScalar(dv, node.displayName);
            break;
        case A::Description:
            setScalar(dv, node.description);
            break;
        case A::WriteMask:
            setScalar(dv, node.writeMask);
            break;
        case A::UserWriteMask:
            setScalar(dv, node.userWriteMask);
            break;
        case A::IsAbstract:
            switch (node.nodeClass) {
                case NodeClass::ObjectType:
                    setScalar(dv, static_cast<const ObjectTypeNode&>(node).isAbstract);
                    break;
                case NodeClass::VariableType:
                    setScalar(dv, static_cast<const VariableTypeNode&>(node).isAbstract);
                    break;
                case NodeClass::ReferenceType:
                    setScalar(dv, static_cast<const ReferenceTypeNode&>(node).isAbstract);
                    break;
                // hasAttribute leaves only DataType for this branch.
                default:
                    setScalar(dv, static_cast<const DataTypeNode&>(node).isAbstract);
                    break;
            }
            break;
        case A::Symmetric:
            setScalar(dv, static_cast<const ReferenceTypeNode&>(node).symmetric);
            break;
        case A::InverseName:
            setScalar(dv, static_cast<const ReferenceTypeNode&>(node).inverseName);
            break;
        case A::ContainsNoLoops:
            setScalar(dv, static_cast<const ViewNode&>(node).containsNoLoops);
            break;
        case A::EventNotifier:
            setScalar(dv, node.nodeClass == NodeClass::View ? static_cast<const ViewNode&>(node).eventNotifier
                                                            : static_cast<const ObjectNode&>(node).eventNotifier);
            break;
        case A::Value:
            readValue(node, options, dv);
            break;
        case A::DataType:
            setScalar(dv, node.dataType);
            break;
        case A::ValueRank:
            setScalar(dv, node.valueRank);
            break;
        case A::ArrayDimensions:
            dv.setValue(Variant::fromArray(valueAttributes().arrayDimensions));
            break;
        case A::AccessLevel:
            // AccessLevel gives the byte, and AccessLevelEx gives the same bits as a UInt32. For
            // example, a level of 3 reads as 3 for both.
            setScalar(dv, node.accessLevel.get());
            break;
        case A::UserAccessLevel:
            setScalar(dv, node.userAccessLevel);
            break;
        case A::AccessLevelEx:
            setScalar(dv, static_cast<uint32_t>(node.accessLevel));
            break;
        case A::MinimumSamplingInterval:
            setScalar(dv, static_cast<const VariableNode&>(node).minimumSamplingInterval);
            break;
        case A::Historizing:
            setScalar(dv, static_cast<const VariableNode&>(node).historizing);
            break;
        case A::Executable:
            setScalar(dv, static_cast<const MethodNode&>(node).executable);
            break;
        case A::UserExecutable:
            setScalar(dv, static_cast<const MethodNode&>(node).userExecutable);
            break;
        default:
            return setBad(dv, status::BadAttributeIdInvalid);
    }
    // This is also reached after readValue stored a Bad status, so a BadNotReadable result still
    // gets a server timestamp when one is asked for.
    finishRead(attributeId, options, dv);
}

// This is the batch path, where the lookup has already found the source. Access is not checked
// here; the caller passes a readable variable.
void readSourceValue(const NodeId& nodeId, const ValueBackendDataSource& source, const ReadOptions& options,
                     DataValue& out) {
    readFromSource(nodeId, source, options, out);
    finishRead(id(A::Value), options, out);
}

// A rank of -1 requires a scalar and a rank of 1 or more requires an array. Other ranks put no
// shape check on the value. Any subtype of the declared type is accepted.
bool valueMatchesType(const AddressSpace& space, const Variant& value, const NodeId& dataType, int32_t valueRank) {
    if (value.isEmpty()) return false;
    if (valueRank == -1 && !value.isScalar()) return false;
    if (valueRank >= 1 && !value.isArray()) return false;
    const NodeId valueType = value.getDataType();
    // For example, a DateTime value for a UtcTime variable fails this test, because DateTime is
    // UtcTime's base and not its subtype. It is then accepted below, since builtinTypeOf(UtcTime)
    // is the DateTime built-in id.
    if (space.isSubtypeOf(valueType, dataType)) return true;
    // A subtype of a built-in type (UtcTime, Duration, enumerations) takes its base's encoding.
    const uint32_t builtin = space.builtinTypeOf(dataType);
    return builtin != 0 && valueType == NodeId(0, builtin);
}

// The checks run in order, and the first failure is returned. `variable` is set only on Good and
// is left untouched otherwise.
StatusCode checkValueWrite(AddressSpace& space, const NodeId& nodeId, uint32_t attributeId, const NumericRange* range,
                           const DataValue& value, VariableNode*& variable) {
    NodeBase* node = space.find(nodeId);
    if (!node) return status::BadNodeIdUnknown;
    if (!hasAttribute(node->nodeClass, attributeId)) return status::BadAttributeIdInvalid;
    // Only a Variable's Value is writable. A VariableType's Value, and every other attribute a
    // class has, gives BadNotWritable.
    if (attributeId != id(A::Value) || node->nodeClass != NodeClass::Variable) return status::BadNotWritable;
    auto& var = static_cast<VariableNode&>(*node);
    if ((var.accessLevel & static_cast<uint8_t>(AccessLevel::CurrentWrite)) == 0) return status::BadNotWritable;
    // Values are written whole: no variable here takes a part of one (IEC 62541-4 clause 5.10.4.2).
    if (range && !range->empty()) return status::BadWriteNotSupported;
    // A source takes the value alone and publishes the status its back end confirms: a status
    // the client gives cannot be written, so the write is refused whole rather than the value
    // sent without it (IEC 62541-4 clause 5.10.4.4, BadWriteNotSupported). A Good status and
    // timestamps, which clients send with every value, ask for nothing the value does not say.
    if (var.dataSource() && value.getStatus() != status::Good) return status::BadWriteNotSupported;
    // A DataValue carrying only a status or timestamps, with no value, is refused as
    // BadTypeMismatch.
    if (!value.hasValue() || !valueMatchesType(space, value.getValue(), var.dataType, var.valueRank))
        return status::BadTypeMismatch;
    variable = &var;
    return status::Good;
}

StatusCode writeNodeAttribute(AddressSpace& space, const NodeId& nodeId, uint32_t attributeId,
                              const NumericRange* range, const DataValue& value) {
    VariableNode* checked = nullptr;
    if (const StatusCode sc = checkValueWrite(space, nodeId, attributeId, range, value, checked); sc.isBad()) return sc;
    VariableNode& var = *checked;
    if (const ValueBackendDataSource* source = var.dataSource()) {
        // Only the synchronous write callback is called here. A source without one refuses the
        // write even though every check passed.
        if (!source->write) return status::BadNotWritable;
        return callGuarded([&] { return source->write(var.nodeId, value, nullptr); });
    }
    // The stored path keeps the whole DataValue, including the client's status. The client's
    // source timestamp is kept when present, and the server timestamp is always replaced by now.
    var.value = value;
    const DateTime now = DateTime::now();
    if (!var.value.hasSourceTimestamp()) var.value.setSourceTimestamp(now);
    var.value.setServerTimestamp(now);
    return status::Good;
}

}  // namespace opcua
