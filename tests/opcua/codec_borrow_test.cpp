// Requests decoded with their string NodeIds borrowing the message's bytes: no heap string per
// id, and no id that outlives the bytes it points into (run under AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "opcua/encoding.h"
#include "opcua/requests.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// Counts every allocation of this test program, so that a test can tell how many a call made.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// What the replaced operator new took from malloc goes back to free (GCC 12 at -O2 warns,
// wrongly, of a mismatch once these are inlined).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace opcua {
namespace {

// Longer than any short-string buffer, so that an owned copy would need the heap.
std::string tag(std::size_t i) {
    return "Merovan.Channel1.Controller7.Tag" + std::to_string(i);
}

std::vector<uint8_t> readRequestBytes(std::size_t count) {
    ReadRequest request;
    request.requestHeader.authenticationToken = NodeId(0, "a-session-token-longer-than-sixteen");
    for (std::size_t i = 0; i < count; ++i) {
        ReadValueId item;
        item.nodeId = NodeId(1, tag(i));
        item.attributeId = 13;
        request.nodesToRead.push_back(item);
    }
    std::vector<uint8_t> bytes;
    encodeMessage(request, bytes);
    return bytes;
}

TEST(BorrowedNodeIds, DecodeWithoutAHeapStringPerId) {
    constexpr std::size_t kIds = 1000;
    const std::vector<uint8_t> bytes = readRequestBytes(kIds);
    struct Case {
        const char* name;
        DecodedMessage (*decode)(const uint8_t*, std::size_t, DecodeLimits) noexcept;
        bool perId;
    } const cases[] = {{"owning", &decodeMessage, true}, {"borrowing", &decodeMessageBorrowing, false}};
    for (const Case& c : cases) {
        const std::size_t before = allocations.load();
        DecodedMessage decoded = c.decode(bytes.data(), bytes.size(), DecodeLimits{});
        const std::size_t made = allocations.load() - before;
        ASSERT_TRUE(decoded.status.isGood()) << c.name;
        EXPECT_EQ(made >= kIds, c.perId) << c.name << ": " << made << " allocations";
        const auto& items = decoded.get<ReadRequest>()->nodesToRead;
        ASSERT_EQ(items.size(), kIds);
        for (std::size_t i = 0; i < kIds; i += 97) {
            EXPECT_EQ(items[i].nodeId, NodeId(1, tag(i))) << c.name;
            EXPECT_EQ(items[i].nodeId.getIdentifierType(), NodeIdType::String);
        }
    }
}

TEST(BorrowedNodeIds, NothingOutlivesTheBytes) {
    // Each way an id can leave a decoded request, then the request and the caller's buffer
    // gone: under AddressSanitizer a view into either would be a use after free.
    std::vector<NodeId> copies, moved;
    std::optional<ReadRequest> taken;
    std::string asText, viaIdentifier;
    {
        auto bytes = std::make_unique<std::vector<uint8_t>>(readRequestBytes(3));
        DecodedMessage decoded = decodeMessageBorrowing(bytes->data(), bytes->size());
        bytes.reset();  // the message keeps its own copy
        DecodedMessage kept = std::move(decoded);
        auto& items = kept.get<ReadRequest>()->nodesToRead;
        copies.push_back(items[0].nodeId);
        NodeId assigned;
        assigned = items[1].nodeId;
        copies.push_back(assigned);
        moved.push_back(std::move(items[2].nodeId));
        asText = items[0].nodeId.toString();
        viaIdentifier = items[1].nodeId.getIdentifierAs<std::string>();
        // A copy of the whole structure, the only way a service handler (which sees the request
        // as const) can keep it.
        const ReadRequest& request = *kept.get<ReadRequest>();
        taken = request;
    }
    EXPECT_EQ(copies[0], NodeId(1, tag(0)));
    EXPECT_EQ(copies[1], NodeId(1, tag(1)));
    EXPECT_EQ(moved[0], NodeId(1, tag(2)));
    EXPECT_EQ(asText, "ns=1;s=" + tag(0));
    EXPECT_EQ(viaIdentifier, tag(1));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->requestHeader.authenticationToken, NodeId(0, "a-session-token-longer-than-sixteen"));
    EXPECT_EQ(taken->nodesToRead[0].nodeId, NodeId(1, tag(0)));
    EXPECT_EQ(taken->nodesToRead[1].nodeId.getIdentifierAs<std::string>(), tag(1));
}

TEST(BorrowedNodeIds, CompareHashAndOrderAsOwnedIds) {
    const std::vector<uint8_t> bytes = readRequestBytes(2);
    DecodedMessage decoded = decodeMessageBorrowing(bytes.data(), bytes.size());
    const auto& items = decoded.get<ReadRequest>()->nodesToRead;
    const NodeId& a = items[0].nodeId;
    const NodeId& b = items[1].nodeId;
    const NodeId ownedA(1, tag(0)), ownedB(1, tag(1));
    EXPECT_EQ(a, ownedA);
    EXPECT_EQ(ownedA, a);
    EXPECT_NE(a, b);
    EXPECT_NE(a, NodeId(2, tag(0)));
    EXPECT_NE(a, NodeId(1, 0U));
    EXPECT_EQ(std::hash<NodeId>{}(a), std::hash<NodeId>{}(ownedA));
    EXPECT_EQ(a < b, ownedA < ownedB);
    EXPECT_EQ(a < ownedB, ownedA < ownedB);
    EXPECT_FALSE(a < ownedA);
    EXPECT_FALSE(ownedA < a);
    EXPECT_TRUE(NodeId(1, 5U) < a);  // numeric ids before string ids, as for owned ones
    // A failed decode keeps nothing.
    DecodedMessage cut = decodeMessageBorrowing(bytes.data(), bytes.size() - 3);
    EXPECT_TRUE(cut.status.isBad());
    EXPECT_EQ(cut.get<ReadRequest>(), nullptr);
}

}  // namespace
}  // namespace opcua
