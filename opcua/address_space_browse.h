#pragma once
// Browsing the node store (IEC 62541-4 clauses 5.8.2 and 5.8.4).

#include <vector>

#include "opcua/address_space.h"
#include "opcua/requests.h"

namespace opcua {

/// Every reference of the node that the description selects, in the order the node holds
/// them. Bad status: BadNodeIdUnknown, BadReferenceTypeIdInvalid, BadBrowseDirectionInvalid.
StatusCode browseReferences(const AddressSpace& space, const BrowseDescription& description,
                            std::vector<ReferenceDescription>& out);

/// Follows a relative path; targets of the last element (IEC 62541-4 clause 5.8.4).
BrowsePathResult translateBrowsePath(const AddressSpace& space, const BrowsePath& path);

}  // namespace opcua
