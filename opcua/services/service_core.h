#pragma once
// The server-side cores of the service sets, shared by the local calls and the sessions. They
// run on the server's thread with the node store at hand.

#include <array>
#include <cstddef>

#include "opcua/address_space.h"
#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/structures.h"

namespace opcua::services {

ReadResponse serveRead(AddressSpace& space, const ReadRequest& request, std::size_t maxNodes);

/// What serveReadEncoded keeps between requests, so that a Read constructs nothing: the ids of a
/// block of operations and the value being encoded. One for the server's thread.
struct ReadScratch {
    static constexpr std::size_t kBlock = NodeStore::kFindBlock;
    /// String ids may still point into an earlier request: decoded over, never copied or moved.
    std::array<ReadValueId, kBlock> ids;
    DataValue value;
};

/// A Read served from its encoding, as serveRead serves it decoded: `request` stands after the
/// request header, and the response's results and diagnostics are appended to `response` (held
/// open by the caller) after its header. The operations are decoded, looked up, served and
/// encoded a block at a time, so that no request or response object stands between the message
/// and its answer and a block's ids, nodes and values are still in cache when they are used.
/// Returns the service result; a bad one leaves `response` without results, to be dropped. Throws
/// BadStatus as the decoder does for a body that is not a whole ReadRequest, before any refusal.
StatusCode serveReadEncoded(AddressSpace& space, std::size_t maxNodes, Decoder& request, Encoder& response,
                            ReadScratch& scratch);
/// The request-level checks of Write (nothing to do, too many operations) into `response`;
/// false when they refuse it.
bool acceptWrite(const WriteRequest& request, std::size_t maxNodes, WriteResponse& response);
WriteResponse serveWrite(AddressSpace& space, const WriteRequest& request, std::size_t maxNodes);

}  // namespace opcua::services
