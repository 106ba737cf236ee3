/*
 * Decodes the binary encoding from a byte range into values laid out by type descriptors. decode()
 * dispatches on the descriptor's kind: structures walk their members through
 * MemberDescriptor::access, arrays go through the descriptor's ops, and built-in types go to
 * decodeBuiltin, which hands the composite ones to helpers that recurse back into decode. All
 * readers share the cursor pos_, the nesting counter depth_ and the memory budget budget_, and
 * every failure is reported by throwing BadStatus. decodeBinary, decodeMessage and
 * decodeMessageBorrowing each wrap a Decoder, turn those throws and std::bad_alloc into a
 * StatusCode, and require that the input be consumed exactly.
 */
#include <cstring>
#include <new>

#include "opcua/encoding.h"
#include "opcua/nodeid.h"
#include "opcua/typetable.h"

namespace opcua {

namespace {

// Reinterprets an untyped slot as a T; the caller's descriptor must say that the slot really holds
// a T.
template <typename T>
T& as(void* p) {
    return *static_cast<T*>(p);
}

}  // namespace

// Counts one level of nesting for as long as it lives, through a reference to the Decoder's
// depth_.
struct Decoder::DepthGuard {
    explicit DepthGuard(Decoder& d) : depth(d.depth_) {
        // Past the limit the increment is undone before throwing, because a constructor that
        // throws never runs its destructor. Without the undo the count would stay one too high.
        // With maxDepth 100, the 101st nested level fails and depth_ returns to 100.
        if (++depth > d.limits_.maxDepth) {
            --depth;
            fail(status::BadEncodingLimitsExceeded);
        }
    }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth;
};

void Decoder::fail(StatusCode code) {
    throw BadStatus(code);
}

// The check comes before the subtraction, so the unsigned budget never wraps. A charge of exactly
// what remains leaves zero, and after that any nonzero charge fails.
void Decoder::charge(std::size_t bytes) {
    if (bytes > budget_) fail(status::BadEncodingLimitsExceeded);
    budget_ -= bytes;
}

// Reads an Int32 length and bounds it twice. It is checked against `max`, failing with
// BadEncodingLimitsExceeded, then against the unread bytes, failing with BadDecodingError. A
// length of 10 with 5 bytes left fails as truncated. A length over `max` fails as over the limit
// even when the bytes are present.
std::size_t Decoder::readLength(std::size_t max) {
    // -1 (and any other negative length) is the null value.
    const int32_t n = readInt32();
    if (n < 0) return 0;
    const auto len = static_cast<std::size_t>(n);
    if (len > max) fail(status::BadEncodingLimitsExceeded);
    if (len > remaining()) fail();
    return len;
}

// Enumerations and built-ins take no depth. A structure takes one level and sends each member to
// decodeArray, decodeBuiltin or decode, so the recursion follows the nesting of the types.
void Decoder::decode(void* value, const TypeDescriptor& type) {
    switch (type.kind) {
        case TypeKind::Builtin:
            decodeBuiltin(value, type.builtin);
            break;
        case TypeKind::Enumeration: {
            // An enumeration is an Int32 on the wire, copied bytewise, so its slot must hold four
            // bytes.
            const int32_t v = readInt32();
            std::memcpy(value, &v, sizeof v);
            break;
        }
        case TypeKind::Structure: {
            // The guard is held across the whole member loop, so each nested structure adds a
            // level until all its members are read.
            const DepthGuard guard(*this);
            for (std::size_t i = 0; i < type.memberCount; ++i) {
                const MemberDescriptor& m = type.members[i];
                void* field = m.access(value);
                if (m.isArray)
                    decodeArray(field, *m.type);
                else if (m.type->kind == TypeKind::Builtin)
                    decodeBuiltin(field, m.type->builtin);  // most members: one dispatch less
                else
                    decode(field, *m.type);
            }
            break;
        }
    }
}

// The n elements are charged at their in-memory size before any of them is allocated. For example,
// 1000 elements of a 64-byte type take 64000 bytes of budget.
std::size_t Decoder::readArrayLength(const TypeDescriptor& type) {
    const std::size_t n = readLength(limits_.maxArrayLength);
    charge(n * type.ops->size);  // n is at most maxArrayLength: no overflow
    return n;
}

void Decoder::decodeArray(void* vector, const TypeDescriptor& type) {
    // Boolean arrays are std::vector<bool>, which has no contiguous element storage for arrayData,
    // so they are filled here at one wire byte per element.
    if (type.kind == TypeKind::Builtin && type.builtin == BuiltinType::Boolean) {
        const std::size_t n = readLength(limits_.maxArrayLength);
        // Charged at one bit per element plus a byte, the packed size of a std::vector<bool>: 20
        // elements take 3 bytes.
        charge(n / 8 + 1);
        auto& v = as<std::vector<bool>>(vector);
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = readByte() != 0;
        return;
    }
    // The vector is resized first, then its elements are decoded in place at a stride of
    // ops->size, in wire order.
    const std::size_t n = readArrayLength(type);
    type.ops->arrayResize(vector, n);
    auto* element = static_cast<unsigned char*>(type.ops->arrayData(vector));
    const std::size_t stride = type.ops->size;
    if (type.kind == TypeKind::Builtin) {
        for (std::size_t i = 0; i < n; ++i, element += stride) decodeBuiltin(element, type.builtin);
    } else {
        for (std::size_t i = 0; i < n; ++i, element += stride) decode(element, type);
    }
}

void Decoder::decodeString(std::string& s) {
    const std::size_t n = readLength(limits_.maxStringLength);
    // A null (negative) length and a zero length both leave the string empty.
    if (n == 0) {
        s.clear();
        return;
    }
    const auto* p = reinterpret_cast<const char*>(readBytes(n));
    // Into an empty string a fresh one is cheaper than assign(), which must allow for aliasing.
    if (s.empty())
        s = std::string(p, n);
    else
        s.assign(p, n);
}

void Decoder::decodeByteString(ByteString& b) {
    const std::size_t n = readLength(limits_.maxStringLength);
    // With a zero length, readBytes(0) returns the current position without moving it, so the
    // ByteString is assigned an empty range.
    const auto* p = readBytes(n);
    b.bytes().assign(p, p + n);
}

// The low six bits of the head byte choose the identifier form, and its top two bits are handed
// back in `flags` for the caller to accept or reject. Form 0x00 is a one-byte id in namespace 0,
// and form 0x01 is a one-byte namespace with a two-byte id. For example, the bytes 01 02 E8 03
// give namespace 2, id 1000.
NodeId Decoder::decodeNodeId(uint8_t& flags) {
    const uint8_t head = readByte();
    flags = head & 0xC0;
    switch (head & 0x3F) {
        case 0x00:
            return NodeId(0, uint32_t{readByte()});
        case 0x01: {
            const uint8_t ns = readByte();
            return NodeId(ns, uint32_t{readUInt16()});
        }
        case 0x02: {
            const uint16_t ns = readUInt16();
            return NodeId(ns, readUInt32());
        }
        case 0x03: {
            const uint16_t ns = readUInt16();
            const std::size_t n = readLength(limits_.maxStringLength);
            // A string id is always copied into an owned std::string here, whatever borrowText_
            // says.
            return NodeId(ns, std::string(reinterpret_cast<const char*>(readBytes(n)), n));
        }
        case 0x04: {
            const uint16_t ns = readUInt16();
            Guid g;
            // Reuses decodeBuiltin, so the Guid layout is read in one place.
            decodeBuiltin(&g, BuiltinType::Guid);
            return NodeId(ns, g);
        }
        case 0x05: {
            const uint16_t ns = readUInt16();
            ByteString b;
            decodeByteString(b);
            return NodeId(ns, std::move(b));
        }
        // Forms 6 to 63 fail with BadDecodingError. fail() never returns, so the switch needs no
        // value after it.
        default:
            fail();
    }
}

// An ExtensionObject is an encoding id without ExpandedNodeId flags, an encoding byte and, unless
// that byte is 0, a length-prefixed body. Encoding 0 carries no body, and encodings above 2 fail.
void Decoder::decodeExtensionObject(ExtensionObject& e) {
    uint8_t flags = 0;
    NodeId typeId = decodeNodeId(flags);
    if (flags != 0) fail();
    const uint8_t encoding = readByte();
    if (encoding == 0) {
        e = ExtensionObject::fromEncoded(std::move(typeId), ByteString(), ExtensionObject::Encoding::EncodedNoBody);
        return;
    }
    if (encoding > 2) fail();
    const std::size_t n = readLength(limits_.maxStringLength);
    const uint8_t* body = readBytes(n);
    // Only a binary body (encoding 1) whose id names a known type is decoded. An unknown id, or
    // encoding 2, keeps the raw body, copied out of the input.
    const TypeDescriptor* type = encoding == 1 ? findDataTypeByEncodingId(typeId) : nullptr;
    if (type == nullptr) {
        e = ExtensionObject::fromEncoded(std::move(typeId), ByteString(std::vector<uint8_t>(body, body + n)),
                                         static_cast<ExtensionObject::Encoding>(encoding));
        return;
    }
    // A known structure is decoded from its body alone, so a bad length cannot reach past it.
    charge(type->ops->size);
    detail::Box box = detail::Box::create(*type);
    // The inner decoder sees only the n body bytes, and starts from this decoder's depth, budget
    // and borrowing mode. The budget it leaves is copied back, so the body's allocations count
    // against the whole value. Depth needs no copy, since the inner guards have all unwound by
    // then.
    Decoder inner(body, n, limits_);
    inner.depth_ = depth_;
    inner.budget_ = budget_;
    inner.borrowText_ = borrowText_;
    inner.decode(box.data(), *type);
    budget_ = inner.budget_;
    e = ExtensionObject::fromDecoded(std::move(box));
}

// The mask byte holds the built-in type id in its low six bits, 0x80 for an array and 0x40 for
// array dimensions. A mask of 0 is the empty Variant.
void Decoder::decodeVariant(Variant& v) {
    const DepthGuard guard(*this);
    const uint8_t mask = readByte();
    // Decoded in place: a value in a fresh result costs no moves.
    if (!v.isEmpty() || !v.dimensions_.empty()) v = Variant();
    if (mask == 0) return;
    const TypeDescriptor* type = builtinTypeDescriptor(static_cast<uint8_t>(mask & 0x3F));
    if (type == nullptr) fail();
    detail::Box& box = v.box_;
    if ((mask & 0x80) == 0) {
        // Dimensions on a scalar are malformed.
        if ((mask & 0x40) != 0) fail();
        // The box for a scalar is charged at the type's in-memory size before it is created.
        charge(type->ops->size);
        box = detail::Box::create(*type);
        decodeBuiltin(box.data(), type->builtin);
        // Known structures are held as themselves, as the encoder wrote them.
        if (type->builtin == BuiltinType::ExtensionObject && as<ExtensionObject>(box.data()).isDecoded())
            box = as<ExtensionObject>(box.data()).takeDecoded();
        return;
    }
    // An array lives in a box flagged as an array, with storage from ops->createArray. decodeArray
    // then fills it with its own length check and charge.
    box = detail::Box(type, true, type->ops->createArray());
    decodeArray(box.data(), *type);
    if (type->builtin == BuiltinType::ExtensionObject) {
        auto& objects = as<std::vector<ExtensionObject>>(box.data());
        // An array of ExtensionObjects becomes an array of their structures only when it is
        // nonempty and every element was decoded to one and the same type. For example, three
        // decoded elements of one type become a vector of three of that type. A single raw body,
        // or a second type among them, leaves the array as ExtensionObjects.
        const TypeDescriptor* common = objects.empty() ? nullptr : objects.front().getDecodedDataType();
        bool same = common != nullptr;
        for (const auto& o : objects) same = same && o.isDecoded() && o.getDecodedDataType() == common;
        if (same) {
            detail::Box unwrapped(common, true, common->ops->createArray());
            common->ops->arrayResize(unwrapped.data(), objects.size());
            for (std::size_t i = 0; i < objects.size(); ++i) {
                detail::Box element = objects[i].takeDecoded();
                // Each structure is moved out of its ExtensionObject into the slot made by the
                // resize.
                common->ops->moveAssign(common->ops->arrayAt(unwrapped.data(), i), element.data());
            }
            box = std::move(unwrapped);
        }
    }
    if ((mask & 0x40) != 0) {
        // Dimensions follow the values: a count bounded like an array length, then that many
        // non-negative Int32s. readLength checks the bytes left, so the vector never has more
        // elements than there are unread bytes.
        const std::size_t n = readLength(limits_.maxArrayLength);
        std::vector<uint32_t> dims(n);
        for (auto& d : dims) {
            const int32_t x = readInt32();
            if (x < 0) fail();
            d = static_cast<uint32_t>(x);
        }
        v.setArrayDimensions(std::move(dims));
    }
}

// A mask byte is followed by each field whose bit is set, in bit order, and bits 0x40 and 0x80
// must be clear. The target is reset only when it holds something, as in decodeVariant.
void Decoder::decodeDataValue(DataValue& v) {
    const DepthGuard guard(*this);
    if (v.mask_ != 0 || !v.value_.isEmpty()) v = DataValue();
    const uint8_t mask = readByte();
    if ((mask & 0xC0) != 0) fail();
    // The value is decoded straight into value_, so its mask bit is set by hand.
    if (mask & DataValue::kValue) {
        decodeVariant(v.value_);
        v.mask_ |= DataValue::kValue;
    }
    if (mask & DataValue::kStatus) v.setStatus(readUInt32());
    if (mask & DataValue::kSourceTimestamp) v.setSourceTimestamp(DateTime(static_cast<int64_t>(readUInt64())));
    if (mask & DataValue::kSourcePicoseconds) v.setSourcePicoseconds(readUInt16());
    if (mask & DataValue::kServerTimestamp) v.setServerTimestamp(DateTime(static_cast<int64_t>(readUInt64())));
    if (mask & DataValue::kServerPicoseconds) v.setServerPicoseconds(readUInt16());
}

// Mask bits 0x01 to 0x40 each bring one field, and 0x80 is rejected. On the wire, locale (0x08)
// comes before localizedText (0x04), the order encodeDiagnosticInfo writes.
void Decoder::decodeDiagnosticInfo(DiagnosticInfo& d) {
    const DepthGuard guard(*this);
    d = DiagnosticInfo();
    const uint8_t mask = readByte();
    if ((mask & 0x80) != 0) fail();
    if (mask & 0x01) d.symbolicId = readInt32();
    if (mask & 0x02) d.namespaceUri = readInt32();
    if (mask & 0x08) d.locale = readInt32();
    if (mask & 0x04) d.localizedText = readInt32();
    if (mask & 0x10) {
        std::string s;
        decodeString(s);
        d.additionalInfo = std::move(s);
    }
    if (mask & 0x20) d.innerStatusCode = StatusCode(readUInt32());
    if (mask & 0x40) {
        // A nested info is charged its size and decoded recursively. The DepthGuard at the top of
        // each call bounds the chain to maxDepth.
        charge(sizeof(DiagnosticInfo));
        auto inner = std::make_shared<DiagnosticInfo>();
        decodeDiagnosticInfo(*inner);
        d.innerDiagnosticInfo = std::move(inner);
    }
}

// The fast path is taken only when the head byte is exactly 0x03, a string id with no flags. Any
// flags send the id down the general path, which rejects them. Under borrowText_ the id points
// into the input bytes; otherwise a std::string already in the target is reused, keeping its
// capacity.
void Decoder::decode(NodeId& id) {
    if (pos_ != end_ && *pos_ == 0x03) {
        // String ids, the product's own, straight into the target.
        ++pos_;
        id.ns_ = readUInt16();
        const std::size_t n = readLength(limits_.maxStringLength);
        const auto* p = reinterpret_cast<const char*>(readBytes(n));
        if (borrowText_)
            id.id_.emplace<BorrowedText>(BorrowedText{p, n});
        else if (auto* s = std::get_if<std::string>(&id.id_))
            s->assign(p, n);
        else
            id.id_.emplace<std::string>(p, n);
        return;
    }
    uint8_t flags = 0;
    id = decodeNodeId(flags);
    if (flags != 0) fail();
}

void Decoder::decode(QualifiedName& q) {
    q.ns_ = readUInt16();
    decodeString(q.name_);
}

// The top bits of the head byte say what follows the NodeId: 0x80 a namespace URI string, then
// 0x40 a UInt32 server index, read in that order.
void Decoder::decodeExpandedNodeId(ExpandedNodeId& out) {
    uint8_t flags = 0;
    NodeId id = decodeNodeId(flags);
    std::string uri;
    uint32_t server = 0;
    if (flags & 0x80) decodeString(uri);
    if (flags & 0x40) server = readUInt32();
    out = ExpandedNodeId(std::move(id), std::move(uri), server);
}

void Decoder::decodeXmlElement(XmlElement& out) {
    std::string s;
    decodeString(s);
    out = XmlElement(std::move(s));
}

// Bit 0x01 brings the locale and bit 0x02 the text; the other bits are ignored.
void Decoder::decodeLocalizedText(LocalizedText& out) {
    const uint8_t mask = readByte();
    std::string locale, text;
    if (mask & 0x01) decodeString(locale);
    if (mask & 0x02) decodeString(text);
    out = LocalizedText(std::move(locale), std::move(text));
}

// The cases that need locals of their own are functions of their own: the switch keeps a small
// frame for the numbers and ids that most fields are.
void Decoder::decodeBuiltin(void* value, BuiltinType type) {
    // SByte, Int16, Int32 and Int64 share the unsigned cases, storing the same bits into a slot of
    // the same width.
    switch (type) {
        case BuiltinType::Boolean:
            as<bool>(value) = readByte() != 0;
            break;
        case BuiltinType::SByte:
        case BuiltinType::Byte:
            as<uint8_t>(value) = readByte();
            break;
        case BuiltinType::Int16:
        case BuiltinType::UInt16:
            as<uint16_t>(value) = readUInt16();
            break;
        case BuiltinType::Int32:
        case BuiltinType::UInt32:
            as<uint32_t>(value) = readUInt32();
            break;
        case BuiltinType::Int64:
        case BuiltinType::UInt64:
            as<uint64_t>(value) = readUInt64();
            break;
        case BuiltinType::Float:
            // The four bytes are reinterpreted as the float's bits, with no numeric conversion.
            as<float>(value) = detail::bitCast<float>(readUInt32());
            break;
        case BuiltinType::Double:
            as<double>(value) = detail::bitCast<double>(readUInt64());
            break;
        case BuiltinType::String:
            decodeString(as<std::string>(value));
            break;
        case BuiltinType::DateTime:
            as<DateTime>(value) = DateTime(static_cast<int64_t>(readUInt64()));
            break;
        case BuiltinType::Guid: {
            Guid& g = as<Guid>(value);
            g.data1 = readUInt32();
            g.data2 = readUInt16();
            g.data3 = readUInt16();
            // The last eight bytes are copied exactly as they appear on the wire.
            std::memcpy(g.data4.data(), readBytes(8), 8);
            break;
        }
        case BuiltinType::ByteString:
            decodeByteString(as<ByteString>(value));
            break;
        case BuiltinType::XmlElement:
            decodeXmlElement(as<XmlElement>(value));
            break;
        case BuiltinType::NodeId:
            decode(as<NodeId>(value));
            break;
        case BuiltinType::ExpandedNodeId:
            decodeExpandedNodeId(as<ExpandedNodeId>(value));
            break;
        case BuiltinType::StatusCode:
            as<StatusCode>(value) = StatusCode(readUInt32());
            break;
        case BuiltinType::QualifiedName:
            decode(as<QualifiedName>(value));
            break;
        case BuiltinType::LocalizedText:
            decodeLocalizedText(as<LocalizedText>(value));
            break;
        case BuiltinType::ExtensionObject: {
            // An ExtensionObject takes a depth level here, and a structure decoded from its body
            // adds another.
            const DepthGuard guard(*this);
            decodeExtensionObject(as<ExtensionObject>(value));
            break;
        }
        case BuiltinType::DataValue:
            decodeDataValue(as<DataValue>(value));
            break;
        case BuiltinType::Variant:
            decodeVariant(as<Variant>(value));
            break;
        case BuiltinType::DiagnosticInfo:
            decodeDiagnosticInfo(as<DiagnosticInfo>(value));
            break;
    }
}

// Bytes left over after the value turn a successful decode into BadDecodingError. Limits and
// malformed input arrive as BadStatus, and allocation failure as BadOutOfMemory. On failure the
// value may already be partly written.
StatusCode decodeBinary(const uint8_t* data, std::size_t size, void* value, const TypeDescriptor& type,
                        DecodeLimits limits) noexcept {
    try {
        Decoder d(data, size, limits);
        d.decode(value, type);
        return d.atEnd() ? status::Good : status::BadDecodingError;
    } catch (const BadStatus& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return status::BadOutOfMemory;
    }
}

namespace {

// Reads the encoding NodeId, then the structure it names. bodyOffset counts the bytes the id took:
// a four-byte numeric id (01, namespace, two id bytes) gives 4.
DecodedMessage decodeInto(Decoder& d, std::size_t size) noexcept {
    DecodedMessage m;
    try {
        d.decode(m.encodingId);
        m.bodyOffset = size - d.remaining();
        m.type = findDataTypeByEncodingId(m.encodingId);
        // An unknown type keeps its encodingId and bodyOffset under BadServiceUnsupported, so the
        // caller can still read the body itself.
        if (m.type == nullptr) {
            m.status = status::BadServiceUnsupported;
            return m;
        }
        m.value = detail::Box::create(*m.type);
        d.decode(m.value.data(), *m.type);
        m.status = d.atEnd() ? status::Good : status::BadDecodingError;
    } catch (const BadStatus& e) {
        m.status = e.code();
    } catch (const std::bad_alloc&) {
        m.status = status::BadOutOfMemory;
    }
    // On any other failure the partial value is dropped and type is cleared, so get<T>() returns
    // null; encodingId stays.
    if (!m.status.isGood() && m.status != status::BadServiceUnsupported) {
        m.value = detail::Box();
        m.type = nullptr;
    }
    return m;
}

}  // namespace

DecodedMessage decodeMessage(const uint8_t* data, std::size_t size, DecodeLimits limits) noexcept {
    Decoder d(data, size, limits);
    return decodeInto(d, size);
}

DecodedMessage decodeMessageBorrowing(const uint8_t* data, std::size_t size, DecodeLimits limits) noexcept {
    // A zero-size message still gets one byte, so that a null pointer means only allocation
    // failure.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!bytes) {
        DecodedMessage m;
        m.status = status::BadOutOfMemory;
        return m;
    }
    if (size != 0) std::memcpy(bytes.get(), data, size);
    // The decoder reads the copy, not `data`, so borrowed string ids point into memory the message
    // owns.
    Decoder d(bytes.get(), size, limits);
    d.borrowText();
    DecodedMessage m = decodeInto(d, size);
    // The buffer is moved in after decoding. A moved unique_ptr keeps the array's address, so the
    // borrowed ids stay valid.
    m.bytes = std::move(bytes);
    return m;
}

}  // namespace opcua
