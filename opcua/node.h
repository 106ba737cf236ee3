#pragma once
// A handle to one node of a server's address space: its id and the connection it lives on.
// Every operation is a service call (services/…) on that connection.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "opcua/exception.h"
#include "opcua/nodeid.h"
#include "opcua/services/attribute.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/services/view.h"
#include "opcua/ua/nodeids.h"

namespace opcua {

template <typename Connection>
class Node {
public:
    Node(Connection& connection, NodeId id) : connection_(&connection), id_(std::move(id)) {}

    Connection& connection() const noexcept { return *connection_; }
    const NodeId& id() const noexcept { return id_; }

    /// True when the node is in the address space.
    bool exists() const { return !services::readAttribute(*connection_, id_, AttributeId::NodeId).getStatus().isBad(); }

    NodeClass readNodeClass() const { return services::readNodeClass(*connection_, id_); }
    QualifiedName readBrowseName() const { return services::readBrowseName(*connection_, id_); }
    LocalizedText readDisplayName() const { return services::readDisplayName(*connection_, id_); }
    LocalizedText readDescription() const { return services::readDescription(*connection_, id_); }
    uint32_t readWriteMask() const { return services::readWriteMask(*connection_, id_); }
    bool readIsAbstract() const { return services::readIsAbstract(*connection_, id_); }
    uint8_t readEventNotifier() const { return services::readEventNotifier(*connection_, id_); }
    DataValue readDataValue() const { return services::readDataValue(*connection_, id_); }
    Variant readValue() const { return services::readValue(*connection_, id_); }
    NodeId readDataType() const { return services::readDataType(*connection_, id_); }
    int32_t readValueRank() const { return services::readValueRank(*connection_, id_); }
    std::vector<uint32_t> readArrayDimensions() const { return services::readArrayDimensions(*connection_, id_); }
    AccessLevel readAccessLevel() const { return services::readAccessLevel(*connection_, id_); }
    AccessLevel readUserAccessLevel() const { return services::readUserAccessLevel(*connection_, id_); }
    double readMinimumSamplingInterval() const { return services::readMinimumSamplingInterval(*connection_, id_); }

    Node& writeValue(const Variant& value) {
        services::writeValue(*connection_, id_, value);
        return *this;
    }
    Node& writeDataValue(const DataValue& value) {
        services::writeDataValue(*connection_, id_, value);
        return *this;
    }

    /// References of this node of the type (and its subtypes) in the direction.
    std::vector<ReferenceDescription> browseReferences(
        BrowseDirection direction = BrowseDirection::Both,
        const NodeId& referenceType = NodeId(ua::ReferenceTypeId::References), bool includeSubtypes = true,
        uint32_t nodeClassMask = 0) const {
        BrowseDescription bd;
        bd.nodeId = id_;
        bd.browseDirection = direction;
        bd.referenceTypeId = referenceType;
        bd.includeSubtypes = includeSubtypes;
        bd.nodeClassMask = nodeClassMask;
        bd.resultMask = 0x3F;
        return services::browseAll(*connection_, bd);
    }

    /// Targets of forward references of the type and its subtypes (hierarchical by default);
    /// targets on other servers are left out.
    std::vector<Node> browseChildren(const NodeId& referenceType = NodeId(ua::ReferenceTypeId::HierarchicalReferences),
                                     uint32_t nodeClassMask = 0) const {
        std::vector<Node> children;
        for (const auto& ref : browseReferences(BrowseDirection::Forward, referenceType, true, nodeClassMask)) {
            if (ref.nodeId.isLocal()) children.emplace_back(*connection_, ref.nodeId.getNodeId());
        }
        return children;
    }

    /// The node reached from this one by following hierarchical references by browse names;
    /// throws BadStatus (BadNoMatch) when there is none.
    Node browseChild(const std::vector<QualifiedName>& path) const {
        const BrowsePathResult result = services::browseSimplifiedBrowsePath(*connection_, id_, path);
        result.statusCode.throwIfBad();
        for (const auto& target : result.targets) {
            if (target.targetId.isLocal()) return Node(*connection_, target.targetId.getNodeId());
        }
        throw BadStatus(status::BadNoMatch);
    }

    /// The source of the first inverse hierarchical reference; BadNotFound when there is none.
    Node browseParent() const {
        const auto refs =
            browseReferences(BrowseDirection::Inverse, NodeId(ua::ReferenceTypeId::HierarchicalReferences), true, 0);
        for (const auto& ref : refs) {
            if (ref.nodeId.isLocal()) return Node(*connection_, ref.nodeId.getNodeId());
        }
        throw BadStatus(status::BadNotFound);
    }

    Node addFolder(const NodeId& id, std::string_view browseName, const ObjectAttributes& attributes = {},
                   const NodeId& referenceType = NodeId(ua::ReferenceTypeId::Organizes)) {
        return Node(*connection_, services::addFolder(*connection_, id_, id, browseName, attributes, referenceType));
    }
    Node addObject(const NodeId& id, std::string_view browseName, const ObjectAttributes& attributes = {},
                   const NodeId& objectType = NodeId(ua::ObjectTypeId::BaseObjectType),
                   const NodeId& referenceType = NodeId(ua::ReferenceTypeId::HasComponent)) {
        return Node(*connection_,
                    services::addObject(*connection_, id_, id, browseName, attributes, objectType, referenceType));
    }
    Node addVariable(const NodeId& id, std::string_view browseName, const VariableAttributes& attributes = {},
                     const NodeId& variableType = NodeId(ua::VariableTypeId::BaseDataVariableType),
                     const NodeId& referenceType = NodeId(ua::ReferenceTypeId::HasComponent)) {
        return Node(*connection_,
                    services::addVariable(*connection_, id_, id, browseName, attributes, variableType, referenceType));
    }
    Node addProperty(const NodeId& id, std::string_view browseName, const VariableAttributes& attributes = {}) {
        return Node(*connection_, services::addProperty(*connection_, id_, id, browseName, attributes));
    }
    Node& addReference(const NodeId& target, const NodeId& referenceType, bool isForward = true) {
        services::addReference(*connection_, id_, target, referenceType, isForward);
        return *this;
    }

    friend bool operator==(const Node& a, const Node& b) noexcept {
        return a.connection_ == b.connection_ && a.id_ == b.id_;
    }
    friend bool operator!=(const Node& a, const Node& b) noexcept { return !(a == b); }

private:
    Connection* connection_;
    NodeId id_;
};

}  // namespace opcua
