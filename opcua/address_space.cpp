/*
 * Holds the server's nodes and the references between them. Each reference is stored twice, as a
 * forward reference on its source and an inverse one on its target, with its type kept as a small
 * index. addNode checks the parent, the reference type and the type definition before inserting a
 * node. addReference keeps two lazily built caches in step: the subtypes of each type, and the
 * children of each parent by browse name, which findChild uses.
 */
#include "opcua/address_space.h"

#include <algorithm>
#include <string_view>

#include "opcua/ua/nodeids.h"

namespace opcua {

void loadNamespaceZero(AddressSpace& space);  // ns0.cpp

// Returns an empty node of the given class, or null for a class without a node type; addNode and
// insert reject a null node.
std::unique_ptr<NodeBase> makeNode(NodeClass nodeClass) {
    switch (nodeClass) {
        case NodeClass::Object:
            return std::make_unique<ObjectNode>();
        case NodeClass::Variable:
            return std::make_unique<VariableNode>();
        case NodeClass::Method:
            return std::make_unique<MethodNode>();
        case NodeClass::ObjectType:
            return std::make_unique<ObjectTypeNode>();
        case NodeClass::VariableType:
            return std::make_unique<VariableTypeNode>();
        case NodeClass::ReferenceType:
            return std::make_unique<ReferenceTypeNode>();
        case NodeClass::DataType:
            return std::make_unique<DataTypeNode>();
        case NodeClass::View:
            return std::make_unique<ViewNode>();
        default:
            return nullptr;
    }
}

AddressSpace::AddressSpace() {
    // These two types are registered before namespace zero is loaded, so they get the first
    // indexes.
    referenceTypeIndex(NodeId(ua::ReferenceTypeId::HasSubtype));
    referenceTypeIndex(NodeId(ua::ReferenceTypeId::HasTypeDefinition));
    loadNamespaceZero(*this);
}

// Indexes are given in order of first use and never change; a type seen again keeps its old index.
uint32_t AddressSpace::referenceTypeIndex(const NodeId& referenceType) {
    auto [it, inserted] =
        referenceTypeIndexes_.try_emplace(referenceType, static_cast<uint32_t>(referenceTypes_.size()));
    if (inserted) referenceTypes_.push_back(referenceType);
    return it->second;
}

// Unlike referenceTypeIndex, this never registers a new type.
bool AddressSpace::findReferenceTypeIndex(const NodeId& referenceType, uint32_t& index) const {
    auto it = referenceTypeIndexes_.find(referenceType);
    if (it == referenceTypeIndexes_.end()) return false;
    index = it->second;
    return true;
}

AddressSpace::~AddressSpace() = default;

StatusCode AddressSpace::insert(std::unique_ptr<NodeBase> node) {
    if (!node || node->nodeId.get().isNull()) return status::BadNodeIdInvalid;
    // A true result from nodes_.insert is reported as an id that already exists.
    return nodes_.insert(std::move(node)) ? status::BadNodeIdExists : status::Good;
}

StatusCode AddressSpace::addNode(std::unique_ptr<NodeBase> node, const NodeId& parent, const NodeId& referenceType,
                                 const NodeId& typeDefinition, NodeId* assigned) {
    if (!node) return status::BadNodeClassInvalid;
    const NodeBase* parentNode = find(parent);
    if (!parentNode) return status::BadParentNodeIdInvalid;
    const NodeBase* refType = find(referenceType);
    if (!refType || refType->nodeClass != NodeClass::ReferenceType) return status::BadReferenceTypeIdInvalid;
    // An abstract reference type names a kind of reference but cannot be used for one.
    if (static_cast<const ReferenceTypeNode*>(refType)->isAbstract) return status::BadReferenceNotAllowed;
    if (node->browseName.getName().empty()) return status::BadBrowseNameInvalid;

    // Only objects and variables need a type definition: an object's must be an ObjectType and a
    // variable's a VariableType.
    const bool instance = node->nodeClass == NodeClass::Object || node->nodeClass == NodeClass::Variable;
    if (instance) {
        const NodeBase* type = find(typeDefinition);
        const NodeClass wanted = node->nodeClass == NodeClass::Object ? NodeClass::ObjectType : NodeClass::VariableType;
        if (!type || type->nodeClass != wanted) return status::BadTypeDefinitionInvalid;
    }

    // A null node id is replaced by fresh numeric ids in the browse name's namespace until one is
    // free; nextNumericId_ keeps counting across calls.
    if (node->nodeId.get().isNull()) {
        const uint16_t ns = node->browseName.getNamespaceIndex();
        do {
            const NodeId fresh(ns, nextNumericId_++);
            node->setNodeId(fresh);
        } while (contains(node->nodeId));
    }
    const NodeId id = node->nodeId;
    if (const StatusCode sc = insert(std::move(node)); sc.isBad()) return sc;
    // References are added only after a successful insert, so a rejected node leaves no references
    // behind.
    addReference(parent, referenceType, id);
    if (instance) addReference(id, NodeId(ua::ReferenceTypeId::HasTypeDefinition), typeDefinition);
    if (assigned) *assigned = id;
    return status::Good;
}

StatusCode AddressSpace::addReference(const NodeId& source, const NodeId& referenceType, const NodeId& target) {
    NodeBase* from = find(source);
    NodeBase* to = find(target);
    if (!from) return status::BadSourceNodeIdInvalid;
    if (!to) return status::BadTargetNodeIdInvalid;
    // Look for a duplicate on the side with fewer references: a new node below a folder of
    // 100 000 children has two, the folder all of them.
    const uint32_t type = referenceTypeIndex(referenceType);
    // Example: for a new node with 2 references below a folder with 100 000, from is the folder,
    // so fromSmaller is false. The loop then scans the new node's references for an inverse
    // reference to the folder.
    const bool fromSmaller = from->references.size() <= to->references.size();
    for (const auto& ref : (fromSmaller ? from : to)->references) {
        if (ref.isForward == fromSmaller && ref.type == type && ref.target == (fromSmaller ? target : source))
            return status::BadDuplicateReferenceNotAllowed;
    }
    // Both halves are added together, so each forward reference has its inverse on the target.
    from->references.push_back({target, type, true});
    to->references.push_back({source, type, false});
    if (type == kHasSubtype) {
        // A new HasSubtype reference drops every cached subtype list and child index.
        subtypeCache_.clear();
        childIndex_.clear();            // a reference type may have become hierarchical
    } else if (!childIndex_.empty()) {  // nothing to keep up before the first lookup
        auto index = childIndex_.find(source);
        if (index != childIndex_.end() &&
            isSubtypeOf(referenceType, NodeId(ua::ReferenceTypeId::HierarchicalReferences)))
            index->second.try_emplace(to->browseName.getName(), target);  // the first one stays
    }
    return status::Good;
}

bool AddressSpace::isSubtypeOf(const NodeId& type, const NodeId& super) const {
    NodeId current = type;
    // The hierarchy is a tree (single inheritance); the bound guards against a malformed cycle.
    for (int depth = 0; depth < 64; ++depth) {
        if (current == super) return true;
        const NodeBase* node = find(current);
        if (!node) return false;
        const NodeBase* parent = nullptr;
        for (const auto& ref : node->references) {
            // The inverse HasSubtype reference leads to the supertype; the first one found is
            // taken.
            if (!ref.isForward && ref.type == kHasSubtype) {
                parent = find(ref.target);
                break;
            }
        }
        if (!parent) return false;
        current = parent->nodeId;
    }
    return false;
}

const std::vector<NodeId>& AddressSpace::subtypesOf(const NodeId& type) const {
    auto it = subtypeCache_.find(type);
    if (it != subtypeCache_.end()) return it->second;
    // This is a breadth-first walk over forward HasSubtype references. The result includes the
    // type itself, and the walk stops once 4096 types are collected.
    std::vector<NodeId> all{type};
    for (std::size_t i = 0; i < all.size() && all.size() < 4096; ++i) {
        const NodeBase* node = find(all[i]);
        if (!node) continue;
        for (const auto& ref : node->references) {
            if (ref.isForward && ref.type == kHasSubtype && std::find(all.begin(), all.end(), ref.target) == all.end())
                all.push_back(ref.target);
        }
    }
    // The returned reference stays valid only until a new HasSubtype reference clears the cache.
    return subtypeCache_.emplace(type, std::move(all)).first->second;
}

NodeId AddressSpace::typeDefinitionOf(const NodeBase& node) const {
    for (const auto& ref : node.references) {
        if (ref.isForward && ref.type == kHasTypeDefinition) return ref.target;
    }
    // A node without a HasTypeDefinition reference yields a null id.
    return {};
}

uint32_t AddressSpace::builtinTypeOf(const NodeId& dataType) const {
    NodeId current = dataType;
    for (int depth = 0; depth < 64; ++depth) {
        // Walks up the supertypes until it meets a built-in numeric type of namespace zero;
        // BaseDataType itself does not count as one.
        if (current.getNamespaceIndex() == 0 && current.getIdentifierType() == NodeIdType::Numeric) {
            const uint32_t id = current.getIdentifierAs<uint32_t>();
            if (id >= 1 && id <= 25 && id != static_cast<uint32_t>(ua::DataTypeId::BaseDataType)) return id;
            if (id == 29) return 6;  // Enumeration: encoded as Int32
        }
        const NodeBase* node = find(current);
        if (!node) return 0;
        NodeId parent;
        for (const auto& ref : node->references) {
            if (!ref.isForward && ref.type == kHasSubtype) {
                parent = ref.target;
                break;
            }
        }
        // 0 means no built-in type was found: for an unknown node, a type with no supertype, or a
        // chain deeper than 64.
        if (parent.isNull()) return 0;
        current = parent;
    }
    return 0;
}

NodeId AddressSpace::findChild(const NodeId& parent, std::string_view name) {
    // A parent's child index is built on its first lookup and then kept up by addReference.
    auto index = childIndex_.find(parent);
    if (index == childIndex_.end()) {
        const NodeBase* node = find(parent);
        if (!node) return {};
        // Which reference type indexes are hierarchical is computed once per build, not once per
        // reference.
        std::vector<bool> hierarchical(referenceTypes_.size());
        for (std::size_t i = 0; i < referenceTypes_.size(); ++i)
            hierarchical[i] = isSubtypeOf(referenceTypes_[i], NodeId(ua::ReferenceTypeId::HierarchicalReferences));
        std::unordered_map<std::string, NodeId> children;
        for (const auto& ref : node->references) {
            if (!ref.isForward || !hierarchical[ref.type]) continue;
            // Targets missing from the space are skipped, and among children sharing a browse name
            // the first reference wins.
            if (const NodeBase* child = find(ref.target)) children.try_emplace(child->browseName.getName(), ref.target);
        }
        index = childIndex_.emplace(parent, std::move(children)).first;
    }
    auto child = index->second.find(std::string(name));
    // A name with no child yields a null id.
    return child == index->second.end() ? NodeId() : child->second;
}

}  // namespace opcua
