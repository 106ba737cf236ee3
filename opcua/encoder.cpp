#include <cstring>

#include "opcua/encoding.h"
#include "opcua/nodeid.h"
#include "opcua/typetable.h"

namespace opcua {

namespace {

constexpr int kMaxDepth = 100;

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

void Encoder::writeUInt16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    out_.insert(out_.end(), b, b + 2);
}

void Encoder::writeUInt32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    out_.insert(out_.end(), b, b + 4);
}

void Encoder::writeUInt64(uint64_t v) {
    writeUInt32(static_cast<uint32_t>(v));
    writeUInt32(static_cast<uint32_t>(v >> 32));
}

void Encoder::writeBytes(const uint8_t* data, std::size_t size) {
    if (size != 0) out_.insert(out_.end(), data, data + size);
}

void Encoder::patchUInt32(std::size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[offset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void Encoder::encode(const void* value, const TypeDescriptor& type) {
    switch (type.kind) {
        case TypeKind::Builtin: encodeBuiltin(value, type.builtin); break;
        case TypeKind::Enumeration: {
            int32_t v = 0;
            std::memcpy(&v, value, sizeof v);
            writeInt32(v);
            break;
        }
        case TypeKind::Structure: encodeStructureBody(value, type); break;
    }
}

void Encoder::encodeArray(const void* vector, const TypeDescriptor& type) {
    if (type.builtin == BuiltinType::Boolean && type.kind == TypeKind::Builtin) {
        const auto& v = as<std::vector<bool>>(vector);
        writeInt32(static_cast<int32_t>(v.size()));
        for (const bool b : v) writeByte(b ? 1 : 0);
        return;
    }
    const std::size_t n = type.ops->arraySize(vector);
    writeInt32(static_cast<int32_t>(n));
    auto* vec = const_cast<void*>(vector);  // arrayAt gives mutable access; nothing is changed here
    for (std::size_t i = 0; i < n; ++i) encode(type.ops->arrayAt(vec, i), type);
}

void Encoder::encodeStructureBody(const void* value, const TypeDescriptor& type) {
    const EncodeDepth guard(depth_);
    auto* object = const_cast<void*>(value);
    for (std::size_t i = 0; i < type.memberCount; ++i) {
        const MemberDescriptor& m = type.members[i];
        if (m.isArray)
            encodeArray(m.access(object), *m.type);
        else
            encode(m.access(object), *m.type);
    }
}

void Encoder::encodeString(const std::string& s) {
    // We do not tell null and empty strings apart; both go out as the null string.
    if (s.empty()) {
        writeInt32(-1);
        return;
    }
    writeInt32(static_cast<int32_t>(s.size()));
    writeBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void Encoder::encodeByteString(const ByteString& b) {
    if (b.empty()) {
        writeInt32(-1);
        return;
    }
    writeInt32(static_cast<int32_t>(b.size()));
    writeBytes(b.data(), b.size());
}

void Encoder::encodeNodeId(const NodeId& id, uint8_t flags) {
    const uint16_t ns = id.getNamespaceIndex();
    const auto& ident = id.getIdentifier();
    switch (ident.index()) {
        case 0: {
            const uint32_t n = std::get<0>(ident);
            if (ns == 0 && n <= 0xFF) {
                writeByte(0x00 | flags);
                writeByte(static_cast<uint8_t>(n));
            } else if (ns <= 0xFF && n <= 0xFFFF) {
                writeByte(0x01 | flags);
                writeByte(static_cast<uint8_t>(ns));
                writeUInt16(static_cast<uint16_t>(n));
            } else {
                writeByte(0x02 | flags);
                writeUInt16(ns);
                writeUInt32(n);
            }
            break;
        }
        case 1:
            writeByte(0x03 | flags);
            writeUInt16(ns);
            encodeString(std::get<1>(ident));
            break;
        case 2:
            writeByte(0x04 | flags);
            writeUInt16(ns);
            encodeBuiltin(&std::get<2>(ident), BuiltinType::Guid);
            break;
        default:
            writeByte(0x05 | flags);
            writeUInt16(ns);
            encodeByteString(std::get<3>(ident));
            break;
    }
}

void Encoder::encodeWrapped(const void* value, const TypeDescriptor& type) {
    // A structure as an ExtensionObject: encoding id, body kind 1, length, body.
    encodeNodeId(NodeId(0, type.binaryEncodingId), 0);
    writeByte(0x01);
    const std::size_t lengthAt = size();
    writeUInt32(0);
    encodeStructureBody(value, type);
    patchUInt32(lengthAt, static_cast<uint32_t>(size() - lengthAt - 4));
}

void Encoder::encodeExtensionObject(const ExtensionObject& e) {
    if (e.isDecoded()) {
        encodeWrapped(e.getDecodedData(), *e.getDecodedDataType());
        return;
    }
    encodeNodeId(e.getEncodedTypeId(), 0);
    const auto encoding = e.getEncoding();
    writeByte(static_cast<uint8_t>(encoding));
    if (encoding != ExtensionObject::Encoding::EncodedNoBody) {
        writeInt32(static_cast<int32_t>(e.getEncodedBody().size()));
        writeBytes(e.getEncodedBody().data(), e.getEncodedBody().size());
    }
}

void Encoder::encodeVariant(const Variant& v) {
    const EncodeDepth guard(depth_);
    const TypeDescriptor* type = v.getType();
    if (type == nullptr) {
        writeByte(0);
        return;
    }
    uint8_t mask = static_cast<uint8_t>(type->builtin);
    if (v.isArray()) mask |= 0x80;
    if (v.isArray() && !v.getArrayDimensions().empty()) mask |= 0x40;
    writeByte(mask);
    if (type->kind != TypeKind::Structure) {
        if (v.isArray())
            encodeArray(v.data(), *type);
        else
            encode(v.data(), *type);
    } else if (v.isArray()) {
        const std::size_t n = type->ops->arraySize(v.data());
        writeInt32(static_cast<int32_t>(n));
        auto* vec = const_cast<void*>(v.data());
        for (std::size_t i = 0; i < n; ++i) encodeWrapped(type->ops->arrayAt(vec, i), *type);
    } else {
        encodeWrapped(v.data(), *type);
    }
    if ((mask & 0x40) != 0) {
        writeInt32(static_cast<int32_t>(v.getArrayDimensions().size()));
        for (const uint32_t d : v.getArrayDimensions()) writeUInt32(d);
    }
}

void Encoder::encodeDataValue(const DataValue& v) {
    const EncodeDepth guard(depth_);
    const uint8_t mask = v.mask();
    writeByte(mask);
    if (mask & DataValue::kValue) encodeVariant(v.getValue());
    if (mask & DataValue::kStatus) writeUInt32(v.getStatus().get());
    if (mask & DataValue::kSourceTimestamp) writeUInt64(static_cast<uint64_t>(v.getSourceTimestamp().get()));
    if (mask & DataValue::kSourcePicoseconds) writeUInt16(v.getSourcePicoseconds());
    if (mask & DataValue::kServerTimestamp) writeUInt64(static_cast<uint64_t>(v.getServerTimestamp().get()));
    if (mask & DataValue::kServerPicoseconds) writeUInt16(v.getServerPicoseconds());
}

void Encoder::encodeDiagnosticInfo(const DiagnosticInfo& d) {
    const EncodeDepth guard(depth_);
    const uint8_t mask = (d.symbolicId ? 0x01 : 0) | (d.namespaceUri ? 0x02 : 0) | (d.localizedText ? 0x04 : 0) |
                         (d.locale ? 0x08 : 0) | (d.additionalInfo ? 0x10 : 0) | (d.innerStatusCode ? 0x20 : 0) |
                         (d.innerDiagnosticInfo ? 0x40 : 0);
    writeByte(mask);
    if (d.symbolicId) writeInt32(*d.symbolicId);
    if (d.namespaceUri) writeInt32(*d.namespaceUri);
    if (d.locale) writeInt32(*d.locale);
    if (d.localizedText) writeInt32(*d.localizedText);
    if (d.additionalInfo) encodeString(*d.additionalInfo);
    if (d.innerStatusCode) writeUInt32(d.innerStatusCode->get());
    if (d.innerDiagnosticInfo) encodeDiagnosticInfo(*d.innerDiagnosticInfo);
}

void Encoder::encodeBuiltin(const void* value, BuiltinType type) {
    switch (type) {
        case BuiltinType::Boolean: writeByte(as<bool>(value) ? 1 : 0); break;
        case BuiltinType::SByte:
        case BuiltinType::Byte: writeByte(as<uint8_t>(value)); break;
        case BuiltinType::Int16:
        case BuiltinType::UInt16: writeUInt16(as<uint16_t>(value)); break;
        case BuiltinType::Int32:
        case BuiltinType::UInt32: writeUInt32(as<uint32_t>(value)); break;
        case BuiltinType::Int64:
        case BuiltinType::UInt64: writeUInt64(as<uint64_t>(value)); break;
        case BuiltinType::Float: writeUInt32(detail::bitCast<uint32_t>(as<float>(value))); break;
        case BuiltinType::Double: writeUInt64(detail::bitCast<uint64_t>(as<double>(value))); break;
        case BuiltinType::String: encodeString(as<std::string>(value)); break;
        case BuiltinType::DateTime: writeUInt64(static_cast<uint64_t>(as<DateTime>(value).get())); break;
        case BuiltinType::Guid: {
            const Guid& g = as<Guid>(value);
            writeUInt32(g.data1);
            writeUInt16(g.data2);
            writeUInt16(g.data3);
            writeBytes(g.data4.data(), g.data4.size());
            break;
        }
        case BuiltinType::ByteString: encodeByteString(as<ByteString>(value)); break;
        case BuiltinType::XmlElement: encodeString(as<XmlElement>(value).get()); break;
        case BuiltinType::NodeId: encodeNodeId(as<NodeId>(value), 0); break;
        case BuiltinType::ExpandedNodeId: {
            const auto& e = as<ExpandedNodeId>(value);
            const uint8_t flags = (e.getNamespaceUri().empty() ? 0 : 0x80) | (e.getServerIndex() == 0 ? 0 : 0x40);
            encodeNodeId(e.getNodeId(), flags);
            if (flags & 0x80) encodeString(e.getNamespaceUri());
            if (flags & 0x40) writeUInt32(e.getServerIndex());
            break;
        }
        case BuiltinType::StatusCode: writeUInt32(as<StatusCode>(value).get()); break;
        case BuiltinType::QualifiedName:
            writeUInt16(as<QualifiedName>(value).getNamespaceIndex());
            encodeString(as<QualifiedName>(value).getName());
            break;
        case BuiltinType::LocalizedText: {
            const auto& t = as<LocalizedText>(value);
            const uint8_t mask = (t.getLocale().empty() ? 0 : 0x01) | (t.getText().empty() ? 0 : 0x02);
            writeByte(mask);
            if (mask & 0x01) encodeString(t.getLocale());
            if (mask & 0x02) encodeString(t.getText());
            break;
        }
        case BuiltinType::ExtensionObject: {
            const EncodeDepth guard(depth_);
            encodeExtensionObject(as<ExtensionObject>(value));
            break;
        }
        case BuiltinType::DataValue: encodeDataValue(as<DataValue>(value)); break;
        case BuiltinType::Variant: encodeVariant(as<Variant>(value)); break;
        case BuiltinType::DiagnosticInfo: encodeDiagnosticInfo(as<DiagnosticInfo>(value)); break;
    }
}

void encodeMessage(const void* value, const TypeDescriptor& type, std::vector<uint8_t>& out) {
    Encoder e(out);
    e.encode(NodeId(0, type.binaryEncodingId));
    e.encode(value, type);
}

}  // namespace opcua
