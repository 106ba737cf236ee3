#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace opcua {

class NodeId;
class ExpandedNodeId;
class DateTime;
struct Guid;
class ByteString;
class XmlElement;
class StatusCode;
class QualifiedName;
class LocalizedText;
class ExtensionObject;
class DataValue;
class Variant;
class DiagnosticInfo;

/// The built-in types of the binary encoding, with their ids (IEC 62541-6 clause 5.1.2).
enum class BuiltinType : uint8_t {
    Boolean = 1,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    String,
    DateTime,
    Guid,
    ByteString,
    XmlElement,
    NodeId,
    ExpandedNodeId,
    StatusCode,
    QualifiedName,
    LocalizedText,
    ExtensionObject,
    DataValue,
    Variant,
    DiagnosticInfo,
};

enum class TypeKind : uint8_t { Builtin, Enumeration, Structure };

struct TypeDescriptor;

/// One member of a structure: its C++ field is reached through `access`; arrays are std::vector.
struct MemberDescriptor {
    const char* name;
    const TypeDescriptor* type;
    void* (*access)(void* object);
    bool isArray;
};

/// Size of Box's inline storage.
inline constexpr std::size_t kInlineSize = 16;

/// Value operations on a described type T and on std::vector<T>, with the type erased.
struct TypeOps {
    void* (*create)();
    void* (*clone)(const void*);
    void (*destroy)(void*);
    bool (*equal)(const void*, const void*);
    void (*moveAssign)(void* target, void* source);
    void* (*createArray)();
    void* (*cloneArray)(const void*);
    void (*destroyArray)(void*);
    bool (*equalArray)(const void*, const void*);
    std::size_t (*arraySize)(const void*);
    void (*arrayResize)(void*, std::size_t);
    void* (*arrayAt)(void*, std::size_t);
    /// Small trivially copyable values whose default is all zero bytes; Box keeps them inline.
    bool storedInline;
    /// sizeof(T), and the first element of a std::vector<T> (null for bool), so that the codec
    /// walks arrays by stride.
    std::size_t size;
    void* (*arrayData)(void*);
    /// Appends `count` elements of the array `source` from `first` on to the array `target`.
    void (*arrayAppend)(void* target, const void* source, std::size_t first, std::size_t count);
};

template <typename T>
inline constexpr TypeOps kTypeOps = {
    []() -> void* { return new T(); },
    [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); },
    [](void* p) { delete static_cast<T*>(p); },
    [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); },
    [](void* target, void* source) { *static_cast<T*>(target) = std::move(*static_cast<T*>(source)); },
    []() -> void* { return new std::vector<T>(); },
    [](const void* p) -> void* { return new std::vector<T>(*static_cast<const std::vector<T>*>(p)); },
    [](void* p) { delete static_cast<std::vector<T>*>(p); },
    [](const void* a, const void* b) {
        return *static_cast<const std::vector<T>*>(a) == *static_cast<const std::vector<T>*>(b);
    },
    [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); },
    [](void* p, std::size_t n) { static_cast<std::vector<T>*>(p)->resize(n); },
    // std::vector<bool> has no addressable elements; the codec handles Boolean arrays itself.
    [](void* p, std::size_t i) -> void* {
        if constexpr (std::is_same_v<T, bool>) {
            (void)p;
            (void)i;
            return nullptr;
        } else {
            return &(*static_cast<std::vector<T>*>(p))[i];
        }
    },
    std::is_trivially_copyable_v<T> && sizeof(T) <= kInlineSize && alignof(T) <= alignof(void*),
    sizeof(T),
    [](void* p) -> void* {
        if constexpr (std::is_same_v<T, bool>) {
            (void)p;
            return nullptr;
        } else {
            return static_cast<std::vector<T>*>(p)->data();
        }
    },
    [](void* target, const void* source, std::size_t first, std::size_t count) {
        auto& to = *static_cast<std::vector<T>*>(target);
        const auto& from = *static_cast<const std::vector<T>*>(source);
        const auto begin = from.begin() + static_cast<std::ptrdiff_t>(first);
        to.insert(to.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
    },
};

/// Describes one data type for the generic binary codec and for Variant and ExtensionObject.
struct TypeDescriptor {
    const char* name;
    TypeKind kind;
    /// How values go on the wire: the type itself for built-ins, Int32 for enumerations,
    /// ExtensionObject for structures.
    BuiltinType builtin;
    uint32_t typeId;            ///< numeric data type id in namespace 0
    uint32_t binaryEncodingId;  ///< id of the structure's "Default Binary" encoding, else 0
    const MemberDescriptor* members;
    std::size_t memberCount;
    const TypeOps* ops;
};

/// The descriptor of T; specialised for every built-in type and every generated structure.
template <typename T>
const TypeDescriptor& typeOf();

#define OPCUA_DECLARE_TYPE(T) \
    template <>               \
    const TypeDescriptor& typeOf<T>()

OPCUA_DECLARE_TYPE(bool);
OPCUA_DECLARE_TYPE(int8_t);
OPCUA_DECLARE_TYPE(uint8_t);
OPCUA_DECLARE_TYPE(int16_t);
OPCUA_DECLARE_TYPE(uint16_t);
OPCUA_DECLARE_TYPE(int32_t);
OPCUA_DECLARE_TYPE(uint32_t);
OPCUA_DECLARE_TYPE(int64_t);
OPCUA_DECLARE_TYPE(uint64_t);
OPCUA_DECLARE_TYPE(float);
OPCUA_DECLARE_TYPE(double);
OPCUA_DECLARE_TYPE(std::string);
OPCUA_DECLARE_TYPE(DateTime);
OPCUA_DECLARE_TYPE(Guid);
OPCUA_DECLARE_TYPE(ByteString);
OPCUA_DECLARE_TYPE(XmlElement);
OPCUA_DECLARE_TYPE(NodeId);
OPCUA_DECLARE_TYPE(ExpandedNodeId);
OPCUA_DECLARE_TYPE(StatusCode);
OPCUA_DECLARE_TYPE(QualifiedName);
OPCUA_DECLARE_TYPE(LocalizedText);
OPCUA_DECLARE_TYPE(ExtensionObject);
OPCUA_DECLARE_TYPE(DataValue);
OPCUA_DECLARE_TYPE(Variant);
OPCUA_DECLARE_TYPE(DiagnosticInfo);

/// The generated structure whose "Default Binary" encoding has this id (ns=0), or null.
const TypeDescriptor* findDataTypeByEncodingId(uint32_t encodingId) noexcept;
const TypeDescriptor* findDataTypeByEncodingId(const NodeId& encodingId) noexcept;
/// The built-in type, enumeration or structure with this data type id (ns=0), or null.
const TypeDescriptor* findDataType(uint32_t dataTypeId) noexcept;
const TypeDescriptor* findDataType(const NodeId& dataTypeId) noexcept;
/// Every generated enumeration and structure.
std::vector<const TypeDescriptor*> generatedDataTypes();

/// The descriptor of a built-in type, or null for an id outside 1..25.
const TypeDescriptor* builtinTypeDescriptor(BuiltinType type) noexcept;
const TypeDescriptor* builtinTypeDescriptor(uint8_t id) noexcept;

namespace detail {

/// Owns one value of a described type, or one std::vector of them; copies deeply. Small scalars
/// of trivially copyable types live inside the box, so that numbers need no allocation, and a
/// move is a copy of a few words.
class Box {
public:
    Box() = default;
    /// Takes ownership of `data`, made by the type's create/clone operations (or createArray).
    Box(const TypeDescriptor* type, bool array, void* data) noexcept : type_(type), array_(array) { setHeap(data); }
    /// A default value of the type.
    static Box create(const TypeDescriptor& type) {
        if (!type.ops->storedInline) return Box(&type, false, type.ops->create());
        Box b;
        b.type_ = &type;
        b.inline_ = true;  // zero bytes are the default value of every inline type
        return b;
    }
    template <typename T>
    static Box scalar(T value) {
        const TypeDescriptor& type = typeOf<T>();
        if constexpr (kTypeOps<T>.storedInline) {
            Box b;
            b.type_ = &type;
            b.inline_ = true;
            // Written whole, so that the move that follows reads what one store wrote: a small
            // store under a wider load would stall the load until the store had retired.
            unsigned char bytes[kInlineSize] = {};
            std::memcpy(bytes, &value, sizeof(T));
            std::memcpy(b.bytes_, bytes, kInlineSize);
            return b;
        } else {
            return Box(&type, false, new T(std::move(value)));
        }
    }
    template <typename T>
    static Box array(std::vector<T> values) {
        return Box(&typeOf<T>(), true, new std::vector<T>(std::move(values)));
    }

    Box(const Box& other);
    Box(Box&& other) noexcept { take(other); }
    Box& operator=(const Box& other);
    Box& operator=(Box&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    ~Box() { reset(); }

    const TypeDescriptor* type() const noexcept { return type_; }
    bool isArray() const noexcept { return array_; }
    bool empty() const noexcept { return data() == nullptr; }
    void* data() noexcept { return inline_ ? static_cast<void*>(bytes_) : heap(); }
    const void* data() const noexcept { return inline_ ? static_cast<const void*>(bytes_) : heap(); }

    friend bool operator==(const Box& a, const Box& b);
    friend bool operator!=(const Box& a, const Box& b) { return !(a == b); }

private:
    void* heap() const noexcept {
        void* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
    void setHeap(void* p) noexcept { std::memcpy(bytes_, &p, sizeof p); }
    void take(Box& other) noexcept {
        // The bytes are the inline value or the heap pointer; either way they move as they are.
        type_ = other.type_;
        array_ = other.array_;
        inline_ = other.inline_;
        std::memcpy(bytes_, other.bytes_, kInlineSize);
        other.type_ = nullptr;
        other.array_ = false;
        other.inline_ = false;
        other.setHeap(nullptr);
    }
    void reset() noexcept {
        if (!inline_ && heap() != nullptr) destroyHeap();
        type_ = nullptr;
        array_ = false;
        inline_ = false;
        setHeap(nullptr);
    }
    void destroyHeap() noexcept;

    const TypeDescriptor* type_ = nullptr;
    bool array_ = false;
    bool inline_ = false;  ///< the value lives in bytes_, else bytes_ hold a pointer to it
    alignas(void*) unsigned char bytes_[kInlineSize] = {};
};

}  // namespace detail

}  // namespace opcua
