/*
 * Defines the descriptors of the 25 builtin types, binds each builtin C++ type to its descriptor
 * through typeOf<T>, and looks descriptors up by data type id or binary encoding id in a sorted
 * index over the generated and builtin tables. It also provides generic comparisons and copies
 * that work through a descriptor's ops table: member-wise structure equality, DiagnosticInfo
 * equality, and the copy, destruction and comparison of detail::Box, whose value is held either
 * inline or on the heap.
 */
#include "opcua/typedescriptor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "opcua/datavalue.h"
#include "opcua/diagnosticinfo.h"
#include "opcua/extensionobject.h"
#include "opcua/nodeid.h"
#include "opcua/structure.h"
#include "opcua/typetable.h"
#include "opcua/variant.h"

namespace opcua {

namespace {

template <typename T>
constexpr TypeDescriptor builtin(const char* name, BuiltinType id) {
    return {name, TypeKind::Builtin, id, static_cast<uint32_t>(id), 0, nullptr, 0, &kTypeOps<T>};
}

}  // namespace

namespace detail {
// Entries must follow BuiltinType's numbering from 1, because typeOf and builtinTypeDescriptor
// fetch entry id - 1. So Boolean (1) sits at index 0 and DiagnosticInfo (25) at index 24.
const TypeDescriptor kBuiltinTypes[25] = {
    builtin<bool>("Boolean", BuiltinType::Boolean),
    builtin<int8_t>("SByte", BuiltinType::SByte),
    builtin<uint8_t>("Byte", BuiltinType::Byte),
    builtin<int16_t>("Int16", BuiltinType::Int16),
    builtin<uint16_t>("UInt16", BuiltinType::UInt16),
    builtin<int32_t>("Int32", BuiltinType::Int32),
    builtin<uint32_t>("UInt32", BuiltinType::UInt32),
    builtin<int64_t>("Int64", BuiltinType::Int64),
    builtin<uint64_t>("UInt64", BuiltinType::UInt64),
    builtin<float>("Float", BuiltinType::Float),
    builtin<double>("Double", BuiltinType::Double),
    builtin<std::string>("String", BuiltinType::String),
    builtin<DateTime>("DateTime", BuiltinType::DateTime),
    builtin<Guid>("Guid", BuiltinType::Guid),
    builtin<ByteString>("ByteString", BuiltinType::ByteString),
    builtin<XmlElement>("XmlElement", BuiltinType::XmlElement),
    builtin<NodeId>("NodeId", BuiltinType::NodeId),
    builtin<ExpandedNodeId>("ExpandedNodeId", BuiltinType::ExpandedNodeId),
    builtin<StatusCode>("StatusCode", BuiltinType::StatusCode),
    builtin<QualifiedName>("QualifiedName", BuiltinType::QualifiedName),
    builtin<LocalizedText>("LocalizedText", BuiltinType::LocalizedText),
    builtin<ExtensionObject>("ExtensionObject", BuiltinType::ExtensionObject),
    builtin<DataValue>("DataValue", BuiltinType::DataValue),
    builtin<Variant>("Variant", BuiltinType::Variant),
    builtin<DiagnosticInfo>("DiagnosticInfo", BuiltinType::DiagnosticInfo),
};
}  // namespace detail

#define OPCUA_DEFINE_BUILTIN(T, Id)                                          \
    template <>                                                              \
    const TypeDescriptor& typeOf<T>() {                                      \
        return detail::kBuiltinTypes[static_cast<int>(BuiltinType::Id) - 1]; \
    }

OPCUA_DEFINE_BUILTIN(bool, Boolean)
OPCUA_DEFINE_BUILTIN(int8_t, SByte)
OPCUA_DEFINE_BUILTIN(uint8_t, Byte)
OPCUA_DEFINE_BUILTIN(int16_t, Int16)
OPCUA_DEFINE_BUILTIN(uint16_t, UInt16)
OPCUA_DEFINE_BUILTIN(int32_t, Int32)
OPCUA_DEFINE_BUILTIN(uint32_t, UInt32)
OPCUA_DEFINE_BUILTIN(int64_t, Int64)
OPCUA_DEFINE_BUILTIN(uint64_t, UInt64)
OPCUA_DEFINE_BUILTIN(float, Float)
OPCUA_DEFINE_BUILTIN(double, Double)
OPCUA_DEFINE_BUILTIN(std::string, String)
OPCUA_DEFINE_BUILTIN(DateTime, DateTime)
OPCUA_DEFINE_BUILTIN(Guid, Guid)
OPCUA_DEFINE_BUILTIN(ByteString, ByteString)
OPCUA_DEFINE_BUILTIN(XmlElement, XmlElement)
OPCUA_DEFINE_BUILTIN(NodeId, NodeId)
OPCUA_DEFINE_BUILTIN(ExpandedNodeId, ExpandedNodeId)
OPCUA_DEFINE_BUILTIN(StatusCode, StatusCode)
OPCUA_DEFINE_BUILTIN(QualifiedName, QualifiedName)
OPCUA_DEFINE_BUILTIN(LocalizedText, LocalizedText)
OPCUA_DEFINE_BUILTIN(ExtensionObject, ExtensionObject)
OPCUA_DEFINE_BUILTIN(DataValue, DataValue)
OPCUA_DEFINE_BUILTIN(Variant, Variant)
OPCUA_DEFINE_BUILTIN(DiagnosticInfo, DiagnosticInfo)

const TypeDescriptor* builtinTypeDescriptor(uint8_t id) noexcept {
    // Id 0 and ids above 25 have no builtin descriptor and give null.
    return id >= 1 && id <= 25 ? &detail::kBuiltinTypes[id - 1] : nullptr;
}

const TypeDescriptor* builtinTypeDescriptor(BuiltinType type) noexcept {
    return builtinTypeDescriptor(static_cast<uint8_t>(type));
}

namespace {

struct ById {
    std::vector<const TypeDescriptor*> byEncoding;
    std::vector<const TypeDescriptor*> byType;
};

const ById& index() {
    // Built once, on first use, as a function-local static. Generated types with encoding id 0
    // stay out of byEncoding, and builtins go into byType only, so an encoding-id lookup never
    // finds a builtin.
    static const ById table = [] {
        ById t;
        for (std::size_t i = 0; i < detail::kGeneratedTypeCount; ++i) {
            const TypeDescriptor* d = &detail::kGeneratedTypes[i];
            t.byType.push_back(d);
            if (d->binaryEncodingId != 0) t.byEncoding.push_back(d);
        }
        for (const auto& d : detail::kBuiltinTypes) t.byType.push_back(&d);
        std::sort(t.byEncoding.begin(), t.byEncoding.end(),
                  [](auto* a, auto* b) { return a->binaryEncodingId < b->binaryEncodingId; });
        // Both vectors are sorted by the key that find searches on; find relies on this for its
        // binary search.
        std::sort(t.byType.begin(), t.byType.end(), [](auto* a, auto* b) { return a->typeId < b->typeId; });
        return t;
    }();
    return table;
}

const TypeDescriptor* find(const std::vector<const TypeDescriptor*>& v, uint32_t id, uint32_t TypeDescriptor::*key) {
    // lower_bound finds the first descriptor whose key is not below id; the equality test turns a
    // near miss into null.
    const auto it = std::lower_bound(v.begin(), v.end(), id, [&](auto* d, uint32_t x) { return d->*key < x; });
    return it != v.end() && (*it)->*key == id ? *it : nullptr;
}

}  // namespace

const TypeDescriptor* findDataTypeByEncodingId(uint32_t id) noexcept {
    return find(index().byEncoding, id, &TypeDescriptor::binaryEncodingId);
}

const TypeDescriptor* findDataType(uint32_t id) noexcept {
    return find(index().byType, id, &TypeDescriptor::typeId);
}

const TypeDescriptor* findDataTypeByEncodingId(const NodeId& id) noexcept {
    // Only numeric identifiers in namespace 0 are looked up; any other identifier kind or
    // namespace gives null.
    const auto* n = std::get_if<uint32_t>(&id.getIdentifier());
    return id.getNamespaceIndex() == 0 && n != nullptr ? findDataTypeByEncodingId(*n) : nullptr;
}

const TypeDescriptor* findDataType(const NodeId& id) noexcept {
    const auto* n = std::get_if<uint32_t>(&id.getIdentifier());
    return id.getNamespaceIndex() == 0 && n != nullptr ? findDataType(*n) : nullptr;
}

std::vector<const TypeDescriptor*> generatedDataTypes() {
    std::vector<const TypeDescriptor*> out;
    // The pointers come in table order, not in the sorted index order.
    for (std::size_t i = 0; i < detail::kGeneratedTypeCount; ++i) out.push_back(&detail::kGeneratedTypes[i]);
    return out;
}

namespace detail {
bool equalStructures(const TypeDescriptor& type, const void* a, const void* b) {
    // Members are compared in order through each member type's ops, arrays with equalArray, and
    // the first difference ends the loop.
    for (std::size_t i = 0; i < type.memberCount; ++i) {
        const MemberDescriptor& m = type.members[i];
        // access takes a non-const pointer, but the values are only read here.
        const void* ma = m.access(const_cast<void*>(a));
        const void* mb = m.access(const_cast<void*>(b));
        if (!(m.isArray ? m.type->ops->equalArray(ma, mb) : m.type->ops->equal(ma, mb))) return false;
    }
    return true;
}
}  // namespace detail

bool operator==(const DiagnosticInfo& a, const DiagnosticInfo& b) {
    // The optional inner status code must be present in both or in neither, and equal when
    // present.
    if (a.symbolicId != b.symbolicId || a.namespaceUri != b.namespaceUri || a.localizedText != b.localizedText ||
        a.locale != b.locale || a.additionalInfo != b.additionalInfo ||
        a.innerStatusCode.has_value() != b.innerStatusCode.has_value() ||
        (a.innerStatusCode && a.innerStatusCode->get() != b.innerStatusCode->get()))
        return false;
    // When either inner DiagnosticInfo is missing, the two are equal only if both are missing;
    // otherwise the comparison recurses into them.
    if (!a.innerDiagnosticInfo || !b.innerDiagnosticInfo) return !a.innerDiagnosticInfo == !b.innerDiagnosticInfo;
    return *a.innerDiagnosticInfo == *b.innerDiagnosticInfo;
}

namespace detail {

Box::Box(const Box& other) : type_(other.type_), array_(other.array_), inline_(other.inline_) {
    if (inline_) {
        // An inline value is copied as raw bytes. A heap value is deep-copied through the type's
        // clone or cloneArray, and nothing is set when the source holds no value.
        std::memcpy(bytes_, other.bytes_, kInlineSize);
    } else if (const void* p = other.heap()) {
        setHeap(array_ ? type_->ops->cloneArray(p) : type_->ops->clone(p));
    }
}

Box& Box::operator=(const Box& other) {
    if (this != &other) {
        // The copy is built first, so a throwing clone leaves this box unchanged.
        Box copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Box::destroyHeap() noexcept {
    // The array flag picks the destroy function that matches cloneArray or clone in the copy
    // constructor.
    if (array_)
        type_->ops->destroyArray(heap());
    else
        type_->ops->destroy(heap());
}

bool operator==(const Box& a, const Box& b) {
    const void* x = a.data();
    const void* y = b.data();
    // Boxes with different descriptors or array flags never compare equal, even when their values
    // are alike; two empty boxes do compare equal.
    if (a.type_ != b.type_ || a.array_ != b.array_ || (x == nullptr) != (y == nullptr)) return false;
    if (x == nullptr) return true;
    return a.array_ ? a.type_->ops->equalArray(x, y) : a.type_->ops->equal(x, y);
}

}  // namespace detail

}  // namespace opcua
