#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "opcua/types.h"
#include "opcua/ua/nodeidenum.h"

namespace opcua {

class Decoder;
class NodeStore;
namespace services {
class BorrowedReadIds;
}

/// Text of a string id that lies in a decoded message's bytes, not in the id. Only the decoder
/// makes one, and no NodeId ever hands it on: a copy or move of such an id owns its text.
struct BorrowedText {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string_view view() const noexcept { return {data, size}; }
    friend bool operator==(const BorrowedText& a, const BorrowedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator<(const BorrowedText& a, const BorrowedText& b) noexcept { return a.view() < b.view(); }
};

/// Kind of a NodeId's identifier, numbered as in the binary encoding's identifier types.
enum class NodeIdType : uint8_t { Numeric = 0, String = 3, Guid = 4, ByteString = 5 };

/// An OPC UA node identifier: a namespace index and a numeric, string, GUID or opaque identifier.
class NodeId {
public:
    /// The last alternative is never seen from outside: getIdentifier() turns borrowed text into
    /// an owned string first.
    using Identifier = std::variant<uint32_t, std::string, Guid, ByteString, BorrowedText>;

    /// The null node id, ns=0;i=0.
    NodeId() = default;
    NodeId(uint16_t namespaceIndex, uint32_t identifier) noexcept : ns_(namespaceIndex), id_(identifier) {}
    NodeId(uint16_t namespaceIndex, std::string identifier) : ns_(namespaceIndex), id_(std::move(identifier)) {}
    template <std::size_t N>
    NodeId(uint16_t namespaceIndex, const char (&identifier)[N]) : ns_(namespaceIndex), id_(std::string(identifier)) {}
    NodeId(uint16_t namespaceIndex, Guid identifier) noexcept : ns_(namespaceIndex), id_(identifier) {}
    NodeId(uint16_t namespaceIndex, ByteString identifier) : ns_(namespaceIndex), id_(std::move(identifier)) {}
    /// A namespace-0 id from one of the standard's id enums (ua::ObjectId::ObjectsFolder, ...).
    template <typename Enum, typename = std::enable_if_t<ua::IsNodeIdEnum<Enum>::value>>
    NodeId(Enum id) noexcept : ns_(0), id_(static_cast<uint32_t>(id)) {}  // NOLINT: implicit by design
    NodeId(const NodeId& other) : ns_(other.ns_), id_(other.owned()) {}
    // A move may copy borrowed text; noexcept all the same, so that containers move ids rather
    // than copy them (running out of memory there ends the program).
    NodeId(NodeId&& other) noexcept : ns_(other.ns_), id_(other.ownedMove()) {}
    NodeId& operator=(const NodeId& other) {
        if (this != &other) {
            ns_ = other.ns_;
            id_ = other.owned();
        }
        return *this;
    }
    NodeId& operator=(NodeId&& other) noexcept {
        if (this != &other) {
            ns_ = other.ns_;
            id_ = other.ownedMove();
        }
        return *this;
    }
    ~NodeId() = default;

    bool isNull() const noexcept;
    uint16_t getNamespaceIndex() const noexcept { return ns_; }
    NodeIdType getIdentifierType() const noexcept;
    const Identifier& getIdentifier() const {
        own();
        return id_;
    }
    /// The identifier as T (uint32_t, std::string, Guid or ByteString); throws BadStatus
    /// (BadNodeIdInvalid) when it is of another kind.
    template <typename T>
    const T& getIdentifierAs() const;

    /// "i=85" in namespace 0, else "ns=1;s=Merovan.K1"; "g=…" for GUIDs, "b=…" (base64) for opaque ids.
    std::string toString() const;
    /// Parses the form toString() gives; throws BadStatus (BadNodeIdInvalid) on malformed text.
    static NodeId parse(std::string_view text);
    static bool tryParse(std::string_view text, NodeId& out);

    std::size_t hash() const noexcept;

    friend bool operator==(const NodeId& a, const NodeId& b) noexcept {
        if (a.ns_ != b.ns_) return false;
        if (a.id_.index() == b.id_.index()) return a.id_ == b.id_;
        return a.isText() && b.isText() && a.text() == b.text();
    }
    friend bool operator!=(const NodeId& a, const NodeId& b) noexcept { return !(a == b); }
    /// Orders by namespace, then identifier kind, then identifier.
    friend bool operator<(const NodeId& a, const NodeId& b) noexcept {
        if (a.ns_ != b.ns_) return a.ns_ < b.ns_;
        if (a.id_.index() == b.id_.index()) return a.id_ < b.id_;
        if (a.isText() && b.isText()) return a.text() < b.text();
        return a.kindIndex() < b.kindIndex();
    }
    friend bool operator>(const NodeId& a, const NodeId& b) noexcept { return b < a; }
    friend bool operator<=(const NodeId& a, const NodeId& b) noexcept { return !(b < a); }
    friend bool operator>=(const NodeId& a, const NodeId& b) noexcept { return !(a < b); }

private:
    friend class Decoder;                    // decodes string ids in place
    friend class NodeStore;                  // hashes the text where it lies
    friend class services::BorrowedReadIds;  // lets go of borrowed text in place

    /// Null in place of borrowed text (whose message is going); any other id stays as it is.
    void forgetBorrowed() noexcept {
        if (id_.index() == kBorrowed) id_.emplace<0>(0U);
    }

    static constexpr std::size_t kBorrowed = 4;
    bool isText() const noexcept { return id_.index() == 1 || id_.index() == kBorrowed; }
    std::size_t kindIndex() const noexcept { return id_.index() == kBorrowed ? 1 : id_.index(); }
    /// The text of a string id, owned or borrowed.
    std::string_view text() const noexcept {
        return id_.index() == kBorrowed ? std::get<kBorrowed>(id_).view() : std::string_view(std::get<1>(id_));
    }
    Identifier owned() const {
        if (id_.index() == kBorrowed) return Identifier(std::in_place_index<1>, std::get<kBorrowed>(id_).view());
        return id_;
    }
    Identifier ownedMove() {
        if (id_.index() == kBorrowed) return owned();
        return std::move(id_);
    }
    // Borrowed ids live in decoded requests, which one thread uses at a time.
    void own() const {
        if (id_.index() == kBorrowed) id_ = owned();
    }

    uint16_t ns_ = 0;
    mutable Identifier id_ = uint32_t{0};
};

/// A NodeId that may name its namespace by URI and live on another server.
class ExpandedNodeId {
public:
    ExpandedNodeId() = default;
    ExpandedNodeId(NodeId id) : id_(std::move(id)) {}  // NOLINT: implicit by design
    ExpandedNodeId(NodeId id, std::string namespaceUri, uint32_t serverIndex)
        : id_(std::move(id)), namespaceUri_(std::move(namespaceUri)), serverIndex_(serverIndex) {}

    const NodeId& getNodeId() const noexcept { return id_; }
    NodeId& getNodeId() noexcept { return id_; }
    const std::string& getNamespaceUri() const noexcept { return namespaceUri_; }
    uint32_t getServerIndex() const noexcept { return serverIndex_; }
    bool isLocal() const noexcept { return serverIndex_ == 0; }
    /// "svr=1;nsu=http://…;s=…" with the parts that are set, else the node id's own text.
    std::string toString() const;
    std::size_t hash() const noexcept;

    friend bool operator==(const ExpandedNodeId& a, const ExpandedNodeId& b) noexcept {
        return a.id_ == b.id_ && a.namespaceUri_ == b.namespaceUri_ && a.serverIndex_ == b.serverIndex_;
    }
    friend bool operator!=(const ExpandedNodeId& a, const ExpandedNodeId& b) noexcept { return !(a == b); }
    friend bool operator<(const ExpandedNodeId& a, const ExpandedNodeId& b) noexcept;

private:
    NodeId id_;
    std::string namespaceUri_;
    uint32_t serverIndex_ = 0;
};

}  // namespace opcua

template <>
struct std::hash<opcua::NodeId> {
    std::size_t operator()(const opcua::NodeId& id) const noexcept { return id.hash(); }
};

template <>
struct std::hash<opcua::ExpandedNodeId> {
    std::size_t operator()(const opcua::ExpandedNodeId& id) const noexcept { return id.hash(); }
};
