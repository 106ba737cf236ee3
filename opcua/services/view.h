#pragma once
// View service set (IEC 62541-4 clause 5.8), called on the local server.

#include <cstdint>
#include <vector>

#include "opcua/requests.h"

namespace opcua {
class Server;
}

namespace opcua::services {

/// Every reference of the description (the local call needs no continuation points).
BrowseResult browse(Server& server, const BrowseDescription& description, uint32_t maxReferences = 0);
std::vector<ReferenceDescription> browseAll(Server& server, const BrowseDescription& description);
BrowsePathResult translateBrowsePathToNodeIds(Server& server, const BrowsePath& path);
/// Follows hierarchical references from `origin` by browse names.
BrowsePathResult browseSimplifiedBrowsePath(Server& server, const NodeId& origin,
                                            const std::vector<QualifiedName>& browsePath);

/// The Browse and TranslateBrowsePathsToNodeIds services on decoded requests.
BrowseResponse browse(Server& server, const BrowseRequest& request);
TranslateBrowsePathsToNodeIdsResponse translateBrowsePathsToNodeIds(
    Server& server, const TranslateBrowsePathsToNodeIdsRequest& request);

}  // namespace opcua::services
