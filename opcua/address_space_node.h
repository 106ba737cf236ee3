#pragma once
// Nodes of the server's address space with their attributes (IEC 62541-3 clause 5).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "opcua/attributeid.h"
#include "opcua/datavalue.h"
#include "opcua/enums.h"
#include "opcua/nodeid.h"
#include "opcua/types.h"
#include "opcua/ua/datatypeid.h"

namespace opcua {

class NumericRange;

/// A variable's value served by callbacks instead of a stored value. Both run on the server's
/// event-loop thread; a BadStatus thrown by one becomes its code, any other exception
/// BadInternalError. The range argument is always null: a read gives the whole value and the
/// server cuts a client's index range from it, and a write with an index range is refused before
/// it reaches the source.
struct ValueBackendDataSource {
    std::function<StatusCode(const NodeId& id, DataValue& value, const NumericRange* range,
                             bool includeSourceTimestamp)>
        read;
    std::function<StatusCode(const NodeId& id, const DataValue& value, const NumericRange* range)> write;
    /// Optional: a write that answers later. A client's Write calls it instead of `write`, on the
    /// server's thread, and the back end calls `done` exactly once, from any thread, when the
    /// write has ended; the range pointer is valid only during the call.
    std::function<void(const NodeId& id, const DataValue& value, const NumericRange* range,
                       std::function<void(StatusCode)> done)>
        writeAsync;
};

/// One reference as the node holding it sees it. The reference type is a small number the
/// node store hands out (AddressSpace::referenceTypeIndex), which keeps a reference at half
/// the size of one holding the type's NodeId.
struct ReferenceEntry {
    NodeId target;
    uint32_t type = 0;
    bool isForward = true;
};

/// A field of a node that the node table also keeps in the node's slot (its id, class and
/// access level decide how a lookup matches and what a Read calls): read as a T by anyone,
/// set on a node not stored yet (NodeBase's setters), and once stored only through the table
/// (NodeStore), which changes its slot with it.
template <typename T>
class SlotKept {
public:
    SlotKept() = default;
    SlotKept(T value) : value_(std::move(value)) {}        // NOLINT: implicit, as the field it stands for
    operator const T&() const noexcept { return value_; }  // NOLINT
    const T& get() const noexcept { return value_; }

private:
    friend struct NodeBase;
    friend class NodeStore;
    SlotKept& operator=(T value) {
        value_ = std::move(value);
        return *this;
    }
    T value_;
};

/// Who frees a node's value source: the node, while it is not stored; nobody once it is, the
/// node table keeping its stored nodes' sources side by side (NodeStore).
struct ValueSourceRelease {
    bool owned = true;
    void operator()(ValueBackendDataSource* source) const noexcept {
        if (owned) delete source;
    }
};

/// The fields a Read of a value and a sample look at come first: the class, a variable's access
/// levels, value rank and value source, then the id a lookup compares, then the data type; the
/// cold attributes follow. The value attributes belong to variables and variable types: the
/// other classes leave them at their defaults. Nodes are not over-aligned: an aligned
/// allocation leaves gaps that scatter the id's text away from its node, and a lookup then
/// waits for one more line from memory.
///
/// What the node table keeps of a node in its slot (SlotKept: the id, the class, the access
/// level and the value source) is set before the node is stored; a stored node's setters throw
/// std::logic_error, and the table's own (NodeStore::setDataSource, setAccessLevel) change node
/// and slot together.
struct NodeBase {
    explicit NodeBase(NodeClass cls) noexcept : nodeClass(cls) {}
    virtual ~NodeBase() = default;
    NodeBase(const NodeBase&) = delete;
    NodeBase& operator=(const NodeBase&) = delete;

    /// The variable's value source; null: the stored value is served.
    const ValueBackendDataSource* dataSource() const noexcept { return dataSource_.get(); }
    /// Gives a node that is not stored yet its value source. A stored node's source changes
    /// through its address space (AddressSpace::setDataSource), which tells the node table;
    /// here that is a std::logic_error.
    void setDataSource(std::unique_ptr<ValueBackendDataSource> source);
    /// The id and access level of a node not stored yet (a stored one: std::logic_error).
    void setNodeId(NodeId id);
    void setAccessLevel(uint8_t level);

    const NodeClass nodeClass;
    SlotKept<uint8_t> accessLevel = uint8_t{1};  // CurrentRead
    uint8_t userAccessLevel = 1;
    int32_t valueRank = -2;  // any

private:
    friend class NodeStore;
    void mustNotBeStored() const;
    bool stored_ = false;  // in a node table, which keeps a copy of dataSource_.get()
    std::unique_ptr<ValueBackendDataSource, ValueSourceRelease> dataSource_;

public:
    SlotKept<NodeId> nodeId;
    NodeId dataType{ua::DataTypeId::BaseDataType};
    QualifiedName browseName;
    LocalizedText displayName;
    LocalizedText description;
    uint32_t writeMask = 0;
    uint32_t userWriteMask = 0;
    std::vector<ReferenceEntry> references;
};

/// The span at a node's start that holds what a Read and a sample touch.
inline constexpr std::size_t kHotNodeBytes = 128;

struct ObjectNode : NodeBase {
    ObjectNode() noexcept : NodeBase(NodeClass::Object) {}
    uint8_t eventNotifier = 0;
};

/// Attributes shared by variables and variable types (their data type and value rank lie
/// among the node's hot fields).
struct ValueAttributes {
    DataValue value;
    std::vector<uint32_t> arrayDimensions;
};

struct VariableNode : NodeBase, ValueAttributes {
    VariableNode() noexcept : NodeBase(NodeClass::Variable) {}
    double minimumSamplingInterval = 0.0;
    bool historizing = false;
};

struct MethodNode : NodeBase {
    MethodNode() noexcept : NodeBase(NodeClass::Method) {}
    bool executable = false;
    bool userExecutable = false;
};

struct ObjectTypeNode : NodeBase {
    ObjectTypeNode() noexcept : NodeBase(NodeClass::ObjectType) {}
    bool isAbstract = false;
};

struct VariableTypeNode : NodeBase, ValueAttributes {
    VariableTypeNode() noexcept : NodeBase(NodeClass::VariableType) {}
    bool isAbstract = false;
};

struct ReferenceTypeNode : NodeBase {
    ReferenceTypeNode() noexcept : NodeBase(NodeClass::ReferenceType) {}
    bool isAbstract = false;
    bool symmetric = false;
    LocalizedText inverseName;
};

struct DataTypeNode : NodeBase {
    DataTypeNode() noexcept : NodeBase(NodeClass::DataType) {}
    bool isAbstract = false;
};

struct ViewNode : NodeBase {
    ViewNode() noexcept : NodeBase(NodeClass::View) {}
    bool containsNoLoops = false;
    uint8_t eventNotifier = 0;
};

/// A new node of the class, default attributes.
std::unique_ptr<NodeBase> makeNode(NodeClass nodeClass);

}  // namespace opcua
