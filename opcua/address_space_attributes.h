#pragma once
// Reading and writing node attributes (IEC 62541-4 clauses 5.10.2 and 5.10.4) on the node store.

#include <cstdint>

#include "opcua/address_space.h"
#include "opcua/datavalue.h"
#include "opcua/numericrange.h"

namespace opcua {

struct ReadOptions {
    bool sourceTimestamp = true;
    bool serverTimestamp = true;
    const NumericRange* range = nullptr;
    DateTime now;  ///< server timestamp to give; the null time means the current time
};

/// True when the node class has the attribute.
bool hasAttribute(NodeClass nodeClass, uint32_t attributeId) noexcept;

/// The attribute's value, or a data value holding only a bad status. A Value served by a data
/// source calls its read callback on the calling thread. With a range, the part of the value it
/// selects (see applyRange), or BadIndexRangeNoData.
DataValue readNodeAttribute(const AddressSpace& space, const NodeBase& node, uint32_t attributeId,
                            const ReadOptions& options);
DataValue readNodeAttribute(const AddressSpace& space, const NodeId& id, uint32_t attributeId,
                            const ReadOptions& options);
/// The same into `out`, which must be empty (a default DataValue).
void readNodeAttribute(const AddressSpace& space, const NodeBase& node, uint32_t attributeId,
                       const ReadOptions& options, DataValue& out);
void readNodeAttribute(const AddressSpace& space, const NodeId& id, uint32_t attributeId, const ReadOptions& options,
                       DataValue& out);
/// The Value of the readable variable `nodeId` whose source is `source` (what a batch lookup
/// found, NodeStore::Found) into `out`, which must be empty: what readNodeAttribute gives,
/// without reading the node. `nodeId` may be the id a request asked for, its text borrowed.
void readSourceValue(const NodeId& nodeId, const ValueBackendDataSource& source, const ReadOptions& options,
                     DataValue& out);

/// Writes the Value attribute of a variable. Checked in this order: the node is known, the
/// attribute is Value (other attributes are not writable), the CurrentWrite access bit, no index
/// range (BadWriteNotSupported: values are written whole), for a variable with a data source no
/// status other than Good (BadWriteNotSupported: a source's status is its back end's), the
/// value's type against DataType and ValueRank; then the data source (or the stored value).
StatusCode writeNodeAttribute(AddressSpace& space, const NodeId& id, uint32_t attributeId, const NumericRange* range,
                              const DataValue& value);
/// The checks of writeNodeAttribute before the value goes anywhere; on Good, `variable` is the
/// node to write.
StatusCode checkValueWrite(AddressSpace& space, const NodeId& id, uint32_t attributeId, const NumericRange* range,
                           const DataValue& value, VariableNode*& variable);

/// Whether a variant may be stored in a variable of this data type and value rank.
bool valueMatchesType(const AddressSpace& space, const Variant& value, const NodeId& dataType, int32_t valueRank);

}  // namespace opcua
