#pragma once
// Browsing the node store (IEC 62541-4 clauses 5.8.2 and 5.8.4).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/requests.h"

namespace opcua {

/// Every reference of the node that the description selects, in the order the node holds
/// them. Bad status: BadNodeIdUnknown, BadReferenceTypeIdInvalid, BadBrowseDirectionInvalid.
StatusCode browseReferences(const AddressSpace& space, const BrowseDescription& description,
                            std::vector<ReferenceDescription>& out);
/// The same one page at a time: at most `max` references from the node's reference number
/// `position` on. `position` is left at the next selected reference after the page, or at the
/// end of the node's references when none is left.
StatusCode browseReferencesFrom(const AddressSpace& space, const BrowseDescription& description, std::size_t& position,
                                std::size_t max, std::vector<ReferenceDescription>& out);

/// Follows a relative path; targets of the last element (IEC 62541-4 clause 5.8.4).
BrowsePathResult translateBrowsePath(const AddressSpace& space, const BrowsePath& path);

}  // namespace opcua
