#pragma once
// View service set (IEC 62541-4 clause 5.8), called on the local server.

#include <cstdint>
#include <string_view>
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
/// The first child of `parent` by a forward hierarchical reference whose browse name has the
/// text `name`, in any namespace; the null id when there is none. Indexed: no scan of the
/// parent's references after the first call for it.
NodeId findChild(Server& server, const NodeId& parent, std::string_view name);
/// Follows hierarchical references from `origin` by browse names.
BrowsePathResult browseSimplifiedBrowsePath(Server& server, const NodeId& origin,
                                            const std::vector<QualifiedName>& browsePath);

/// The Browse service on a decoded request.
BrowseResponse browse(Server& server, const BrowseRequest& request);

}  // namespace opcua::services
