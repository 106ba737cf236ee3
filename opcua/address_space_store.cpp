#include "opcua/address_space_store.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "opcua/accesslevel.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace opcua {

namespace {

uint64_t finish(uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 29);
}

// Eight bytes at a time, each word mixed in by a multiply and a shift: dotted paths differ
// mostly in their last bytes, which the final mix spreads over the whole word.
uint64_t hashText(std::string_view text, uint16_t ns) noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    uint64_t h = (0x9E3779B97F4A7C15ULL ^ n) + (uint64_t{ns} << 48);
    const auto mix = [&h](uint64_t w) {
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    };
    const std::size_t total = n;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (n != 0) {
        uint64_t w = 0;
        if (total >= 8)
            std::memcpy(&w, text.data() + total - 8, 8);  // the last eight bytes, overlapping
        else
            for (std::size_t i = 0; i < n; ++i) w |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
        mix(w);
    }
    return finish(h);
}

constexpr std::size_t kFirstBuckets = 1024;

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kCacheLine = 64;

}  // namespace

void* detail::allocateLarge(std::size_t bytes, std::size_t alignment) {
    if (bytes < kHugePage) return ::operator new (bytes, std::align_val_t{std::max(alignment, kCacheLine)});
    // Whole huge pages, aligned, so that the advice covers all of the table and nothing else.
    void* p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (!p) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(p, bytes, MADV_HUGEPAGE);  // advice: the table works the same without it
#endif
    return p;
}

void detail::freeLarge(void* p, std::size_t bytes, std::size_t alignment) noexcept {
    if (bytes < kHugePage)
        ::operator delete (p, std::align_val_t{std::max(alignment, kCacheLine)});
    else
        std::free(p);
}

uint64_t NodeStore::hashOf(const NodeId& id) noexcept {
    // String ids (the product's dotted paths) are the hot case: hashed a word at a time.
    if (id.isText()) return hashText(id.text(), id.ns_);
    if (const auto* n = std::get_if<uint32_t>(&id.id_))
        return finish((uint64_t{id.ns_} << 32 | *n) * 0x9E3779B97F4A7C15ULL);
    return finish(id.hash());
}

void NodeBase::mustNotBeStored() const {
    if (stored_) throw std::logic_error("a stored node's id, access level and value source are set through its table");
}

void NodeBase::setDataSource(std::unique_ptr<ValueBackendDataSource> source) {
    mustNotBeStored();
    dataSource_ = {source.release(), ValueSourceRelease{true}};  // a node not stored owns its source
}

void NodeBase::setNodeId(NodeId id) {
    mustNotBeStored();
    nodeId = std::move(id);
}

void NodeBase::setAccessLevel(uint8_t level) {
    mustNotBeStored();
    accessLevel = level;
}

NodeStore::~NodeStore() = default;

const ValueBackendDataSource* NodeStore::servesFromSource(const NodeBase& node) noexcept {
    const ValueBackendDataSource* source = node.dataSource();
    const bool readable = (node.accessLevel & static_cast<uint8_t>(AccessLevel::CurrentRead)) != 0;
    return node.nodeClass == NodeClass::Variable && readable && source && source->read ? source : nullptr;
}

NodeStore::Slot NodeStore::slotFor(NodeBase& node, uint64_t hash) noexcept {
    Slot slot;
    slot.hash = hash;
    slot.node = &node;
    slot.valueSource = servesFromSource(node);
    const NodeId& id = node.nodeId;
    slot.ns = id.ns_;
    if (id.isText()) {
        const std::string_view text = id.text();
        slot.textHint = text.data();
        if (text.size() <= kSlotText) {
            slot.key = Slot::kText;
            slot.length = static_cast<uint8_t>(text.size());
            if (!text.empty()) std::memcpy(slot.text, text.data(), text.size());
        }
    } else if (const auto* n = std::get_if<uint32_t>(&id.id_)) {
        slot.key = Slot::kNumber;
        std::memcpy(slot.text, n, sizeof *n);
    }
    return slot;
}

bool NodeStore::holds(const Slot& slot, const NodeId& id) noexcept {
    switch (slot.key) {
        case Slot::kText: {
            if (!id.isText() || id.ns_ != slot.ns) return false;
            const std::string_view text = id.text();
            return text.size() == slot.length && std::memcmp(text.data(), slot.text, text.size()) == 0;
        }
        case Slot::kNumber: {
            const auto* n = std::get_if<uint32_t>(&id.id_);
            return n && id.ns_ == slot.ns && std::memcmp(n, slot.text, sizeof *n) == 0;
        }
        case Slot::kNone:
            break;
    }
    return slot.node->nodeId == id;
}

const NodeStore::Slot* NodeStore::findSlot(const NodeId& id, uint64_t hash) const noexcept {
    if (index_.empty()) return nullptr;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Bucket b = index_[i];
        if (b == 0) return nullptr;
        if (!sameTag(b, hash)) continue;
        const Slot& s = slots_[slotIn(b)];
        if (s.hash == hash && holds(s, id)) return &s;
    }
}

NodeBase* NodeStore::find(const NodeId& id, uint64_t hash) const noexcept {
    const Slot* s = findSlot(id, hash);
    return s ? s->node : nullptr;
}

NodeStore::Found NodeStore::confirm(const NodeId& id, uint64_t hash, std::size_t slot) const noexcept {
    if (slot == kNoSlot) return {};  // no bucket looks like the id's: the table does not hold it
    const bool named = slots_[slot].hash == hash && holds(slots_[slot], id);
    const Slot* s = named ? &slots_[slot] : findSlot(id, hash);
    if (!s) return {};
    if (s->valueSource) {
        // The read callback, both ends: it lies within a line unless the source's size says otherwise.
        const char* read = reinterpret_cast<const char*>(&s->valueSource->read);
        __builtin_prefetch(read);
        __builtin_prefetch(read + sizeof s->valueSource->read - 1);
    } else {
        if (s->textHint) __builtin_prefetch(s->textHint);
        const char* p = reinterpret_cast<const char*>(s->node);
        // The hot span, whatever its alignment: its first and last bytes' lines and those between.
        for (std::size_t at = 0; at < kHotNodeBytes; at += 64) __builtin_prefetch(p + at);
        __builtin_prefetch(p + kHotNodeBytes - 1);
    }
    return {s->node, s->valueSource};
}

NodeStore::Slot* NodeStore::slotOf(const NodeBase& node) noexcept {
    if (index_.empty()) return nullptr;
    const uint64_t hash = hashOf(node.nodeId);
    for (std::size_t i = hash & mask_; index_[i] != 0; i = (i + 1) & mask_)
        if (Slot& s = slots_[slotIn(index_[i])]; s.node == &node) return &s;
    return nullptr;
}

ValueBackendDataSource* NodeStore::SourceArena::keep(ValueBackendDataSource&& source) {
    if (!free_.empty()) {
        ValueBackendDataSource* kept = free_.back();
        free_.pop_back();
        *kept = std::move(source);
        return kept;
    }
    // Room first, so that nothing throws once the source has moved, nor in release().
    if (free_.capacity() < made_ + 1) free_.reserve(2 * made_ + 64);
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
        const std::size_t size = chunks_.empty() ? kFirstChunk : std::min(2 * chunks_.back().capacity(), kLargestChunk);
        chunks_.emplace_back().reserve(size);  // never grown past: what it holds stays where it is
    }
    ++made_;
    return &chunks_.back().emplace_back(std::move(source));
}

void NodeStore::SourceArena::release(ValueBackendDataSource* kept) noexcept {
    *kept = ValueBackendDataSource{};  // what its callbacks hold goes now
    free_.push_back(kept);             // within the room keep() made
}

void NodeStore::setDataSource(NodeBase& node, std::unique_ptr<ValueBackendDataSource> source) {
    Slot* slot = slotOf(node);
    if (!slot) {  // not one of this table's nodes
        node.dataSource_ = {source.release(), ValueSourceRelease{true}};
        return;
    }
    // A stored node's source lies among the table's; a new one takes the old one's place.
    if (ValueBackendDataSource* kept = node.dataSource_.get(); kept && source) {
        *kept = std::move(*source);
    } else if (kept) {
        sources_.release(kept);
        node.dataSource_.reset();
    } else if (source) {
        node.dataSource_ = {sources_.keep(std::move(*source)), ValueSourceRelease{false}};
    }
    slot->valueSource = servesFromSource(node);
}

void NodeStore::setAccessLevel(NodeBase& node, uint8_t level) noexcept {
    node.accessLevel = level;
    if (Slot* slot = slotOf(node)) slot->valueSource = servesFromSource(node);
}

std::size_t NodeStore::probeLength(const NodeId& id) const noexcept {
    if (index_.empty()) return 0;
    const uint64_t hash = hashOf(id);
    std::size_t n = 1;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_, ++n) {
        const Bucket b = index_[i];
        if (b == 0) return n;
        if (!sameTag(b, hash)) continue;
        if (const Slot& s = slots_[slotIn(b)]; s.hash == hash && holds(s, id)) return n;
    }
}

std::unique_ptr<NodeBase> NodeStore::insert(std::unique_ptr<NodeBase> node) {
    const uint64_t hash = hashOf(node->nodeId);
    if (find(node->nodeId, hash)) return node;
    // At most half full: linear probing stays short, and an empty bucket always ends a search.
    if ((slots_.size() + 1) * 2 > index_.size()) grow();
    if (slots_.size() == slots_.capacity()) slots_.reserve(2 * slots_.size() + 64);
    if (nodes_.size() == nodes_.capacity()) nodes_.reserve(2 * nodes_.size() + 64);
    // The node's source joins the table's, side by side in the order they come, so that a Read
    // of many values in that order finds them in a row.
    if (node->dataSource_)
        node->dataSource_ = {sources_.keep(std::move(*node->dataSource_)), ValueSourceRelease{false}};
    // Nothing below throws.
    node->stored_ = true;
    slots_.push_back(slotFor(*node, hash));
    nodes_.push_back(std::move(node));
    place(hash, slots_.size() - 1);
    return nullptr;
}

void NodeStore::grow() {
    decltype(index_) bigger(index_.empty() ? kFirstBuckets : index_.size() * 2);
    bigger.swap(index_);
    mask_ = index_.size() - 1;
    for (std::size_t i = 0; i < slots_.size(); ++i) place(slots_[i].hash, i);  // no id is hashed again
}

void NodeStore::place(uint64_t hash, std::size_t slot) noexcept {
    std::size_t i = hash & mask_;
    while (index_[i] != 0) i = (i + 1) & mask_;
    index_[i] = bucketFor(hash, slot);
}

}  // namespace opcua
