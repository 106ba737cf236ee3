/*
 * Declares node creation on the local server. ObjectAttributes and VariableAttributes are
 * builders: each setter fills one optional field and returns *this, so calls chain. NodeAttributes
 * carries one of them into addNode. The wrappers supply default type definitions and reference
 * types for objects, folders, variables and properties, and addReference links two existing nodes.
 */
#pragma once
// Node creation on the local server (the AddNodes semantics of IEC 62541-4 clause 5.7.2).
// Every function throws BadStatus when the server refuses, e.g. BadNodeIdExists.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "opcua/accesslevel.h"
#include "opcua/datavalue.h"
#include "opcua/enums.h"
#include "opcua/nodeid.h"
#include "opcua/types.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
// Only referenced here, so a forward declaration is enough.
class Server;

/// Object attributes; only the ones set are taken, the rest stay at their defaults.
class ObjectAttributes {
public:
    // Setters return *this for chaining, e.g.
    // ObjectAttributes().setDisplayName(t).setEventNotifier(1).
    ObjectAttributes& setDisplayName(LocalizedText text) {
        displayName = std::move(text);
        return *this;
    }
    ObjectAttributes& setDescription(LocalizedText text) {
        description = std::move(text);
        return *this;
    }
    ObjectAttributes& setWriteMask(WriteMask mask) {
        // Stores the raw bits of the WriteMask.
        writeMask = static_cast<uint32_t>(mask);
        return *this;
    }
    // Bit 0 is SubscribeToEvents: a monitored item on the EventNotifier attribute is accepted only
    // on a node with that bit set.
    ObjectAttributes& setEventNotifier(uint8_t notifier) {
        eventNotifier = notifier;
        return *this;
    }

    // An empty optional means the node keeps its own default; addNode then fills an empty display
    // name from the browse name.
    std::optional<LocalizedText> displayName;
    std::optional<LocalizedText> description;
    std::optional<uint32_t> writeMask;
    std::optional<uint8_t> eventNotifier;
};

/// Variable attributes; only the ones set are taken, the rest stay at their defaults.
class VariableAttributes {
public:
    VariableAttributes& setDisplayName(LocalizedText text) {
        displayName = std::move(text);
        return *this;
    }
    VariableAttributes& setDescription(LocalizedText text) {
        description = std::move(text);
        return *this;
    }
    VariableAttributes& setWriteMask(WriteMask mask) {
        writeMask = static_cast<uint32_t>(mask);
        return *this;
    }
    // Wraps a bare Variant in a DataValue; setDataValue takes a whole DataValue as given instead.
    VariableAttributes& setValue(Variant v) {
        value = DataValue(std::move(v));
        return *this;
    }
    VariableAttributes& setDataValue(DataValue v) {
        value = std::move(v);
        return *this;
    }
    VariableAttributes& setDataType(NodeId id) {
        dataType = std::move(id);
        return *this;
    }
    VariableAttributes& setValueRank(int32_t rank) {
        valueRank = rank;
        return *this;
    }
    VariableAttributes& setArrayDimensions(std::vector<uint32_t> dims) {
        arrayDimensions = std::move(dims);
        return *this;
    }
    // Stores the raw bits of the AccessLevel; an unset userAccessLevel copies this value.
    VariableAttributes& setAccessLevel(AccessLevel level) {
        accessLevel = static_cast<uint8_t>(level);
        return *this;
    }
    VariableAttributes& setUserAccessLevel(AccessLevel level) {
        userAccessLevel = static_cast<uint8_t>(level);
        return *this;
    }
    // In milliseconds; a monitored item on the node's Value never samples faster than this.
    VariableAttributes& setMinimumSamplingInterval(double ms) {
        minimumSamplingInterval = ms;
        return *this;
    }
    VariableAttributes& setHistorizing(bool on) {
        historizing = on;
        return *this;
    }

    std::optional<LocalizedText> displayName;
    std::optional<LocalizedText> description;
    std::optional<uint32_t> writeMask;
    std::optional<DataValue> value;
    std::optional<NodeId> dataType;
    std::optional<int32_t> valueRank;
    std::optional<std::vector<uint32_t>> arrayDimensions;
    std::optional<uint8_t> accessLevel;
    std::optional<uint8_t> userAccessLevel;  ///< defaults to the access level
    std::optional<double> minimumSamplingInterval;
    std::optional<bool> historizing;
};

using NodeAttributes = std::variant<ObjectAttributes, VariableAttributes>;

}  // namespace opcua

namespace opcua::services {

/// Adds an object or variable below `parentId`; the browse name takes the namespace of `id`.
/// A null `id` lets the server choose one. Returns the id the node got.
NodeId addNode(Server& server, NodeClass nodeClass, const NodeId& parentId, const NodeId& id,
               std::string_view browseName, const NodeAttributes& attributes, const NodeId& typeDefinition,
               const NodeId& referenceType);
// Takes a ready QualifiedName, so the browse name's namespace need not be that of `id`.
NodeId addNode(Server& server, NodeClass nodeClass, const NodeId& parentId, const NodeId& id,
               const QualifiedName& browseName, const NodeAttributes& attributes, const NodeId& typeDefinition,
               const NodeId& referenceType);

// Defaults to a BaseObjectType object linked to its parent by HasComponent.
NodeId addObject(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                 const ObjectAttributes& attributes = {},
                 const NodeId& objectType = NodeId(ua::ObjectTypeId::BaseObjectType),
                 const NodeId& referenceType = NodeId(ua::ReferenceTypeId::HasComponent));
// The type definition is always FolderType; the parent link defaults to Organizes.
NodeId addFolder(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                 const ObjectAttributes& attributes = {},
                 const NodeId& referenceType = NodeId(ua::ReferenceTypeId::Organizes));
NodeId addVariable(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                   const VariableAttributes& attributes = {},
                   const NodeId& variableType = NodeId(ua::VariableTypeId::BaseDataVariableType),
                   const NodeId& referenceType = NodeId(ua::ReferenceTypeId::HasComponent));
// Always typed PropertyType and linked by HasProperty.
NodeId addProperty(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                   const VariableAttributes& attributes = {});

// With isForward false, the reference is stored from target to source; referenceType must name a
// ReferenceType node.
void addReference(Server& server, const NodeId& sourceId, const NodeId& targetId, const NodeId& referenceType,
                  bool isForward = true);

}  // namespace opcua::services
