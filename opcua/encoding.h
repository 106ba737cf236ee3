#pragma once

// The OPC UA binary encoding (IEC 62541-6 clause 5.2): one generic encoder and decoder driven by
// the type descriptors, for the built-in types and every generated structure.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "opcua/datavalue.h"
#include "opcua/exception.h"
#include "opcua/extensionobject.h"
#include "opcua/statuscode.h"
#include "opcua/typedescriptor.h"
#include "opcua/variant.h"

namespace opcua {

/// Bounds on what a decoder accepts. Arrays and strings are also bounded by the bytes left, since
/// every element takes at least one byte, so a hostile length never allocates more than the input.
struct DecodeLimits {
    std::size_t maxArrayLength = 1U << 20;
    std::size_t maxStringLength = 16U << 20;
    int maxDepth = 100;  ///< nesting of structures, variants, data values and diagnostic infos
    /// Memory the decoded arrays, boxed values and nested structures of one value may take: a
    /// few bytes on the wire can stand for a large element (a message's budget).
    std::size_t maxDecodedBytes = SIZE_MAX;
};

/// Appends the binary encoding of values to a byte vector.
class Encoder {
public:
    explicit Encoder(std::vector<uint8_t>& out) noexcept : out_(out), size_(out.size()) {}
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    /// Throws BadStatus (BadEncodingLimitsExceeded) for values nested deeper than 100 levels.
    void encode(const void* value, const TypeDescriptor& type);
    /// A std::vector of elements of `elementType`, as an array with its Int32 length.
    void encodeArray(const void* vector, const TypeDescriptor& elementType);
    template <typename T>
    void encode(const T& value) {
        encode(&value, typeOf<T>());
    }
    template <typename T>
    void encode(const std::vector<T>& values) {
        encodeArray(&values, typeOf<T>());
    }
    /// A data value without the descriptor's dispatch, as encode() would write it: a Read's
    /// response is a thousand of them.
    void encode(const DataValue& value) {
        const Open open(*this);
        encodeDataValue(value);
    }

    // Single writes append to the vector directly; encode() takes the faster road inside.
    void writeByte(uint8_t v) { out_.push_back(v); }
    void writeUInt16(uint16_t v);
    void writeUInt32(uint32_t v);
    void writeUInt64(uint64_t v);
    void writeInt32(int32_t v) { writeUInt32(static_cast<uint32_t>(v)); }
    void writeBytes(const uint8_t* data, std::size_t size);
    /// Overwrites four bytes at `offset` (a length written before its body was known).
    void patchUInt32(std::size_t offset, uint32_t v);
    std::size_t size() const noexcept { return open_ != 0 ? size_ : out_.size(); }

    // While encode() runs, the vector may hold spare bytes past size_, so that a write is a
    // bounds check and a store rather than a vector insert; when the outermost call returns,
    // the vector is cut back to what was written. An Open of the caller's own keeps the encoder
    // open across many encode() calls (a response written a value at a time): the vector is then
    // cut once, when it ends, and is not to be read or appended to by others before.
    struct Open {
        // The vector is the truth between calls: others may append to it as well.
        explicit Open(Encoder& e) noexcept : encoder(e) {
            if (encoder.open_++ == 0) encoder.size_ = encoder.out_.size();
        }
        ~Open() {
            if (--encoder.open_ == 0) encoder.out_.resize(encoder.size_);
        }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
        Encoder& encoder;
    };

private:
    uint8_t* grow(std::size_t n) {
        if (out_.size() - size_ < n) makeRoom(n);
        uint8_t* p = out_.data() + size_;
        size_ += n;
        return p;
    }
    void makeRoom(std::size_t n);
    template <typename U>
    void putLittleEndian(U v) {
        uint8_t* p = grow(sizeof(U));
        for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // The writes of the encoding itself, inside a call that is open.
    void putByte(uint8_t v) { *grow(1) = v; }
    void put16(uint16_t v) { putLittleEndian(v); }
    void put32(uint32_t v) { putLittleEndian(v); }
    void put64(uint64_t v) { putLittleEndian(v); }
    void putInt32(int32_t v) { put32(static_cast<uint32_t>(v)); }
    void putBytes(const uint8_t* data, std::size_t size) {
        if (size != 0) std::memcpy(grow(size), data, size);
    }

    void encodeAny(const void* value, const TypeDescriptor& type);
    void encodeVector(const void* vector, const TypeDescriptor& elementType);
    void encodeBuiltin(const void* value, BuiltinType type);
    void encodeString(const std::string& s);
    void encodeByteString(const ByteString& b);
    void encodeNodeId(const NodeId& id, uint8_t flags);
    void encodeExtensionObject(const ExtensionObject& e);
    void encodeStructureBody(const void* value, const TypeDescriptor& type);
    void encodeWrapped(const void* value, const TypeDescriptor& type);
    void encodeVariant(const Variant& v);
    void encodeDataValue(const DataValue& v);
    void encodeDiagnosticInfo(const DiagnosticInfo& d);

    std::vector<uint8_t>& out_;
    std::size_t size_;  ///< bytes written, while open_
    int open_ = 0;      ///< nesting of the calls running
    int depth_ = 0;
};

/// Reads binary-encoded values from a byte range, checking every read against its end.
/// Failures throw BadStatus: BadDecodingError for truncated or malformed input,
/// BadEncodingLimitsExceeded for input beyond the limits.
struct DecodedMessage;

class Decoder {
public:
    Decoder(const uint8_t* data, std::size_t size, DecodeLimits limits = {}) noexcept
        : pos_(data), end_(data + size), limits_(limits) {}
    explicit Decoder(const std::vector<uint8_t>& data, DecodeLimits limits = {}) noexcept
        : Decoder(data.data(), data.size(), limits) {}

    void decode(void* value, const TypeDescriptor& type);
    void decodeArray(void* vector, const TypeDescriptor& elementType);
    /// The length of an array of `elementType` (not Boolean) whose elements the caller decodes
    /// one by one, checked and charged to the budget as decodeArray does.
    std::size_t readArrayLength(const TypeDescriptor& elementType);
    /// String NodeIds decoded from now on refer to the bytes decoded, which must outlive them.
    void borrowText() noexcept { borrowText_ = true; }
    template <typename T>
    void decode(T& value) {
        decode(&value, typeOf<T>());
    }
    template <typename T>
    void decode(std::vector<T>& values) {
        decodeArray(&values, typeOf<T>());
    }
    template <typename T>
    T decode() {
        T value{};
        decode(value);
        return value;
    }
    // Built-in types decoded without the descriptor's dispatch, as it would decode them: the
    // fields every Read operation has.
    void decode(NodeId& id);
    void decode(QualifiedName& name);
    void decode(std::string& s) { decodeString(s); }

    // Inline: a batch decodes a dozen of these for every operation.
    uint8_t readByte() { return *readBytes(1); }
    uint16_t readUInt16() {
        const uint8_t* p = readBytes(2);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint32_t readUInt32() {
        const uint8_t* p = readBytes(4);
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    uint64_t readUInt64() {
        const uint64_t low = readUInt32();
        return low | uint64_t{readUInt32()} << 32;
    }
    int32_t readInt32() { return static_cast<int32_t>(readUInt32()); }
    /// The next `size` bytes, which stay owned by the caller's buffer.
    const uint8_t* readBytes(std::size_t size) {
        if (size > remaining()) fail();
        const uint8_t* p = pos_;
        pos_ += size;
        return p;
    }

    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
    bool atEnd() const noexcept { return pos_ == end_; }
    const DecodeLimits& limits() const noexcept { return limits_; }

private:
    [[noreturn]] static void fail(StatusCode code = status::BadDecodingError);
    void decodeBuiltin(void* value, BuiltinType type);
    std::size_t readLength(std::size_t max);
    /// Takes `bytes` of decoded memory from the budget; BadEncodingLimitsExceeded when spent.
    void charge(std::size_t bytes);
    void decodeString(std::string& s);
    void decodeByteString(ByteString& b);
    NodeId decodeNodeId(uint8_t& flags);
    void decodeExpandedNodeId(ExpandedNodeId& id);
    void decodeXmlElement(XmlElement& xml);
    void decodeLocalizedText(LocalizedText& text);
    void decodeExtensionObject(ExtensionObject& e);
    void decodeVariant(Variant& v);
    void decodeDataValue(DataValue& v);
    void decodeDiagnosticInfo(DiagnosticInfo& d);

    struct DepthGuard;

    const uint8_t* pos_;
    const uint8_t* end_;
    DecodeLimits limits_;
    int depth_ = 0;
    std::size_t budget_ = limits_.maxDecodedBytes;
    bool borrowText_ = false;  ///< string NodeIds refer to the bytes decoded (decodeMessageBorrowing)
};

/// The binary encoding of one value.
template <typename T>
std::vector<uint8_t> encodeBinary(const T& value) {
    std::vector<uint8_t> out;
    Encoder(out).encode(value);
    return out;
}

/// Decodes one value that must fill the whole buffer; never throws.
StatusCode decodeBinary(const uint8_t* data, std::size_t size, void* value, const TypeDescriptor& type,
                        DecodeLimits limits = {}) noexcept;
template <typename T>
StatusCode decodeBinary(const std::vector<uint8_t>& data, T& value, DecodeLimits limits = {}) noexcept {
    return decodeBinary(data.data(), data.size(), &value, typeOf<T>(), limits);
}

/// A service message body: the NodeId of the type's binary encoding, then the structure
/// (the body of an OPN, MSG or CLO message, IEC 62541-6 clause 7.1.2).
void encodeMessage(const void* value, const TypeDescriptor& type, std::vector<uint8_t>& out);
template <typename T>
void encodeMessage(const T& value, std::vector<uint8_t>& out) {
    encodeMessage(&value, typeOf<T>(), out);
}

/// A decoded message body.
struct DecodedMessage {
    /// Good; BadServiceUnsupported when the encoding id names no known type (then `type` is null
    /// and `bodyOffset` tells where the structure begins, so that its RequestHeader can still be
    /// read); BadDecodingError or BadEncodingLimitsExceeded for malformed input.
    StatusCode status;
    NodeId encodingId;
    const TypeDescriptor* type = nullptr;
    /// The message's own copy of its bytes when its string NodeIds borrow their text; declared
    /// before `value`, so it goes last. It keeps its address when the message is moved.
    std::unique_ptr<uint8_t[]> bytes;
    detail::Box value;
    std::size_t bodyOffset = 0;

    template <typename T>
    T* get() noexcept {
        return type == &typeOf<T>() ? static_cast<T*>(value.data()) : nullptr;
    }
};
DecodedMessage decodeMessage(const uint8_t* data, std::size_t size, DecodeLimits limits = {}) noexcept;
/// The same, but with the message's string NodeIds borrowing their text from a copy of `data`
/// that the message keeps: one copy of the bytes instead of a heap string per id. A NodeId
/// copied or moved out of the message owns its text, and so does a copy of any structure in it;
/// a moved std::vector keeps its elements as they are, so arrays are taken out by copying. The
/// server hands such a request to its handlers as const, which leaves them nothing but copies.
DecodedMessage decodeMessageBorrowing(const uint8_t* data, std::size_t size, DecodeLimits limits = {}) noexcept;

}  // namespace opcua
