#pragma once
// Attribute service set (IEC 62541-4 clause 5.10), called on the local server.

#include <cstdint>
#include <vector>

#include "opcua/accesslevel.h"
#include "opcua/address_space_node.h"
#include "opcua/datavalue.h"
#include "opcua/enums.h"
#include "opcua/requests.h"

namespace opcua {
class Server;
}

namespace opcua::services {

/// The attribute as a data value; its status tells whether the read succeeded.
DataValue readAttribute(Server& server, const NodeId& id, AttributeId attribute,
                        TimestampsToReturn timestamps = TimestampsToReturn::Neither);
/// Throws BadStatus with the write's result when it is bad.
void writeAttribute(Server& server, const NodeId& id, AttributeId attribute, const DataValue& value);

/// The Read and Write services on decoded requests, as a session would call them.
ReadResponse read(Server& server, const ReadRequest& request);
WriteResponse write(Server& server, const WriteRequest& request);

// Typed reads; each throws BadStatus when the read fails.
NodeClass readNodeClass(Server& server, const NodeId& id);
QualifiedName readBrowseName(Server& server, const NodeId& id);
LocalizedText readDisplayName(Server& server, const NodeId& id);
LocalizedText readDescription(Server& server, const NodeId& id);
uint32_t readWriteMask(Server& server, const NodeId& id);
bool readIsAbstract(Server& server, const NodeId& id);
uint8_t readEventNotifier(Server& server, const NodeId& id);
DataValue readDataValue(Server& server, const NodeId& id);
Variant readValue(Server& server, const NodeId& id);
NodeId readDataType(Server& server, const NodeId& id);
int32_t readValueRank(Server& server, const NodeId& id);
std::vector<uint32_t> readArrayDimensions(Server& server, const NodeId& id);
AccessLevel readAccessLevel(Server& server, const NodeId& id);
AccessLevel readUserAccessLevel(Server& server, const NodeId& id);
double readMinimumSamplingInterval(Server& server, const NodeId& id);

void writeValue(Server& server, const NodeId& id, const Variant& value);
void writeDataValue(Server& server, const NodeId& id, const DataValue& value);

}  // namespace opcua::services
