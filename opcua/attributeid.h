/*
 * Fixed numbers by which a request names a node attribute, running without gaps from NodeId at 1
 * to AccessLevelEx at 27.
 */
#pragma once

#include <cstdint>

namespace opcua {

/// Node attributes by id (IEC 62541-6 Annex A.1).
enum class AttributeId : uint32_t {
    NodeId = 1,
    NodeClass = 2,
    BrowseName = 3,
    DisplayName = 4,
    Description = 5,
    WriteMask = 6,
    UserWriteMask = 7,
    IsAbstract = 8,
    Symmetric = 9,
    InverseName = 10,
    ContainsNoLoops = 11,
    EventNotifier = 12,
    // The attribute a Read serves from a readable variable's value source when its table slot
    // names one.
    Value = 13,
    DataType = 14,
    ValueRank = 15,
    ArrayDimensions = 16,
    // Its CurrentRead bit decides whether NodeStore serves the node's Value from its source.
    AccessLevel = 17,
    UserAccessLevel = 18,
    MinimumSamplingInterval = 19,
    Historizing = 20,
    Executable = 21,
    UserExecutable = 22,
    DataTypeDefinition = 23,
    RolePermissions = 24,
    UserRolePermissions = 25,
    AccessRestrictions = 26,
    AccessLevelEx = 27,
};

}  // namespace opcua
