/*
 * Builds deterministic sample values for any type a TypeDescriptor describes, with contents that
 * depend on a seed. fillSample switches on the descriptor's kind. Builtins go to fillBuiltin,
 * enumerations get the value 1, and structures are walked member by member. Each member recurses
 * with the seed offset by its index and the depth raised by one. fillBuiltin writes through a void
 * pointer cast to the C++ type of each builtin, and calls back into fillSample to build a decoded
 * ExtensionObject, so the two functions recurse into each other. The caller must pass storage
 * whose type matches the descriptor.
 */
#include "sample_values.h"

#include <cstring>
#include <string>
#include <vector>

#include "opcua/requests.h"

namespace opcua::testing {

namespace {

// Chooses one of four NodeId forms by seed modulo 4: small numeric in namespace 0, string in
// namespace 1, large numeric in namespace 7, or byte string in namespace 2. For example, seed 5
// gives 5 % 4 = 1, a string id ending in 5. A negative seed leaves a negative remainder and falls
// to the default case.
NodeId sampleNodeId(int seed) {
    switch (seed % 4) {
        case 0:
            // seed % 200 keeps the numeric id below 200; for example, seed 404 gives 4.
            return NodeId(0, static_cast<uint32_t>(seed % 200));
        case 1:
            return NodeId(1, "Merovan.K" + std::to_string(seed));
        case 2:
            return NodeId(7, static_cast<uint32_t>(100000 + seed));
        default:
            return NodeId(2, ByteString(std::string_view("\x01\x02")));
    }
}

// v must point at a live object of the C++ type matching type, because each case assigns through
// an unchecked cast. Where a case uses seed, two different seeds give different values until a
// cast truncates them.
void fillBuiltin(void* v, BuiltinType type, int seed, int depth) {
    switch (type) {
        case BuiltinType::Boolean:
            *static_cast<bool*>(v) = seed % 2 == 0;
            break;
        case BuiltinType::SByte:
            *static_cast<int8_t*>(v) = static_cast<int8_t>(-seed);
            break;
        case BuiltinType::Byte:
            *static_cast<uint8_t*>(v) = static_cast<uint8_t>(seed + 1);
            break;
        case BuiltinType::Int16:
            *static_cast<int16_t*>(v) = static_cast<int16_t>(-300 - seed);
            break;
        case BuiltinType::UInt16:
            *static_cast<uint16_t*>(v) = static_cast<uint16_t>(40000 + seed);
            break;
        case BuiltinType::Int32:
            *static_cast<int32_t*>(v) = -70000 - seed;
            break;
        case BuiltinType::UInt32:
            *static_cast<uint32_t*>(v) = 3000000000U + static_cast<uint32_t>(seed);
            break;
        case BuiltinType::Int64:
            *static_cast<int64_t*>(v) = -(int64_t{1} << 40) - seed;
            break;
        case BuiltinType::UInt64:
            *static_cast<uint64_t*>(v) = (uint64_t{1} << 60) + static_cast<uint64_t>(seed);
            break;
        case BuiltinType::Float:
            *static_cast<float*>(v) = 1.25F + static_cast<float>(seed);
            break;
        case BuiltinType::Double:
            *static_cast<double*>(v) = -2.5 - seed;
            break;
        case BuiltinType::String:
            *static_cast<std::string*>(v) = "text " + std::to_string(seed);
            break;
        case BuiltinType::DateTime:
            *static_cast<DateTime*>(v) = DateTime(132'000'000'000'000'000LL + seed);
            break;
        case BuiltinType::Guid: {
            Guid g;
            // Only data1 and the last byte of data4 carry the seed; data2, data3 and the first
            // seven bytes of data4 are fixed.
            g.data1 = 0x12345678U + static_cast<uint32_t>(seed);
            g.data2 = 0xABCD;
            g.data3 = 0x0102;
            // The last byte is seed truncated to 8 bits, so seeds 1 and 257 give the same byte.
            g.data4 = {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(seed)};
            *static_cast<Guid*>(v) = g;
            break;
        }
        case BuiltinType::ByteString:
            *static_cast<ByteString*>(v) = ByteString("bytes" + std::to_string(seed));
            break;
        case BuiltinType::XmlElement:
            *static_cast<XmlElement*>(v) = XmlElement("<a n=\"1\"/>");
            break;
        case BuiltinType::NodeId:
            *static_cast<NodeId*>(v) = sampleNodeId(seed);
            break;
        case BuiltinType::ExpandedNodeId:
            *static_cast<ExpandedNodeId*>(v) = ExpandedNodeId(sampleNodeId(seed + 1), "urn:x", 3);
            break;
        case BuiltinType::StatusCode:
            *static_cast<StatusCode*>(v) = status::BadTimeout;
            break;
        case BuiltinType::QualifiedName:
            *static_cast<QualifiedName*>(v) = QualifiedName(1, "Name");
            break;
        case BuiltinType::LocalizedText:
            *static_cast<LocalizedText*>(v) = LocalizedText("ru", "Текст");
            break;
        case BuiltinType::ExtensionObject:
            // Even seeds, or any seed once depth exceeds 3, give an opaque encoded body. Odd seeds
            // at depth 3 or less build a decoded ReadValueId through fillSample, one level deeper,
            // so depth caps how far this case calls back into fillSample.
            if (seed % 2 == 0 || depth > 3) {
                *static_cast<ExtensionObject*>(v) =
                    ExtensionObject::fromEncoded(NodeId(2, 4711), ByteString(std::string_view("opaque")));
            } else {
                ReadValueId id;
                fillSample(&id, typeOf<ReadValueId>(), seed, depth + 1);
                *static_cast<ExtensionObject*>(v) = ExtensionObject::fromDecoded(id);
            }
            break;
        case BuiltinType::DataValue: {
            // Value, status, source timestamp and server picoseconds are all set, so several
            // optional DataValue parts are present at once.
            DataValue dv = DataValue::fromScalar(int32_t{seed});
            dv.setStatus(status::UncertainInitialValue);
            dv.setSourceTimestamp(DateTime(1000 + seed));
            dv.setServerPicoseconds(5);
            *static_cast<DataValue*>(v) = dv;
            break;
        }
        case BuiltinType::Variant: {
            Variant var;
            // seed % 4 picks a scalar double, a string array, an array of two Range structures, or
            // a four-element int32 array.
            switch (seed % 4) {
                case 0:
                    var = Variant::fromScalar(3.5);
                    break;
                case 1:
                    var = Variant::fromArray(std::vector<std::string>{"a", "bc"});
                    break;
                case 2: {
                    Range r;
                    r.low = -1;
                    r.high = seed;
                    var = Variant::fromArray(std::vector<Range>{r, r});
                    break;
                }
                default:
                    var = Variant::fromArray(std::vector<int32_t>{1, 2, 3, 4});
                    // The dimensions 2 and 2 multiply to the array's 4 elements, giving a 2 by 2
                    // matrix.
                    var.setArrayDimensions({2, 2});
                    break;
            }
            *static_cast<Variant*>(v) = var;
            break;
        }
        case BuiltinType::DiagnosticInfo: {
            DiagnosticInfo d;
            d.symbolicId = seed;
            d.additionalInfo = "more";
            // One nested level, whose only field set is its inner status code, so the nested path
            // is present without further nesting.
            auto inner = std::make_shared<DiagnosticInfo>();
            inner->innerStatusCode = status::BadInternalError;
            d.innerDiagnosticInfo = inner;
            *static_cast<DiagnosticInfo*>(v) = d;
            break;
        }
    }
}

}  // namespace

// Only the Builtin, Enumeration and Structure kinds are handled; any other kind leaves value
// untouched.
void fillSample(void* value, const TypeDescriptor& type, int seed, int depth) {
    switch (type.kind) {
        case TypeKind::Builtin:
            fillBuiltin(value, type.builtin, seed, depth);
            break;
        case TypeKind::Enumeration: {
            const int32_t one = 1;
            // memcpy copies the 4 bytes of an int32 1 into the value, which assumes the
            // enumeration's storage is at least that wide.
            std::memcpy(value, &one, sizeof one);
            break;
        }
        case TypeKind::Structure:
            for (std::size_t i = 0; i < type.memberCount; ++i) {
                const MemberDescriptor& m = type.members[i];
                // access returns the address of this member inside the structure at value.
                void* member = m.access(value);
                // The member index offsets the seed, so sibling members of the same type differ;
                // seed 10 gives members 0 and 1 the seeds 10 and 11.
                const int s = seed + static_cast<int>(i);
                // Scalars recurse. Boolean arrays are std::vector<bool>, which has no addressable
                // elements, so they are assigned two values directly instead of going through
                // arrayAt.
                if (!m.isArray) {
                    fillSample(member, *m.type, s, depth + 1);
                } else if (m.type->kind == TypeKind::Builtin && m.type->builtin == BuiltinType::Boolean) {
                    *static_cast<std::vector<bool>*>(member) = {true, false};
                } else {
                    // Other arrays are resized to two elements through the type's ops, and element
                    // k is filled with seed s + k.
                    m.type->ops->arrayResize(member, 2);
                    for (std::size_t k = 0; k < 2; ++k)
                        fillSample(m.type->ops->arrayAt(member, k), *m.type, s + static_cast<int>(k), depth + 1);
                }
            }
            break;
    }
}

}  // namespace opcua::testing
