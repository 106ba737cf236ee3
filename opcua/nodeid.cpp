#include "opcua/nodeid.h"

#include <charconv>
#include <tuple>

#include "opcua/exception.h"

namespace opcua {

namespace {

// FNV-1a, so that equal ids hash alike on every platform.
std::size_t fnv(const void* data, std::size_t n, std::size_t h) noexcept {
    const auto* p = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

template <typename Int>
bool parseInt(std::string_view text, Int& out) noexcept {
    if (text.empty()) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

bool NodeId::isNull() const noexcept {
    const auto* n = std::get_if<uint32_t>(&id_);
    return ns_ == 0 && n != nullptr && *n == 0;
}

NodeIdType NodeId::getIdentifierType() const noexcept {
    static constexpr NodeIdType kTypes[] = {NodeIdType::Numeric, NodeIdType::String, NodeIdType::Guid,
                                            NodeIdType::ByteString, NodeIdType::String};
    return kTypes[id_.index()];
}

template <typename T>
const T& NodeId::getIdentifierAs() const {
    own();
    const T* p = std::get_if<T>(&id_);
    if (p == nullptr) throw BadStatus(status::BadNodeIdInvalid);
    return *p;
}

template const uint32_t& NodeId::getIdentifierAs<uint32_t>() const;
template const std::string& NodeId::getIdentifierAs<std::string>() const;
template const Guid& NodeId::getIdentifierAs<Guid>() const;
template const ByteString& NodeId::getIdentifierAs<ByteString>() const;

std::string NodeId::toString() const {
    std::string out = ns_ == 0 ? std::string() : "ns=" + std::to_string(ns_) + ";";
    switch (id_.index()) {
        case 0:
            return out + "i=" + std::to_string(std::get<0>(id_));
        case 1:
        case kBorrowed:
            return out.append("s=").append(text());
        case 2:
            return out + "g=" + std::get<2>(id_).toString();
        default:
            return out + "b=" + std::get<3>(id_).toBase64();
    }
}

bool NodeId::tryParse(std::string_view text, NodeId& out) {
    uint16_t ns = 0;
    if (text.substr(0, 3) == "ns=") {
        const auto semi = text.find(';');
        if (semi == std::string_view::npos || !parseInt(text.substr(3, semi - 3), ns)) return false;
        text.remove_prefix(semi + 1);
    }
    if (text.size() < 2 || text[1] != '=') return false;
    const std::string_view body = text.substr(2);
    switch (text[0]) {
        case 'i': {
            uint32_t n = 0;
            if (!parseInt(body, n)) return false;
            out = NodeId(ns, n);
            return true;
        }
        case 's':
            out = NodeId(ns, std::string(body));
            return true;
        case 'g': {
            Guid g;
            if (!Guid::parse(body, g)) return false;
            out = NodeId(ns, g);
            return true;
        }
        case 'b': {
            ByteString b;
            if (!ByteString::fromBase64(body, b)) return false;
            out = NodeId(ns, std::move(b));
            return true;
        }
        default:
            return false;
    }
}

NodeId NodeId::parse(std::string_view text) {
    NodeId id;
    if (!tryParse(text, id)) throw BadStatus(status::BadNodeIdInvalid);
    return id;
}

std::size_t NodeId::hash() const noexcept {
    std::size_t h = 14695981039346656037ULL;
    h = fnv(&ns_, sizeof ns_, h);
    const auto kind = static_cast<uint8_t>(kindIndex());
    h = fnv(&kind, 1, h);
    switch (id_.index()) {
        case 0: {
            const uint32_t n = std::get<0>(id_);
            return fnv(&n, sizeof n, h);
        }
        case 1:
        case kBorrowed: {
            const std::string_view t = text();
            return fnv(t.data(), t.size(), h);
        }
        case 2: {
            const Guid& g = std::get<2>(id_);
            h = fnv(&g.data1, 4, h);
            h = fnv(&g.data2, 2, h);
            h = fnv(&g.data3, 2, h);
            return fnv(g.data4.data(), 8, h);
        }
        default:
            return fnv(std::get<3>(id_).data(), std::get<3>(id_).size(), h);
    }
}

std::string ExpandedNodeId::toString() const {
    std::string out;
    if (serverIndex_ != 0) out += "svr=" + std::to_string(serverIndex_) + ";";
    std::string id = id_.toString();
    if (!namespaceUri_.empty()) {
        // The URI takes the place of the namespace index.
        if (id.rfind("ns=", 0) == 0) id.erase(0, id.find(';') + 1);
        out += "nsu=" + namespaceUri_ + ";";
    }
    return out + id;
}

std::size_t ExpandedNodeId::hash() const noexcept {
    std::size_t h = id_.hash();
    h = fnv(namespaceUri_.data(), namespaceUri_.size(), h);
    return fnv(&serverIndex_, sizeof serverIndex_, h);
}

bool operator<(const ExpandedNodeId& a, const ExpandedNodeId& b) noexcept {
    return std::tie(a.serverIndex_, a.namespaceUri_, a.id_) < std::tie(b.serverIndex_, b.namespaceUri_, b.id_);
}

}  // namespace opcua
