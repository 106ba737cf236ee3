#pragma once
// The server-side cores of the service sets, shared by the local calls and the sessions. They
// run on the server's thread with the node store at hand.

#include <cstddef>

#include "opcua/address_space.h"
#include "opcua/requests.h"

namespace opcua::services {

ReadResponse serveRead(AddressSpace& space, const ReadRequest& request, std::size_t maxNodes);
/// The request-level checks of Write (nothing to do, too many operations) into `response`;
/// false when they refuse it.
bool acceptWrite(const WriteRequest& request, std::size_t maxNodes, WriteResponse& response);
WriteResponse serveWrite(AddressSpace& space, const WriteRequest& request, std::size_t maxNodes);

}  // namespace opcua::services
