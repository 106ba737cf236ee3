/*
 * Answers Browse and TranslateBrowsePaths against the node store. ReferenceFilter turns a
 * reference type, optionally with its subtypes, into one flag per store reference-type number, so
 * testing a reference is an index lookup. browseReferencesFrom walks a node's reference list from
 * a position and skips by direction, type, missing target and node-class mask. It pages by leaving
 * `position` at the first reference that did not fit. translateBrowsePath widens a set of nodes
 * element by element through matching browse names.
 */
#include "opcua/address_space_browse.h"

#include <algorithm>

#include "opcua/ua/nodeids.h"

namespace opcua {

namespace {

// These are the bits of a BrowseDescription's resultMask that choose which fields of each
// ReferenceDescription are filled. Unchosen fields stay at their defaults, and the target id is
// always filled.
enum ResultMask : uint32_t {
    kReferenceType = 0x01,
    kIsForward = 0x02,
    kNodeClass = 0x04,
    kBrowseName = 0x08,
    kDisplayName = 0x10,
    kTypeDefinition = 0x20,
};

// The accepted reference types, one flag per reference-type number of the store.
class ReferenceFilter {
public:
    // A null type sets every flag, so every reference is accepted. The filter is sized to the
    // reference-type numbers existing when it is built, and a number beyond that is rejected.
    ReferenceFilter(const AddressSpace& space, const NodeId& type, bool includeSubtypes)
        : accepted_(space.referenceTypeCount(), type.isNull()) {
        if (type.isNull()) return;
        const std::vector<NodeId> one{type};
        for (const auto& t : includeSubtypes ? space.subtypesOf(type) : one) {
            uint32_t index = 0;
            // A type that was never given a number appears in no reference, so it is skipped.
            if (space.findReferenceTypeIndex(t, index)) accepted_[index] = true;
        }
    }
    bool accepts(uint32_t type) const { return type < accepted_.size() && accepted_[type]; }

private:
    std::vector<bool> accepted_;
};

}  // namespace

// Starts at reference 0 with no page limit, so every selected reference is returned in one call.
StatusCode browseReferences(const AddressSpace& space, const BrowseDescription& description,
                            std::vector<ReferenceDescription>& out) {
    std::size_t position = 0;
    return browseReferencesFrom(space, description, position, SIZE_MAX, out);
}

StatusCode browseReferencesFrom(const AddressSpace& space, const BrowseDescription& description, std::size_t& position,
                                std::size_t max, std::vector<ReferenceDescription>& out) {
    const NodeBase* node = space.find(description.nodeId);
    if (!node) return status::BadNodeIdUnknown;
    if (description.browseDirection != BrowseDirection::Forward &&
        description.browseDirection != BrowseDirection::Inverse && description.browseDirection != BrowseDirection::Both)
        return status::BadBrowseDirectionInvalid;
    // A null reference type means any type. A non-null one must name a ReferenceType node.
    if (!description.referenceTypeId.isNull()) {
        const NodeBase* type = space.find(description.referenceTypeId);
        if (!type || type->nodeClass != NodeClass::ReferenceType) return status::BadReferenceTypeIdInvalid;
    }
    const ReferenceFilter filter(space, description.referenceTypeId, description.includeSubtypes);
    const uint32_t mask = description.resultMask;
    std::size_t given = 0;
    const auto& references = node->references;
    for (; position < references.size(); ++position) {
        const auto& ref = references[position];
        // Forward drops inverse references, Inverse drops forward ones, and Both keeps all of
        // them.
        if (ref.isForward ? description.browseDirection == BrowseDirection::Inverse
                          : description.browseDirection == BrowseDirection::Forward)
            continue;
        if (!filter.accepts(ref.type)) continue;
        const NodeBase* target = space.find(ref.target);
        // References whose target is not in the store are left out.
        if (!target) continue;
        // A nodeClassMask of 0 means any class.
        if (description.nodeClassMask != 0 &&
            (description.nodeClassMask & static_cast<uint32_t>(target->nodeClass)) == 0)
            continue;
        // With max = 2, the first two selected references are returned and the third causes the
        // break, leaving `position` at it for the next page. With max = 0 nothing is returned and
        // `position` stops at the first selected reference.
        if (given++ == max) break;  // the first one after the page: where the next page starts
        ReferenceDescription rd;
        if (mask & kReferenceType) rd.referenceTypeId = space.referenceTypeAt(ref.type);
        if (mask & kIsForward) rd.isForward = ref.isForward;
        rd.nodeId = ExpandedNodeId(ref.target);
        if (mask & kNodeClass) rd.nodeClass = target->nodeClass;
        if (mask & kBrowseName) rd.browseName = target->browseName;
        if (mask & kDisplayName) rd.displayName = target->displayName;
        // Only objects and variables get a type definition; it is the null id when the target has
        // none.
        if ((mask & kTypeDefinition) &&
            (target->nodeClass == NodeClass::Object || target->nodeClass == NodeClass::Variable))
            rd.typeDefinition = ExpandedNodeId(space.typeDefinitionOf(*target));
        out.push_back(std::move(rd));
    }
    return status::Good;
}

BrowsePathResult translateBrowsePath(const AddressSpace& space, const BrowsePath& path) {
    BrowsePathResult result;
    if (!space.contains(path.startingNode)) {
        result.statusCode = status::BadNodeIdUnknown;
        return result;
    }
    const auto& elements = path.relativePath.elements;
    if (elements.empty()) {
        result.statusCode = status::BadNothingToDo;
        return result;
    }
    std::vector<NodeId> current{path.startingNode};
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& element = elements[i];
        // An empty name on any element fails the whole path, even after earlier elements have
        // matched.
        if (element.targetName.getName().empty()) {
            result.statusCode = status::BadBrowseNameInvalid;
            return result;
        }
        // A null type means HierarchicalReferences, with the element's includeSubtypes flag still
        // applied.
        const NodeId refType = element.referenceTypeId.isNull() ? NodeId(ua::ReferenceTypeId::HierarchicalReferences)
                                                                : element.referenceTypeId;
        const ReferenceFilter filter(space, refType, element.includeSubtypes);
        std::vector<NodeId> next;
        for (const auto& id : current) {
            const NodeBase* node = space.find(id);
            if (!node) continue;
            for (const auto& ref : node->references) {
                if (ref.isForward == element.isInverse || !filter.accepts(ref.type)) continue;
                const NodeBase* target = space.find(ref.target);
                // A target reached through several nodes or references is listed once; the
                // duplicate check is a linear scan of `next`.
                if (target && target->browseName == element.targetName &&
                    std::find(next.begin(), next.end(), ref.target) == next.end())
                    next.push_back(ref.target);
            }
        }
        // An element that matches nothing ends the path with BadNoMatch and no targets, even when
        // earlier elements matched.
        if (next.empty()) {
            result.statusCode = status::BadNoMatch;
            return result;
        }
        current = std::move(next);
    }
    for (auto& id : current) {
        BrowsePathTarget target;
        target.targetId = ExpandedNodeId(std::move(id));
        // Every target here was reached through all elements, so each gets the all-ones remaining
        // index.
        target.remainingPathIndex = 0xFFFFFFFFU;
        result.targets.push_back(std::move(target));
    }
    result.statusCode = status::Good;
    return result;
}

}  // namespace opcua
