#!/usr/bin/env python3
"""Generates the C++ structures of the services and their descriptor table from the standard's
binary schema (Opc.Ua.Types.bsd, IEC 62541-6 Annex F) and node id table (NodeIds.csv), read as data.

    python3 opcua/tools/gen_types.py [path/to/Opc.Ua.Types.bsd [OUT]]      (run from the repository root)

node-opcua's installed packages carry the schema (node-opcua-nodesets/nodesets/Opc.Ua.Types.bsd).
The output is committed, so the build needs neither this script nor the schema.
"""
import csv
import os
import re
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(HERE)
OPC = "{http://opcfoundation.org/BinarySchema/}"

# The structures the services use; their member types are added as needed.
SEEDS = """
RequestHeader ResponseHeader ServiceFault
GetEndpointsRequest GetEndpointsResponse FindServersRequest FindServersResponse
OpenSecureChannelRequest OpenSecureChannelResponse CloseSecureChannelRequest CloseSecureChannelResponse
CreateSessionRequest CreateSessionResponse ActivateSessionRequest ActivateSessionResponse
CloseSessionRequest CloseSessionResponse CancelRequest CancelResponse
AnonymousIdentityToken UserNameIdentityToken X509IdentityToken IssuedIdentityToken
ReadRequest ReadResponse WriteRequest WriteResponse
BrowseRequest BrowseResponse BrowseNextRequest BrowseNextResponse
TranslateBrowsePathsToNodeIdsRequest TranslateBrowsePathsToNodeIdsResponse
RegisterNodesRequest RegisterNodesResponse UnregisterNodesRequest UnregisterNodesResponse
CreateSubscriptionRequest CreateSubscriptionResponse ModifySubscriptionRequest ModifySubscriptionResponse
DeleteSubscriptionsRequest DeleteSubscriptionsResponse SetPublishingModeRequest SetPublishingModeResponse
PublishRequest PublishResponse RepublishRequest RepublishResponse
CreateMonitoredItemsRequest CreateMonitoredItemsResponse ModifyMonitoredItemsRequest ModifyMonitoredItemsResponse
DeleteMonitoredItemsRequest DeleteMonitoredItemsResponse SetMonitoringModeRequest SetMonitoringModeResponse
DataChangeFilter EventFilter EventFilterResult AggregateFilter AggregateFilterResult
LiteralOperand ElementOperand AttributeOperand SimpleAttributeOperand
DataChangeNotification StatusChangeNotification EventNotificationList
ServerStatusDataType BuildInfo Argument EUInformation Range EnumValueType TimeZoneDataType
ServerDiagnosticsSummaryDataType RedundantServerDataType
TransferSubscriptionsRequest TransferSubscriptionsResponse
""".split()

BUILTINS = {
    "opc:Boolean": "bool", "opc:SByte": "int8_t", "opc:Byte": "uint8_t", "opc:Int16": "int16_t",
    "opc:UInt16": "uint16_t", "opc:Int32": "int32_t", "opc:UInt32": "uint32_t", "opc:Int64": "int64_t",
    "opc:UInt64": "uint64_t", "opc:Float": "float", "opc:Double": "double", "opc:String": "std::string",
    "opc:CharArray": "std::string", "opc:DateTime": "DateTime", "opc:Guid": "Guid",
    "opc:ByteString": "ByteString", "ua:XmlElement": "XmlElement", "ua:NodeId": "NodeId",
    "ua:ExpandedNodeId": "ExpandedNodeId", "ua:StatusCode": "StatusCode", "ua:QualifiedName": "QualifiedName",
    "ua:LocalizedText": "LocalizedText", "ua:ExtensionObject": "ExtensionObject", "ua:DataValue": "DataValue",
    "ua:Variant": "Variant", "ua:DiagnosticInfo": "DiagnosticInfo",
}
KEYWORDS = {"namespace", "default", "operator", "class", "delete", "new", "register", "union", "private",
            "public", "template", "typename", "this", "case", "switch", "int", "float", "double", "bool"}


def lower_camel(name):
    m = re.match(r"^([A-Z]+)(?=[A-Z][a-z]|$)", name)
    head = m.group(1) if m else name[:1]
    out = head.lower() + name[len(head):]
    return out + "_" if out in KEYWORDS else out


def load(bsd_path):
    tree = ET.parse(bsd_path).getroot()
    structs, enums = {}, {}
    for e in tree:
        name = e.get("Name")
        if e.tag == OPC + "StructuredType":
            fields = [f for f in e if f.tag == OPC + "Field"]
            lengths = {f.get("LengthField") for f in fields if f.get("LengthField")}
            members = []
            for f in fields:
                if f.get("Name") in lengths:
                    continue
                if f.get("TypeName") == "opc:Bit" or f.get("SwitchField"):
                    members = None
                    break
                members.append((f.get("Name"), f.get("TypeName"), bool(f.get("LengthField"))))
            structs[name] = members
        elif e.tag == OPC + "EnumeratedType":
            if e.get("LengthInBits") != "32":
                continue
            values = [(v.get("Name"), int(v.get("Value"))) for v in e if v.tag == OPC + "EnumeratedValue"]
            enums[name] = (values, e.get("IsOptionSet") == "true")
    return structs, enums


def closure(structs, enums):
    order, seen = [], set()
    used_enums = []

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name in enums:
            used_enums.append(name)
            return
        members = structs.get(name)
        if members is None:
            sys.exit(f"structure {name} is unknown or has optional fields")
        for _, type_name, _ in members:
            if type_name.startswith("tns:"):
                visit(type_name[4:])
        order.append(name)

    for seed in SEEDS:
        visit(seed)
    return order, sorted(used_enums)


def load_ids():
    ids = {}
    with open(os.path.join(HERE, "NodeIds.csv")) as f:
        for name, value, kind in csv.reader(f):
            ids[(kind, name)] = int(value)
    return ids


def cxx_type(type_name):
    return BUILTINS[type_name] if type_name in BUILTINS else type_name[4:]


def main(bsd_path):
    structs, enums = load(bsd_path)
    order, used_enums = closure(structs, enums)
    ids = load_ids()
    banner = "// Generated by opcua/tools/gen_types.py from the standard's Opc.Ua.Types.bsd; do not edit.\n"

    # Enumerations.
    h = [banner, "#pragma once\n\n#include <cstdint>\n\n#include \"opcua/typedescriptor.h\"\n\n",
         "namespace opcua {\n\n"]
    for name in used_enums:
        values, option_set = enums[name]
        h.append(f"enum class {name} : int32_t {{\n")
        for vname, value in values:
            h.append(f"    {vname} = {value},\n")
        h.append("};\n")
    h.append("\n")
    for name in used_enums:
        h.append(f"OPCUA_DECLARE_TYPE({name});\n")
    h.append("\n}  // namespace opcua\n")
    with open(os.path.join(ROOT, "enums.h"), "w") as f:
        f.write("".join(h))

    # Structures: the common ones, then the requests and responses of the services.
    def is_message(name):
        return name.endswith(("Request", "Response")) or name == "ServiceFault"

    common = [n for n in order if not is_message(n)]
    messages = [n for n in order if is_message(n)]
    scalars = ("bool", "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t",
               "float", "double")

    def header(names, includes, what):
        h = [banner, "#pragma once\n\n", what, "#include <cstdint>\n#include <string>\n#include <vector>\n\n"]
        h += [f'#include "opcua/{i}"\n' for i in includes]
        h.append("\nnamespace opcua {\n\n")
        for name in names:
            h.append(f"struct {name};\n")
        h.append("\n")
        for name in names:
            h.append(f"OPCUA_DECLARE_TYPE({name});\n")
        h.append("\n")
        for name in names:
            h.append(f"struct {name} {{\n    using DescribedStructure = void;\n")
            for mname, type_name, is_array in structs[name]:
                t = cxx_type(type_name)
                if is_array:
                    h.append(f"    std::vector<{t}> {lower_camel(mname)};\n")
                elif t in scalars or type_name[4:] in enums:
                    h.append(f"    {t} {lower_camel(mname)}{{}};\n")
                else:
                    h.append(f"    {t} {lower_camel(mname)};\n")
            h.append("};\n")
        h.append("\n}  // namespace opcua\n")
        return "".join(h)

    with open(os.path.join(ROOT, "structures.h"), "w") as f:
        f.write(header(common, ["datavalue.h", "enums.h", "extensionobject.h", "nodeid.h", "structure.h",
                                "typedescriptor.h", "types.h", "variant.h"],
                       "// The structures of IEC 62541-4 and -5 that the services carry (IEC 62541-6 clause 5.2.6).\n\n"))
    with open(os.path.join(ROOT, "requests.h"), "w") as f:
        f.write(header(messages, ["structures.h"], "// The requests and responses of the services (IEC 62541-4).\n\n"))

    # Descriptor table.
    index = {}
    for name in used_enums + order:
        index[name] = len(index)
    builtin_ids = {v: i for i, v in enumerate(
        ["bool", "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t",
         "float", "double", "std::string", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
         "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue",
         "Variant", "DiagnosticInfo"])}
    prelude = ""

    def member_tables(names):
        c = []
        for name in names:
            if not structs[name]:
                continue
            c.append(f"extern const MemberDescriptor k{name}Members[] = {{\n")
            for mname, type_name, is_array in structs[name]:
                if type_name in BUILTINS:
                    ref = f"&kBuiltinTypes[{builtin_ids[BUILTINS[type_name]]}]"
                else:
                    ref = f"&kGeneratedTypes[{index[type_name[4:]]}]"
                arr = "true" if is_array else "false"
                c.append(f"    OPCUA_MEMBER({name}, {lower_camel(mname)}, {ref}, {arr}),\n")
            c.append("};\n")
        return c

    def type_of(names):
        return [f"template <> const TypeDescriptor& typeOf<{n}>() {{ return detail::kGeneratedTypes[{index[n]}]; }}\n"
                for n in names]

    c = [banner, '#include "opcua/requests.h"\n#include "opcua/typetable.h"\n\n', "namespace opcua {\n\n", prelude,
         "namespace detail {\n\n"]
    for name in messages:
        if structs[name]:
            c.append(f"extern const MemberDescriptor k{name}Members[];\n")
    c.append("\n")
    c += member_tables(common)
    c.append(f"\nconst TypeDescriptor kGeneratedTypes[{len(index)}] = {{\n")
    for name in used_enums:
        type_id = ids[("DataType", name)]
        c.append(f'    {{"{name}", TypeKind::Enumeration, BuiltinType::Int32, {type_id}, 0, nullptr, 0, '
                 f"&kTypeOps<{name}>}},\n")
    for name in order:
        type_id = ids[("DataType", name)]
        enc = ids[("Object", name + "_Encoding_DefaultBinary")]
        n = len(structs[name])
        members = f"k{name}Members" if n else "nullptr"
        c.append(f'    {{"{name}", TypeKind::Structure, BuiltinType::ExtensionObject, {type_id}, {enc}, '
                 f"{members}, {n}, &kTypeOps<{name}>}},\n")
    c.append("};\n")
    c.append(f"const std::size_t kGeneratedTypeCount = {len(index)};\n\n}}  // namespace detail\n\n")
    c += type_of(used_enums + common)
    c.append("\n}  // namespace opcua\n")
    with open(os.path.join(ROOT, "structures.cpp"), "w") as f:
        f.write("".join(c))

    c = [banner, '#include "opcua/requests.h"\n#include "opcua/typetable.h"\n\n', "namespace opcua {\n\n", prelude,
         "namespace detail {\n\n"]
    c += member_tables(messages)
    c.append("\n}  // namespace detail\n\n")
    c += type_of(messages)
    c.append("\n}  // namespace opcua\n")
    with open(os.path.join(ROOT, "requests.cpp"), "w") as f:
        f.write("".join(c))
    print(f"{len(order)} structures, {len(used_enums)} enumerations")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         "tests/interop/node_modules/node-opcua-nodesets/nodesets/Opc.Ua.Types.bsd")
