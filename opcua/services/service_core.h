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
/// block of operations and the value being encoded. One for the server's thread; neither copied
/// nor moved, and its ids are reached only through a BorrowedReadIds.
class ReadScratch {
public:
    static constexpr std::size_t kBlock = NodeStore::kFindBlock;
    ReadScratch() = default;
    ReadScratch(const ReadScratch&) = delete;
    ReadScratch& operator=(const ReadScratch&) = delete;

private:
    friend class BorrowedReadIds;
    std::array<ReadValueId, kBlock> ids_;
    DataValue value_;
};

/// The scratch's ids while one request's operations are decoded into them, their string ids'
/// text borrowed from that request's message (a Decoder with borrowText()). It lives on the
/// stack of the call that serves the message, inside the message's lifetime: it cannot be
/// copied, moved or made on the heap, and as it goes every id lets go of its borrowed text. An id
/// copied out of it (a NodeId's copy) owns its text.
class BorrowedReadIds {
public:
    BorrowedReadIds(ReadScratch& scratch, Decoder& message) noexcept : scratch_(scratch), message_(message) {}
    ~BorrowedReadIds();
    BorrowedReadIds(const BorrowedReadIds&) = delete;
    BorrowedReadIds& operator=(const BorrowedReadIds&) = delete;
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

    /// Decodes the message's next `n` operations (at most kBlock) over ids 0..n; every field is
    /// decoded over what was there, so a Read constructs no id.
    void decodeNext(std::size_t n);
    const ReadValueId& operator[](std::size_t k) const noexcept { return scratch_.ids_[k]; }
    /// The value being encoded, kept with the ids.
    DataValue& value() noexcept { return scratch_.value_; }

private:
    ReadScratch& scratch_;
    Decoder& message_;
    std::size_t used_ = 0;  ///< ids decoded from this message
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
