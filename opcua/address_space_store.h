#pragma once
// The table behind AddressSpace::find: open addressing with linear probing, each slot one cache
// line holding the id's full hash, the node, the id itself when it is short (numeric ids and
// text of up to kSlotText bytes), where the node's id text lies and, for a readable variable
// served by a value source, that source. A lookup of a short id touches its slot alone; a hash
// match on a longer one is confirmed against the node's own id. A Read of such a variable's
// value calls the source the slot names and leaves the node alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opcua/address_space_node.h"
#include "opcua/nodeid.h"

namespace opcua {

namespace detail {
/// Memory for a large table read at random: from 2 MiB up it is asked for in huge pages, so
/// that a lookup does not also walk the page tables (which, in a virtual machine, costs about
/// as much as the miss itself).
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
    /// bound by memory: so lookups run ahead, a window of slots prefetched before they are
    /// read; a slot found prefetches, for the caller, the value source's read callback or, for
    /// any other node, the node's hot fields and its id's text. The caller serves what it
    /// looked up a block at a time (kFindBlock ids), while they are in cache.
    static constexpr std::size_t kFindBlock = 256;
    template <typename IdAt>
    void findMany(std::size_t count, IdAt idAt, Found* out) const {
        constexpr std::size_t kWindow = 16;
        uint64_t hashes[kWindow];  // a ring: the hash of id i is used kWindow steps after it is made
        for (std::size_t i = 0; i < count + kWindow; ++i) {
            if (i >= kWindow) {
                const std::size_t k = i - kWindow;
                out[k] = findPrefetching(idAt(k), hashes[k % kWindow]);
            }
            if (i < count) {
                hashes[i % kWindow] = hashOf(idAt(i));
                prefetch(hashes[i % kWindow]);
            }
        }
    }

    /// Gives a node of this table its value source (null: its stored value is served).
    void setDataSource(NodeBase& node, std::unique_ptr<ValueBackendDataSource> source) noexcept;
    /// Sets the access level of a node of this table (whether a Read may call its source).
    void setAccessLevel(NodeBase& node, uint8_t level) noexcept;

    /// Takes the node unless its id is already taken (then the node is given back).
    std::unique_ptr<NodeBase> insert(std::unique_ptr<NodeBase> node);

    std::size_t size() const noexcept { return size_; }
    std::size_t slotCount() const noexcept { return slots_.size(); }
    /// How many slots a lookup of `id` inspects (1 when it sits where its hash points): a
    /// measure of clustering, for tests.
    std::size_t probeLength(const NodeId& id) const noexcept;

    /// The store's hash of an id; equal ids hash alike whether their text is owned or borrowed.
    static uint64_t hashOf(const NodeId& id) noexcept;

private:
    /// The longest id text a slot keeps.
    static constexpr std::size_t kSlotText = 28;
    /// A slot also notes where the node's id text lies, a hint to prefetch, never read
    /// through; and the value source a Read of its value calls (servesFromSource), kept as
    /// the node's source changes, through setDataSource alone.
    struct alignas(64) Slot {
        enum Key : uint8_t { kNone, kNumber, kText };  // kNone: compare with the node's id
        uint64_t hash = 0;
        NodeBase* node = nullptr;  // null: empty; owned by nodes_
        const void* textHint = nullptr;
        const ValueBackendDataSource* valueSource = nullptr;
        // The text ends the line: a comparison reading a whole word of it stays in the slot.
        char text[kSlotText] = {};  // kText: the id's text; kNumber: its number, in four bytes
        uint16_t ns = 0;
        Key key = kNone;
        uint8_t length = 0;
    };
    static_assert(sizeof(Slot) == 64);
    static Slot slotFor(NodeBase& node, uint64_t hash) noexcept;
    /// The node's source when a Read of its value is the source's read and nothing else: a
    /// variable, readable, whose source has a read callback.
    static const ValueBackendDataSource* servesFromSource(const NodeBase& node) noexcept;
    /// True when the slot holds `id` (its hash already matched).
    static bool holds(const Slot& slot, const NodeId& id) noexcept;
    void prefetch(uint64_t hash) const noexcept {
        if (size_ != 0) __builtin_prefetch(&slots_[hash & mask_]);
    }
    const Slot* findSlot(const NodeId& id, uint64_t hash) const noexcept;
    /// The slot that holds this node; null when the table does not.
    Slot* slotOf(const NodeBase& node) noexcept;
    /// find(), which also prefetches what a Read of the node found will read (see findMany).
    Found findPrefetching(const NodeId& id, uint64_t hash) const noexcept;
    void grow();
    void place(const Slot& slot) noexcept;

    std::vector<Slot, detail::LargeAllocator<Slot>> slots_;
    std::vector<std::unique_ptr<NodeBase>> nodes_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace opcua
