/*
 * Builds namespace 0 from the generated tables. Each node row becomes a node of its class, which
 * takes the attributes that class uses from the row, and the node is inserted into the address
 * space. The reference rows are added only after the last node row is in, so a reference never
 * comes before the row of a node it names. Rows whose class makeNode does not produce are skipped,
 * but their references are still passed to addReference.
 */
#include "opcua/ns0.h"

#include "opcua/address_space.h"

// GCC 12 at -O2 takes the string alternative of a numeric NodeId's variant for uninitialised here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace opcua {

void loadNamespaceZero(AddressSpace& space) {
    for (std::size_t i = 0; i < ns0::kNodeCount; ++i) {
        const ns0::NodeRow& row = ns0::kNodes[i];
        auto node = makeNode(static_cast<NodeClass>(row.nodeClass));
        // makeNode gives nothing for a class it does not build; such a row is dropped without an
        // error.
        if (!node) continue;
        node->setNodeId(NodeId(0, row.id));
        node->browseName = QualifiedName(0, row.browseName);
        // A null displayName in the row means the browse name is shown, with an empty locale.
        node->displayName = LocalizedText("", row.displayName ? row.displayName : row.browseName);
        const bool isAbstract = (row.flags & ns0::IsAbstract) != 0;
        switch (node->nodeClass) {
            case NodeClass::Object:
                // The standard's Server object is an event notifier; this server raises no events,
                // so no object advertises SubscribeToEvents (an event item is refused on any).
                break;
            case NodeClass::Variable: {
                auto& v = static_cast<VariableNode&>(*node);
                v.dataType = NodeId(0, row.dataType);
                v.valueRank = row.valueRank;
                // A one-dimensional variable gets a single dimension of length 0, which the
                // standard uses for a length that is not fixed.
                if (row.valueRank == 1) v.arrayDimensions = {0};
                v.setAccessLevel(row.accessLevel);
                // The user access level is copied from the access level, so every user gets the
                // row's rights.
                v.userAccessLevel = row.accessLevel;
                v.minimumSamplingInterval = row.minimumSamplingInterval;
                v.historizing = (row.flags & ns0::Historizing) != 0;
                break;
            }
            case NodeClass::VariableType: {
                auto& v = static_cast<VariableTypeNode&>(*node);
                v.dataType = NodeId(0, row.dataType);
                v.valueRank = row.valueRank;
                v.isAbstract = isAbstract;
                break;
            }
            case NodeClass::ObjectType:
                static_cast<ObjectTypeNode&>(*node).isAbstract = isAbstract;
                break;
            case NodeClass::DataType:
                static_cast<DataTypeNode&>(*node).isAbstract = isAbstract;
                break;
            case NodeClass::ReferenceType: {
                auto& r = static_cast<ReferenceTypeNode&>(*node);
                r.isAbstract = isAbstract;
                r.symmetric = (row.flags & ns0::Symmetric) != 0;
                if (row.inverseName) r.inverseName = LocalizedText("", row.inverseName);
                break;
            }
            default:
                break;
        }
        space.insert(std::move(node));
    }
    for (std::size_t i = 0; i < ns0::kReferenceCount; ++i) {
        const ns0::RefRow& ref = ns0::kReferences[i];
        // Each row is one forward reference, and every id in the tables is in namespace 0.
        space.addReference(NodeId(0, ref.source), NodeId(0, ref.referenceType), NodeId(0, ref.target));
    }
}

}  // namespace opcua
