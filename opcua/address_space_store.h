#pragma once
// The table behind AddressSpace::find, in two parts. The slots, one cache line a node, lie in
// the order the nodes were added, as a client's tag list usually does: a Read of a whole
// plant walks them in a row. Each holds the id's full hash, the node, the id itself when it is
// short (numeric ids and text of up to kSlotText bytes), where the node's id text lies and,
// for a readable variable served by a value source, that source. The index finds a slot:
// open addressing with linear probing over buckets of eight bytes (the slot's number and the
// hash's upper half), at most half full, so that it stays small enough to be cached whatever
// the space's size. A lookup of a short id touches one bucket and its slot; a hash match on
// a longer one is confirmed against the node's own id. A Read of such a variable's value
// calls the source the slot names and leaves the node alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opcua/address_space_node.h"
#include "opcua/nodeid.h"

namespace opcua {

namespace detail {
/// Memory for a large table read at random, in whole cache lines: from 2 MiB up it is asked
/// for in huge pages, so that a lookup does not also walk the page tables (which, in a virtual
/// machine, costs about as much as the miss itself).
void* allocateLarge(std::size_t bytes, std::size_t alignment);
void freeLarge(void* p, std::size_t bytes, std::size_t alignment) noexcept;

template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { freeLarge(p, n * sizeof(T), alignof(T)); }
    friend bool operator==(const LargeAllocator&, const LargeAllocator&) noexcept { return true; }
    friend bool operator!=(const LargeAllocator&, const LargeAllocator&) noexcept { return false; }
};
}  // namespace detail

class NodeStore {
public:
    NodeStore() = default;
    ~NodeStore();
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    /// The node with this id, null when there is none.
    NodeBase* find(const NodeId& id) const noexcept { return find(id, hashOf(id)); }
    NodeBase* find(const NodeId& id, uint64_t hash) const noexcept;

    /// What a batch lookup finds of an id: its node (null when there is none) and, when the
    /// node is a readable variable whose value a source reads, that source. A Read of the
    /// value calls valueSource with the id it was asked for (equal to the node's, and in the
    /// request, so in cache) and needs nothing else of the node.
    struct Found {
        const NodeBase* node = nullptr;
        const ValueBackendDataSource* valueSource = nullptr;
    };

    /// Looks up `count` ids, the i-th being idAt(i), into out[0..count). A large batch is
    /// bound by memory, not by work: so the lookup is a pipeline of three steps, kAhead ids
    /// apart, none of which reads memory that the step before did not prefetch kAhead ids
    /// earlier. An id is hashed and its bucket prefetched; the index is probed from that
    /// bucket and the slot it names prefetched; that slot is read, which confirms the id (else
    /// the index is searched again: the rare case of two ids whose buckets look alike), and
    /// what a Read of the node found will read is prefetched for the caller: the value
    /// source's read callback or, for any other node, the node's hot fields and its id's text.
    /// The caller serves what it looked up a block at a time (kFindBlock ids), while they are
    /// in cache.
    static constexpr std::size_t kFindBlock = 256;
    template <typename IdAt>
    void findMany(std::size_t count, IdAt idAt, Found* out) const {
        struct InFlight {
            uint64_t hash;
            std::size_t slot;  // the slot the index named, or kNoSlot
        };
        InFlight ring[kRing];  // id i's entry is made at step i and used up at step i + 2 * kAhead
        for (std::size_t i = 0; i < count + 2 * kAhead; ++i) {
            if (i >= 2 * kAhead) {
                const std::size_t k = i - 2 * kAhead;
                out[k] = confirm(idAt(k), ring[k % kRing].hash, ring[k % kRing].slot);
            }
            if (i >= kAhead && i - kAhead < count) {
                InFlight& f = ring[(i - kAhead) % kRing];
                f.slot = slotNamed(f.hash);
            }
            if (i < count) {
                ring[i % kRing].hash = hashOf(idAt(i));
                prefetchBucket(ring[i % kRing].hash);
            }
        }
    }

    /// Gives a node of this table its value source (null: its stored value is served). The
    /// table keeps its nodes' sources among its own: a node's source stays where it is for as
    /// long as the node has one, a new one taking its place.
    void setDataSource(NodeBase& node, std::unique_ptr<ValueBackendDataSource> source);
    /// Sets the access level of a node of this table (whether a Read may call its source).
    void setAccessLevel(NodeBase& node, uint8_t level) noexcept;

    /// Takes the node unless its id is already taken (then the node is given back).
    std::unique_ptr<NodeBase> insert(std::unique_ptr<NodeBase> node);

    std::size_t size() const noexcept { return slots_.size(); }
    std::size_t bucketCount() const noexcept { return index_.size(); }
    /// How many buckets a lookup of `id` inspects (1 when it sits where its hash points): a
    /// measure of clustering, for tests.
    std::size_t probeLength(const NodeId& id) const noexcept;

    /// The store's hash of an id; equal ids hash alike whether their text is owned or borrowed.
    static uint64_t hashOf(const NodeId& id) noexcept;

private:
    /// The longest id text a slot keeps.
    static constexpr std::size_t kSlotText = 28;
    /// How many ids a step of the batch lookup runs ahead of the next: enough that what it
    /// prefetched has come from memory by the time the next step reads it.
    static constexpr std::size_t kAhead = 16, kRing = 2 * kAhead;
    static constexpr std::size_t kNoSlot = ~std::size_t{0};
    /// A slot also notes where the node's id text lies, a hint to prefetch, never read
    /// through; and the value source a Read of its value calls (servesFromSource), kept as
    /// the node's source changes, through setDataSource alone.
    struct alignas(64) Slot {
        enum Key : uint8_t { kNone, kNumber, kText };  // kNone: compare with the node's id
        uint64_t hash = 0;
        NodeBase* node = nullptr;  // owned by nodes_
        const void* textHint = nullptr;
        const ValueBackendDataSource* valueSource = nullptr;
        // The text ends the line: a comparison reading a whole word of it stays in the slot.
        char text[kSlotText] = {};  // kText: the id's text; kNumber: its number, in four bytes
        uint16_t ns = 0;
        Key key = kNone;
        uint8_t length = 0;
    };
    static_assert(sizeof(Slot) == 64);
    /// A bucket of the index: 0 when empty, else the hash's upper half above the slot's
    /// number plus one. The lower half of the hash chose the bucket, so the upper half tells
    /// almost every other id apart without reading its slot.
    using Bucket = uint64_t;
    static Bucket bucketFor(uint64_t hash, std::size_t slot) noexcept {
        return (hash & ~Bucket{0xFFFFFFFF}) | (slot + 1);
    }
    static bool sameTag(Bucket b, uint64_t hash) noexcept { return ((b ^ hash) >> 32) == 0; }
    static std::size_t slotIn(Bucket b) noexcept { return (b & 0xFFFFFFFF) - 1; }

    static Slot slotFor(NodeBase& node, uint64_t hash) noexcept;
    /// The node's source when a Read of its value is the source's read and nothing else: a
    /// variable, readable, whose source has a read callback.
    static const ValueBackendDataSource* servesFromSource(const NodeBase& node) noexcept;
    /// True when the slot holds `id` (its hash already matched).
    static bool holds(const Slot& slot, const NodeId& id) noexcept;
    void prefetchBucket(uint64_t hash) const noexcept {
        if (!index_.empty()) __builtin_prefetch(&index_[hash & mask_]);
    }
    /// The slot the index names for this hash, prefetched; kNoSlot when it names none. It
    /// reads the buckets alone, which the probe finds in the line prefetched almost always.
    std::size_t slotNamed(uint64_t hash) const noexcept {
        if (index_.empty()) return kNoSlot;
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Bucket b = index_[i];
            if (b == 0) return kNoSlot;
            if (!sameTag(b, hash)) continue;
            __builtin_prefetch(&slots_[slotIn(b)]);
            return slotIn(b);
        }
    }
    const Slot* findSlot(const NodeId& id, uint64_t hash) const noexcept;
    /// The slot that holds this node; null when the table does not.
    Slot* slotOf(const NodeBase& node) noexcept;
    /// The batch lookup's last step: the id's node, found in `slot` (slotNamed) or else by
    /// find(), and the prefetch of what a Read of it will read (see findMany).
    Found confirm(const NodeId& id, uint64_t hash, std::size_t slot) const noexcept;
    void grow();
    void place(uint64_t hash, std::size_t slot) noexcept;

    /// The stored nodes' value sources, in chunks that never move, each twice the one before
    /// up to some 4 MiB; a source let go leaves its place to the next. A Read calls them at
    /// random as it does the slots, so the large chunks lie in huge pages as the slots do, and
    /// a source's read callback within one cache line.
    class SourceArena {
    public:
        ValueBackendDataSource* keep(ValueBackendDataSource&& source);
        void release(ValueBackendDataSource* kept) noexcept;

    private:
        static constexpr std::size_t kFirstChunk = 64;
        static constexpr std::size_t kLargestChunk = (std::size_t{4} << 20) / sizeof(ValueBackendDataSource);
        using Chunk = std::vector<ValueBackendDataSource, detail::LargeAllocator<ValueBackendDataSource>>;
        std::vector<Chunk> chunks_;
        std::vector<ValueBackendDataSource*> free_;  // with room for every place made
        std::size_t made_ = 0;
    };

    std::vector<Slot, detail::LargeAllocator<Slot>> slots_;      // in the order of insert
    std::vector<Bucket, detail::LargeAllocator<Bucket>> index_;  // a power of two, or empty
    std::vector<std::unique_ptr<NodeBase>> nodes_;
    SourceArena sources_;  // after the nodes, which point into it: the sources go while they are all there
    std::size_t mask_ = 0;
};

}  // namespace opcua
