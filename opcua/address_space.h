#pragma once
// The node store of the server: nodes by NodeId, their references in both directions, and the
// type hierarchy questions that browsing and writing ask.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "opcua/address_space_node.h"
#include "opcua/address_space_store.h"
#include "opcua/monitored_item_sampler.h"
#include "opcua/nodeid.h"
#include "opcua/statuscode.h"

namespace opcua {

/// Hashes node ids for the node store. Deliberately not noexcept: libstdc++ then keeps each
/// element's hash, so a lookup compares stored hashes instead of rehashing string ids along
/// the bucket chain.
struct NodeIdHash {
    std::size_t operator()(const NodeId& id) const { return NodeStore::hashOf(id); }
};

class AddressSpace {
public:
    /// An address space holding the namespace-0 subset of ns0.h.
    AddressSpace();
    ~AddressSpace();
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;

    NodeBase* find(const NodeId& id) noexcept { return nodes_.find(id); }
    const NodeBase* find(const NodeId& id) const noexcept { return nodes_.find(id); }
    /// The nodes of a batch, out[i] for idAt(i) (no node when unknown), looked up a few ahead
    /// of each other so that memory latency overlaps; what the Read that follows reads of each
    /// is fetched meanwhile (NodeStore::findMany).
    template <typename IdAt>
    void findMany(std::size_t count, IdAt idAt, NodeStore::Found* out) const {
        nodes_.findMany(count, idAt, out);
    }
    /// Gives a node of this space its value source (null: its stored value is served).
    void setDataSource(NodeBase& node, std::unique_ptr<ValueBackendDataSource> source) {
        nodes_.setDataSource(node, std::move(source));
    }
    bool contains(const NodeId& id) const noexcept { return find(id) != nullptr; }
    std::size_t size() const noexcept { return nodes_.size(); }

    /// Stores a node without references. BadNodeIdExists for a taken id, BadNodeIdInvalid for
    /// the null id.
    StatusCode insert(std::unique_ptr<NodeBase> node);

    /// Adds a node below `parent` as IEC 62541-4 AddNodes does: checks parent, reference type,
    /// id, browse name and (for objects and variables) the type definition, then links the node
    /// to its parent and its type. A null requested id gets a fresh numeric id in the browse
    /// name's namespace; `assigned` receives the id the node got.
    StatusCode addNode(std::unique_ptr<NodeBase> node, const NodeId& parent, const NodeId& referenceType,
                       const NodeId& typeDefinition, NodeId* assigned = nullptr);

    /// Adds the reference source -> target and its inverse at the target.
    StatusCode addReference(const NodeId& source, const NodeId& referenceType, const NodeId& target);

    /// The number standing for a reference type in ReferenceEntry::type, given out on first use.
    uint32_t referenceTypeIndex(const NodeId& referenceType);
    /// The number of a reference type already in use, or false.
    bool findReferenceTypeIndex(const NodeId& referenceType, uint32_t& index) const;
    const NodeId& referenceTypeAt(uint32_t index) const { return referenceTypes_[index]; }
    std::size_t referenceTypeCount() const noexcept { return referenceTypes_.size(); }

    /// True when `type` is `super` or reaches it through inverse HasSubtype references.
    bool isSubtypeOf(const NodeId& type, const NodeId& super) const;
    /// `type` and all its subtypes (HasSubtype, transitively); cached until a HasSubtype
    /// reference is added.
    const std::vector<NodeId>& subtypesOf(const NodeId& type) const;
    /// Target of the node's forward HasTypeDefinition reference, null if it has none.
    NodeId typeDefinitionOf(const NodeBase& node) const;
    /// Built-in type id (1..25) a data type stands on, 0 for abstract bases and unknown types.
    uint32_t builtinTypeOf(const NodeId& dataType) const;

    /// The first target of `parent`'s forward hierarchical references (subtypes included) whose
    /// browse name has the text `name`, in any namespace; the null id when there is none or
    /// `parent` is unknown. A parent asked about once gets an index of its children by name,
    /// kept up to date as children are added, so later lookups do not scan its references.
    NodeId findChild(const NodeId& parent, std::string_view name);

    /// The samples that monitored items of every session share. Sampling reads the space and
    /// changes no node, hence reachable from a const space.
    detail::Sampler& sampler() const noexcept { return sampler_; }

private:
    mutable detail::Sampler sampler_;
    NodeStore nodes_;
    mutable std::unordered_map<NodeId, std::vector<NodeId>, NodeIdHash> subtypeCache_;
    std::vector<NodeId> referenceTypes_;
    std::unordered_map<NodeId, uint32_t, NodeIdHash> referenceTypeIndexes_;
    // Children by browse-name text, for the parents findChild was asked about.
    std::unordered_map<NodeId, std::unordered_map<std::string, NodeId>, NodeIdHash> childIndex_;
    uint32_t nextNumericId_ = 50000;
    // Fixed numbers of the two types the store itself follows.
    static constexpr uint32_t kHasSubtype = 0;
    static constexpr uint32_t kHasTypeDefinition = 1;
};

}  // namespace opcua
