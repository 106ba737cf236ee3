#pragma once
// The table behind AddressSpace::find: open addressing with linear probing, each slot holding
// the id's full hash, the node and where the node's id text and value source lie. A lookup
// touches one slot (usually one cache line) and the node itself, which the caller reads next
// anyway; a hash match is confirmed against the node's own id, so the table keeps no copy of
// the keys.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "opcua/address_space_node.h"
#include "opcua/nodeid.h"

namespace opcua {

class NodeStore {
public:
    NodeStore() = default;
    ~NodeStore();
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;

    /// The node with this id, null when there is none.
    NodeBase* find(const NodeId& id) const noexcept { return find(id, hashOf(id)); }
    NodeBase* find(const NodeId& id, uint64_t hash) const noexcept;

    /// Looks up `count` ids, the i-th being idAt(i), into out[0..count). A large batch is
    /// bound by memory: so lookups run ahead in two stages, the first prefetching the slot, the
    /// second, once the slot has come, the node's hot fields, its id's text and its value
    /// source together (the slot keeps where the last two lie), and the batch waits for memory
    /// about once a window. A caller that serves what it looked up does so a block at a time
    /// (kFindBlock ids), while the nodes are still in cache.
    static constexpr std::size_t kFindBlock = 256;
    template <typename IdAt>
    void findMany(std::size_t count, IdAt idAt, const NodeBase** out) const {
        constexpr std::size_t kWindow = 24;
        uint64_t hashes[kFindBlock];
        for (std::size_t first = 0; first < count; first += kFindBlock) {
            const std::size_t n = std::min(kFindBlock, count - first);
            for (std::size_t i = 0; i < n + 2 * kWindow; ++i) {
                if (i < n) {
                    hashes[i] = hashOf(idAt(first + i));
                    prefetch(hashes[i]);
                }
                if (i >= kWindow && i - kWindow < n) prefetchCandidate(hashes[i - kWindow]);
                if (i >= 2 * kWindow) {
                    const std::size_t k = i - 2 * kWindow;
                    out[first + k] = findNoting(idAt(first + k), hashes[k]);
                }
            }
        }
    }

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
    /// A slot also notes where the node's id text and value source lay when last looked up:
    /// hints to prefetch, never read through, so a stale one costs a wasted prefetch only.
    struct Slot {
        uint64_t hash = 0;
        NodeBase* node = nullptr;  // null: empty; owned by nodes_
        const void* textHint = nullptr;
        mutable const void* sourceHint = nullptr;
    };
    void prefetch(uint64_t hash) const noexcept {
        if (size_ != 0) __builtin_prefetch(&slots_[hash & mask_]);
    }
    /// Prefetches the hot fields, id text and value source of the node the first slot holding
    /// `hash` names, its id not compared.
    void prefetchCandidate(uint64_t hash) const noexcept;
    /// find(), which also notes the node's value source in its slot.
    NodeBase* findNoting(const NodeId& id, uint64_t hash) const noexcept;
    void grow();
    void place(const Slot& slot) noexcept;

    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<NodeBase>> nodes_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace opcua
