#pragma once
// The namespace-0 subset the server carries: standard folders, the Server object, the
// reference-type hierarchy and the base types (IEC 62541-5). The tables are generated from the
// standard NodeSet2 file by opcua/tools/ns0_generate.py into ns0_table.cpp.

#include <cstddef>
#include <cstdint>

namespace opcua::ns0 {

struct NodeRow {
    std::uint32_t id;
    std::uint8_t nodeClass;   // IEC 62541-3 NodeClass bit value
    const char* browseName;   // namespace 0
    const char* displayName;  // nullptr: same as the browse name
    std::uint32_t dataType;   // variables and variable types
    std::int8_t valueRank;
    std::uint8_t accessLevel;
    std::uint8_t flags;       // see Flag
    const char* inverseName;  // reference types
    double minimumSamplingInterval;
};

enum Flag : std::uint8_t {
    IsAbstract = 1,
    Symmetric = 2,
    Historizing = 4,
    SubscribeToEvents = 8,  // as the standard's nodeset has it; not advertised (see loadNamespaceZero)
};

// One forward reference; the inverse direction is implied.
struct RefRow {
    std::uint32_t source;
    std::uint32_t referenceType;
    std::uint32_t target;
};

extern const NodeRow kNodes[];
extern const std::size_t kNodeCount;
extern const RefRow kReferences[];
extern const std::size_t kReferenceCount;

}  // namespace opcua::ns0
