/*
 * Writes values in the binary encoding, mirroring the decoder. encode() dispatches on the
 * descriptor's kind, structures write their members in order, and composite built-ins go to
 * helpers that recurse back. While an Open is live, the put* writes go through grow(), which keeps
 * spare bytes in the vector past size_ so that a write is a plain store; when the outermost Open
 * ends, the vector is cut back to size_. EncodeDepth caps nesting through the shared depth_.
 * Structures inside Variants and ExtensionObjects are written as ExtensionObjects whose length is
 * patched in after the body.
 */
#include <algorithm>
#include <cstring>

#include "opcua/encoding.h"
#include "opcua/nodeid.h"
#include "opcua/typetable.h"

namespace opcua {

namespace {

// A fixed nesting cap for encoding, independent of any DecodeLimits.
constexpr int kMaxDepth = 100;

// Undoes the increment before throwing, as the decoder's guard does, because a throwing
// constructor gets no destructor call.
struct EncodeDepth {
    explicit EncodeDepth(int& depth) : depth_(depth) {
        if (++depth_ > kMaxDepth) {
            --depth_;
            throw BadStatus(status::BadEncodingLimitsExceeded);
        }
    }
    ~EncodeDepth() { --depth_; }
    EncodeDepth(const EncodeDepth&) = delete;
    EncodeDepth& operator=(const EncodeDepth&) = delete;
    int& depth_;
};

template <typename T>
const T& as(const void* p) {
    return *static_cast<const T*>(p);
}

}  // namespace

// For example, with size_ 100, n 4 and capacity 100, this reserves max(104, 200, 256) = 256 and
// resizes to min(256, max(104, 356)) = 256, leaving 152 spare bytes. Capacity at least doubles on
// each reserve, so appends stay amortized constant.
void Encoder::makeRoom(std::size_t n) {
    // Spare bytes in steps of a few hundred, within a capacity that grows geometrically.
    const std::size_t need = size_ + n;
    if (need > out_.capacity()) out_.reserve(std::max({need, 2 * out_.capacity(), std::size_t{256}}));
    out_.resize(std::min(out_.capacity(), std::max(need, size_ + 256)));
}

// Appends at out_.end(), which lies past any spare bytes, so these writes are for use while no
// encode() call is open.
void Encoder::writeUInt16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    out_.insert(out_.end(), b, b + 2);
}

void Encoder::writeUInt32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    out_.insert(out_.end(), b, b + 4);
}

// Writes the low word first, so the whole value stays little-endian.
void Encoder::writeUInt64(uint64_t v) {
    writeUInt32(static_cast<uint32_t>(v));
    writeUInt32(static_cast<uint32_t>(v >> 32));
}

void Encoder::writeBytes(const uint8_t* data, std::size_t size) {
    if (size != 0) out_.insert(out_.end(), data, data + size);
}

// Overwrites four bytes that were already written, little-endian; offset + 4 must not pass the
// vector's size.
void Encoder::patchUInt32(std::size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[offset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The Open cuts the vector back when the outermost call ends, also when a BadStatus unwinds it.
void Encoder::encode(const void* value, const TypeDescriptor& type) {
    const Open open(*this);
    encodeAny(value, type);
}

void Encoder::encodeArray(const void* vector, const TypeDescriptor& type) {
    const Open open(*this);
    encodeVector(vector, type);
}

void Encoder::encodeAny(const void* value, const TypeDescriptor& type) {
    switch (type.kind) {
        case TypeKind::Builtin:
            encodeBuiltin(value, type.builtin);
            break;
        // An enumeration goes out as the Int32 held in the first four bytes of its slot.
        case TypeKind::Enumeration: {
            int32_t v = 0;
            std::memcpy(&v, value, sizeof v);
            putInt32(v);
            break;
        }
        case TypeKind::Structure:
            encodeStructureBody(value, type);
            break;
    }
}

void Encoder::encodeVector(const void* vector, const TypeDescriptor& type) {
    // As in decoding, std::vector<bool> has no element array for ops, so each element is written
    // as one byte. An empty array is written with length 0, not the null -1.
    if (type.builtin == BuiltinType::Boolean && type.kind == TypeKind::Builtin) {
        const auto& v = as<std::vector<bool>>(vector);
        putInt32(static_cast<int32_t>(v.size()));
        for (const bool b : v) putByte(b ? 1 : 0);
        return;
    }
    const std::size_t n = type.ops->arraySize(vector);
    putInt32(static_cast<int32_t>(n));
    // arrayData gives mutable access; nothing is changed here.
    const auto* element = static_cast<const unsigned char*>(type.ops->arrayData(const_cast<void*>(vector)));
    const std::size_t stride = type.ops->size;
    if (type.kind == TypeKind::Builtin) {
        for (std::size_t i = 0; i < n; ++i, element += stride) encodeBuiltin(element, type.builtin);
    } else {
        for (std::size_t i = 0; i < n; ++i, element += stride) encodeAny(element, type);
    }
}

// Each structure takes one depth level. Its members are written in descriptor order, the order the
// decoder reads them.
void Encoder::encodeStructureBody(const void* value, const TypeDescriptor& type) {
    const EncodeDepth guard(depth_);
    auto* object = const_cast<void*>(value);
    for (std::size_t i = 0; i < type.memberCount; ++i) {
        const MemberDescriptor& m = type.members[i];
        const void* field = m.access(object);
        if (m.isArray)
            encodeVector(field, *m.type);
        else if (m.type->kind == TypeKind::Builtin)
            encodeBuiltin(field, m.type->builtin);  // most members: one dispatch less
        else
            encodeAny(field, *m.type);
    }
}

void Encoder::encodeString(const std::string& s) {
    // We do not tell null and empty strings apart; both go out as the null string.
    if (s.empty()) {
        putInt32(-1);
        return;
    }
    putInt32(static_cast<int32_t>(s.size()));
    putBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void Encoder::encodeByteString(const ByteString& b) {
    if (b.empty()) {
        putInt32(-1);
        return;
    }
    putInt32(static_cast<int32_t>(b.size()));
    putBytes(b.data(), b.size());
}

// Numeric ids take the smallest form that fits. Namespace 0 with id 85 gives 00 55, and namespace
// 2 with id 1000 gives 01 02 E8 03. Namespace 300, or an id above 0xFFFF, takes the seven-byte 02
// form. The variant index picks numeric, string, Guid or ByteString, and `flags` is ORed into the
// head byte for an ExpandedNodeId.
void Encoder::encodeNodeId(const NodeId& id, uint8_t flags) {
    const uint16_t ns = id.getNamespaceIndex();
    const auto& ident = id.getIdentifier();
    switch (ident.index()) {
        case 0: {
            const uint32_t n = std::get<0>(ident);
            if (ns == 0 && n <= 0xFF) {
                putByte(0x00 | flags);
                putByte(static_cast<uint8_t>(n));
            } else if (ns <= 0xFF && n <= 0xFFFF) {
                putByte(0x01 | flags);
                putByte(static_cast<uint8_t>(ns));
                put16(static_cast<uint16_t>(n));
            } else {
                putByte(0x02 | flags);
                put16(ns);
                put32(n);
            }
            break;
        }
        case 1:
            putByte(0x03 | flags);
            put16(ns);
            encodeString(std::get<1>(ident));
            break;
        case 2:
            putByte(0x04 | flags);
            put16(ns);
            encodeBuiltin(&std::get<2>(ident), BuiltinType::Guid);
            break;
        default:
            putByte(0x05 | flags);
            put16(ns);
            encodeByteString(std::get<3>(ident));
            break;
    }
}

void Encoder::encodeWrapped(const void* value, const TypeDescriptor& type) {
    // A structure as an ExtensionObject: encoding id, body kind 1, length, body.
    encodeNodeId(NodeId(0, type.binaryEncodingId), 0);
    putByte(0x01);
    // The length's position is remembered and four placeholder bytes are written, since the body's
    // size is known only once it is written.
    const std::size_t lengthAt = size();
    put32(0);
    encodeStructureBody(value, type);
    // For example, a length at offset 20 and a size of 32 after the body give 32 - 20 - 4 = 8 body
    // bytes.
    patchUInt32(lengthAt, static_cast<uint32_t>(size() - lengthAt - 4));
}

// A decoded object is written from its structure under the type's encoding id. A raw one repeats
// its id and encoding byte and, unless it has no body, the stored bytes with their length.
void Encoder::encodeExtensionObject(const ExtensionObject& e) {
    if (e.isDecoded()) {
        encodeWrapped(e.getDecodedData(), *e.getDecodedDataType());
        return;
    }
    encodeNodeId(e.getEncodedTypeId(), 0);
    const auto encoding = e.getEncoding();
    putByte(static_cast<uint8_t>(encoding));
    if (encoding != ExtensionObject::Encoding::EncodedNoBody) {
        putInt32(static_cast<int32_t>(e.getEncodedBody().size()));
        putBytes(e.getEncodedBody().data(), e.getEncodedBody().size());
    }
}

void Encoder::encodeVariant(const Variant& v) {
    const EncodeDepth guard(depth_);
    const TypeDescriptor* type = v.getType();
    if (type == nullptr) {
        putByte(0);
        return;
    }
    // The low bits are the descriptor's builtin id. 0x80 marks an array, and 0x40 is set only for
    // an array with a nonempty dimension list, which is written after the values, where
    // decodeVariant reads it.
    uint8_t mask = static_cast<uint8_t>(type->builtin);
    if (v.isArray()) mask |= 0x80;
    if (v.isArray() && !v.getArrayDimensions().empty()) mask |= 0x40;
    putByte(mask);
    // Built-ins and enumerations write the value or vector directly. A structure, whether a scalar
    // or each element of an array, is wrapped as a binary ExtensionObject, which decodeVariant
    // turns back into the structure when its type is known.
    if (type->kind != TypeKind::Structure) {
        if (v.isArray())
            encodeVector(v.data(), *type);
        else if (type->kind == TypeKind::Builtin)
            encodeBuiltin(v.data(), type->builtin);
        else
            encodeAny(v.data(), *type);
    } else if (v.isArray()) {
        const std::size_t n = type->ops->arraySize(v.data());
        putInt32(static_cast<int32_t>(n));
        auto* vec = const_cast<void*>(v.data());
        for (std::size_t i = 0; i < n; ++i) encodeWrapped(type->ops->arrayAt(vec, i), *type);
    } else {
        encodeWrapped(v.data(), *type);
    }
    if ((mask & 0x40) != 0) {
        putInt32(static_cast<int32_t>(v.getArrayDimensions().size()));
        for (const uint32_t d : v.getArrayDimensions()) put32(d);
    }
}

// The mask says which fields follow, written in bit order to match decodeDataValue.
void Encoder::encodeDataValue(const DataValue& v) {
    const EncodeDepth guard(depth_);
    const uint8_t mask = v.mask();
    putByte(mask);
    if (mask & DataValue::kValue) encodeVariant(v.getValue());
    if (mask & DataValue::kStatus) put32(v.getStatus().get());
    if (mask & DataValue::kSourceTimestamp) put64(static_cast<uint64_t>(v.getSourceTimestamp().get()));
    if (mask & DataValue::kSourcePicoseconds) put16(v.getSourcePicoseconds());
    if (mask & DataValue::kServerTimestamp) put64(static_cast<uint64_t>(v.getServerTimestamp().get()));
    if (mask & DataValue::kServerPicoseconds) put16(v.getServerPicoseconds());
}

void Encoder::encodeDiagnosticInfo(const DiagnosticInfo& d) {
    const EncodeDepth guard(depth_);
    // Each present optional sets its bit. The fields go out with locale before localizedText, the
    // order decodeDiagnosticInfo reads them.
    const uint8_t mask = (d.symbolicId ? 0x01 : 0) | (d.namespaceUri ? 0x02 : 0) | (d.localizedText ? 0x04 : 0) |
                         (d.locale ? 0x08 : 0) | (d.additionalInfo ? 0x10 : 0) | (d.innerStatusCode ? 0x20 : 0) |
                         (d.innerDiagnosticInfo ? 0x40 : 0);
    putByte(mask);
    if (d.symbolicId) putInt32(*d.symbolicId);
    if (d.namespaceUri) putInt32(*d.namespaceUri);
    if (d.locale) putInt32(*d.locale);
    if (d.localizedText) putInt32(*d.localizedText);
    if (d.additionalInfo) encodeString(*d.additionalInfo);
    if (d.innerStatusCode) put32(d.innerStatusCode->get());
    // Each inner info is one more level, so a chain deeper than kMaxDepth throws.
    if (d.innerDiagnosticInfo) encodeDiagnosticInfo(*d.innerDiagnosticInfo);
}

void Encoder::encodeBuiltin(const void* value, BuiltinType type) {
    switch (type) {
        case BuiltinType::Boolean:
            putByte(as<bool>(value) ? 1 : 0);
            break;
        case BuiltinType::SByte:
        case BuiltinType::Byte:
            putByte(as<uint8_t>(value));
            break;
        case BuiltinType::Int16:
        case BuiltinType::UInt16:
            put16(as<uint16_t>(value));
            break;
        case BuiltinType::Int32:
        case BuiltinType::UInt32:
            put32(as<uint32_t>(value));
            break;
        case BuiltinType::Int64:
        case BuiltinType::UInt64:
            put64(as<uint64_t>(value));
            break;
        case BuiltinType::Float:
            put32(detail::bitCast<uint32_t>(as<float>(value)));
            break;
        case BuiltinType::Double:
            put64(detail::bitCast<uint64_t>(as<double>(value)));
            break;
        case BuiltinType::String:
            encodeString(as<std::string>(value));
            break;
        case BuiltinType::DateTime:
            put64(static_cast<uint64_t>(as<DateTime>(value).get()));
            break;
        case BuiltinType::Guid: {
            const Guid& g = as<Guid>(value);
            put32(g.data1);
            put16(g.data2);
            put16(g.data3);
            putBytes(g.data4.data(), g.data4.size());
            break;
        }
        case BuiltinType::ByteString:
            encodeByteString(as<ByteString>(value));
            break;
        case BuiltinType::XmlElement:
            encodeString(as<XmlElement>(value).get());
            break;
        case BuiltinType::NodeId:
            encodeNodeId(as<NodeId>(value), 0);
            break;
        case BuiltinType::ExpandedNodeId: {
            const auto& e = as<ExpandedNodeId>(value);
            // A bit is set only for a nonempty URI or a nonzero server index. An absent part is
            // written as nothing and reads back as empty or 0.
            const uint8_t flags = (e.getNamespaceUri().empty() ? 0 : 0x80) | (e.getServerIndex() == 0 ? 0 : 0x40);
            encodeNodeId(e.getNodeId(), flags);
            if (flags & 0x80) encodeString(e.getNamespaceUri());
            if (flags & 0x40) put32(e.getServerIndex());
            break;
        }
        case BuiltinType::StatusCode:
            put32(as<StatusCode>(value).get());
            break;
        case BuiltinType::QualifiedName:
            put16(as<QualifiedName>(value).getNamespaceIndex());
            encodeString(as<QualifiedName>(value).getName());
            break;
        case BuiltinType::LocalizedText: {
            const auto& t = as<LocalizedText>(value);
            // An empty locale or text is left out of the mask and not written, and decodes again
            // as an empty string.
            const uint8_t mask = (t.getLocale().empty() ? 0 : 0x01) | (t.getText().empty() ? 0 : 0x02);
            putByte(mask);
            if (mask & 0x01) encodeString(t.getLocale());
            if (mask & 0x02) encodeString(t.getText());
            break;
        }
        case BuiltinType::ExtensionObject: {
            // The ExtensionObject takes a level itself, and encodeWrapped's structure body takes
            // another.
            const EncodeDepth guard(depth_);
            encodeExtensionObject(as<ExtensionObject>(value));
            break;
        }
        case BuiltinType::DataValue:
            encodeDataValue(as<DataValue>(value));
            break;
        case BuiltinType::Variant:
            encodeVariant(as<Variant>(value));
            break;
        case BuiltinType::DiagnosticInfo:
            encodeDiagnosticInfo(as<DiagnosticInfo>(value));
            break;
    }
}

// Two separate encode() calls write the encoding id and then the body, each opening and cutting
// back the vector on its own.
void encodeMessage(const void* value, const TypeDescriptor& type, std::vector<uint8_t>& out) {
    Encoder e(out);
    e.encode(NodeId(0, type.binaryEncodingId));
    e.encode(value, type);
}

}  // namespace opcua
