/*
 * Turns the caller's attribute sets into object or variable nodes and adds them, and plain
 * references, to the server's address space. addNode picks a builder by node class and checks that
 * the attribute variant matches. It then sets the id, the browse name and a default display name,
 * and hands the node to AddressSpace::addNode inside withAddressSpace. The wrapper functions only
 * fill in type definitions and reference types. Refusals come back from the space as a StatusCode
 * and are thrown as BadStatus only after the callback has returned.
 */
#include "opcua/services/nodemanagement.h"

#include "opcua/address_space.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/ua/nodeids.h"

namespace opcua::services {

namespace {

// Copies only a value that is set, so every attribute the caller left empty keeps the default the
// node's constructor gave it.
template <typename T>
void take(T& field, const std::optional<T>& value) {
    if (value) field = *value;
}

std::unique_ptr<NodeBase> makeObject(const ObjectAttributes& a) {
    auto node = std::make_unique<ObjectNode>();
    take(node->displayName, a.displayName);
    take(node->description, a.description);
    take(node->writeMask, a.writeMask);
    take(node->eventNotifier, a.eventNotifier);
    return node;
}

std::unique_ptr<NodeBase> makeVariable(const VariableAttributes& a) {
    auto node = std::make_unique<VariableNode>();
    take(node->displayName, a.displayName);
    take(node->description, a.description);
    take(node->writeMask, a.writeMask);
    take(node->value, a.value);
    take(node->dataType, a.dataType);
    take(node->valueRank, a.valueRank);
    take(node->arrayDimensions, a.arrayDimensions);
    if (a.accessLevel) node->setAccessLevel(*a.accessLevel);
    // The user access level starts as a copy of the access level the node ended up with, so an
    // unset userAccessLevel equals accessLevel; the next line overrides it only when the caller
    // set one.
    node->userAccessLevel = node->accessLevel;
    take(node->userAccessLevel, a.userAccessLevel);
    take(node->minimumSamplingInterval, a.minimumSamplingInterval);
    take(node->historizing, a.historizing);
    return node;
}

}  // namespace

NodeId addNode(Server& server, NodeClass nodeClass, const NodeId& parentId, const NodeId& id,
               const QualifiedName& browseName, const NodeAttributes& attributes, const NodeId& typeDefinition,
               const NodeId& referenceType) {
    std::unique_ptr<NodeBase> node;
    // Only Object and Variable are built here; any other class gives BadNodeClassInvalid. The
    // variant must hold the matching attribute class, so Variable with ObjectAttributes gives
    // BadNodeAttributesInvalid.
    if (nodeClass == NodeClass::Object) {
        const auto* a = std::get_if<ObjectAttributes>(&attributes);
        if (!a) throw BadStatus(status::BadNodeAttributesInvalid);
        node = makeObject(*a);
    } else if (nodeClass == NodeClass::Variable) {
        const auto* a = std::get_if<VariableAttributes>(&attributes);
        if (!a) throw BadStatus(status::BadNodeAttributesInvalid);
        node = makeVariable(*a);
    } else {
        throw BadStatus(status::BadNodeClassInvalid);
    }
    // The id is passed on as given; the id the space actually assigns comes back through
    // `assigned`.
    node->setNodeId(id);
    node->browseName = browseName;
    // With neither text nor locale given, the display name becomes the browse name's text with an
    // empty locale, e.g. browse name "Pump1" gives ("", "Pump1").
    if (node->displayName.getText().empty() && node->displayName.getLocale().empty())
        node->displayName = LocalizedText("", browseName.getName());
    NodeId assigned;
    StatusCode result;
    // result and assigned are captured by reference and checked after the callback, so the throw
    // happens outside withAddressSpace.
    server.withAddressSpace([&](AddressSpace& space) {
        result = space.addNode(std::move(node), parentId, referenceType, typeDefinition, &assigned);
    });
    result.throwIfBad();
    return assigned;
}

NodeId addNode(Server& server, NodeClass nodeClass, const NodeId& parentId, const NodeId& id,
               std::string_view browseName, const NodeAttributes& attributes, const NodeId& typeDefinition,
               const NodeId& referenceType) {
    // The browse name is put in the namespace of `id`.
    return addNode(server, nodeClass, parentId, id, QualifiedName(id.getNamespaceIndex(), std::string(browseName)),
                   attributes, typeDefinition, referenceType);
}

NodeId addObject(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                 const ObjectAttributes& attributes, const NodeId& objectType, const NodeId& referenceType) {
    return addNode(server, NodeClass::Object, parentId, id, browseName, attributes, objectType, referenceType);
}

NodeId addFolder(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                 const ObjectAttributes& attributes, const NodeId& referenceType) {
    // A folder is an object whose type definition is FolderType.
    return addNode(server, NodeClass::Object, parentId, id, browseName, attributes,
                   NodeId(ua::ObjectTypeId::FolderType), referenceType);
}

NodeId addVariable(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                   const VariableAttributes& attributes, const NodeId& variableType, const NodeId& referenceType) {
    return addNode(server, NodeClass::Variable, parentId, id, browseName, attributes, variableType, referenceType);
}

NodeId addProperty(Server& server, const NodeId& parentId, const NodeId& id, std::string_view browseName,
                   const VariableAttributes& attributes) {
    // A property is a variable typed PropertyType and linked by HasProperty; the caller chooses
    // neither.
    return addNode(server, NodeClass::Variable, parentId, id, browseName, attributes,
                   NodeId(ua::VariableTypeId::PropertyType), NodeId(ua::ReferenceTypeId::HasProperty));
}

void addReference(Server& server, const NodeId& sourceId, const NodeId& targetId, const NodeId& referenceType,
                  bool isForward) {
    StatusCode result;
    server.withAddressSpace([&](AddressSpace& space) {
        // The reference type must name an existing ReferenceType node, checked before anything is
        // added; otherwise BadReferenceTypeIdInvalid.
        const NodeBase* type = space.find(referenceType);
        if (!type || type->nodeClass != NodeClass::ReferenceType) {
            result = status::BadReferenceTypeIdInvalid;
            return;
        }
        // An inverse reference is stored as a forward one from target to source.
        result = isForward ? space.addReference(sourceId, referenceType, targetId)
                           : space.addReference(targetId, referenceType, sourceId);
    });
    result.throwIfBad();
}

}  // namespace opcua::services
