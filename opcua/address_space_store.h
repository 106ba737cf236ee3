#pragma once
// The table behind AddressSpace::find: open addressing with linear probing, each slot holding
// the id's full hash and the node. A lookup touches one slot (usually one cache line) and the
// node itself, which the caller reads next anyway; a hash match is confirmed against the
// node's own id, so the table keeps no copy of the keys.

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
    /// Asks the processor for the slot of `hash` ahead of a find: a batch looks up its next ids
    /// while it serves this one.
    void prefetch(uint64_t hash) const noexcept;
    /// The node of the first slot holding `hash`, its id not compared: a guess at the node a
    /// find will return, to prefetch it.
    NodeBase* candidate(uint64_t hash) const noexcept;
    /// Prefetches the text of a string id, which a find compares.
    static void prefetchText(const NodeId& id) noexcept {
        if (id.isText()) __builtin_prefetch(id.text().data());
    }

    /// Looks up `count` ids, the i-th being idAt(i), into out[0..count). A large batch is
    /// bound by memory, three misses an id (slot, node, the node's id text): so lookups run
    /// ahead in stages, each prefetching what the next stage reads, and the batch waits for
    /// memory about once a window. `warm(node)` runs a window before node's turn, for what the
    /// caller reads of it next. A caller that serves what it looked up does so a block at a
    /// time (kFindBlock ids), while the nodes are still in cache.
    static constexpr std::size_t kFindBlock = 256;
    template <typename IdAt, typename Warm>
    void findMany(std::size_t count, IdAt idAt, Warm warm, const NodeBase** out) const {
        constexpr std::size_t kWindow = 4;
        uint64_t hashes[kFindBlock];
        for (std::size_t first = 0; first < count; first += kFindBlock) {
            const std::size_t n = std::min(kFindBlock, count - first);
            for (std::size_t i = 0; i < n + 3 * kWindow; ++i) {
                if (i < n) {
                    hashes[i] = hashOf(idAt(first + i));
                    prefetch(hashes[i]);
                }
                if (i >= kWindow && i - kWindow < n)
                    if (const NodeBase* node = candidate(hashes[i - kWindow])) prefetchNode(node);
                if (i >= 2 * kWindow && i - 2 * kWindow < n)
                    if (const NodeBase* node = candidate(hashes[i - 2 * kWindow])) {
                        prefetchText(node->nodeId);
                        warm(*node);
                    }
                if (i >= 3 * kWindow) {
                    const std::size_t k = i - 3 * kWindow;
                    out[first + k] = find(idAt(first + k), hashes[k]);
                }
            }
        }
    }
    /// The node's hot fields (its first kHotNodeBytes).
    static void prefetchNode(const NodeBase* node) noexcept {
        const char* p = reinterpret_cast<const char*>(node);
        for (std::size_t at = 0; at < kHotNodeBytes; at += 64) __builtin_prefetch(p + at);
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
    struct Slot {
        uint64_t hash = 0;
        NodeBase* node = nullptr;  // null: empty; owned by nodes_
    };
    void grow();
    void place(uint64_t hash, NodeBase* node) noexcept;

    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<NodeBase>> nodes_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace opcua
