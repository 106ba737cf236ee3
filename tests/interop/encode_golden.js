// Prints golden binary encodings made with node-opcua's encoder, one "name hex" line per case.
// The C++ codec test builds the same values and compares (tests/opcua/data/golden.txt):
//   node tests/interop/encode_golden.js > tests/opcua/data/golden.txt
"use strict";
const { BinaryStream } = require("node-opcua-binary-stream");
const bt = require("node-opcua-basic-types");
const { Variant, DataType, VariantArrayType } = require("node-opcua-variant");
const { DataValue } = require("node-opcua-data-value");
const { StatusCodes } = require("node-opcua-status-code");
const { resolveNodeId, makeExpandedNodeId, NodeId, NodeIdType, ExpandedNodeId } = require("node-opcua-nodeid");
const { QualifiedName, LocalizedText } = require("node-opcua-data-model");
const { DiagnosticInfo } = require("node-opcua-data-model");
const types = require("node-opcua-types");

function hex(write) {
  const s = new BinaryStream(1 << 16);
  write(s);
  return s.buffer.subarray(0, s.length).toString("hex");
}
const out = [];
const add = (name, write) => out.push(`${name} ${hex(write)}`);
const msg = (name, obj) => add(name, (s) => { bt.encodeNodeId(obj.schema.encodingDefaultBinary, s); obj.encode(s); });

const when = new Date(Date.UTC(2024, 1, 29, 12, 0, 0, 123));
const guid = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";

add("boolean", (s) => bt.encodeBoolean(true, s));
add("sbyte", (s) => bt.encodeSByte(-5, s));
add("byte", (s) => bt.encodeByte(200, s));
add("int16", (s) => bt.encodeInt16(-2, s));
add("uint16", (s) => bt.encodeUInt16(65000, s));
add("int32", (s) => bt.encodeInt32(-123456, s));
add("uint32", (s) => bt.encodeUInt32(0xdeadbeef, s));
add("int64", (s) => bt.encodeInt64([0xffffffff, 0xfffffffe], s));
add("uint64", (s) => bt.encodeUInt64([0x01234567, 0x89abcdef], s));
add("float", (s) => bt.encodeFloat(1.5, s));
add("double", (s) => bt.encodeDouble(-0.1, s));
add("string", (s) => bt.encodeString("Merovan \u00fc", s));
add("string_null", (s) => bt.encodeString(null, s));
add("datetime", (s) => bt.encodeDateTime(when, s));
add("guid", (s) => bt.encodeGuid(guid, s));
add("bytestring", (s) => bt.encodeByteString(Buffer.from([1, 2, 3]), s));
add("bytestring_null", (s) => bt.encodeByteString(null, s));
add("nodeid_twobyte", (s) => bt.encodeNodeId(resolveNodeId("i=85"), s));
add("nodeid_fourbyte", (s) => bt.encodeNodeId(resolveNodeId("ns=1;i=1000"), s));
add("nodeid_numeric", (s) => bt.encodeNodeId(resolveNodeId("ns=2;i=100000"), s));
add("nodeid_string", (s) => bt.encodeNodeId(resolveNodeId("ns=1;s=Merovan.K1.IN-07"), s));
add("nodeid_guid", (s) => bt.encodeNodeId(resolveNodeId(`ns=1;g=${guid}`), s));
add("nodeid_bytestring", (s) => bt.encodeNodeId(new NodeId(NodeIdType.BYTESTRING, Buffer.from([1, 2, 3]), 4), s));
add("expandednodeid", (s) => bt.encodeExpandedNodeId(new ExpandedNodeId(NodeIdType.STRING, "x", 0, "urn:a", 2), s));
add("statuscode", (s) => bt.encodeStatusCode(StatusCodes.BadCommunicationError, s));
add("qualifiedname", (s) => new QualifiedName({ namespaceIndex: 1, name: "Merovan" }).encode(s));
add("localizedtext", (s) => new LocalizedText({ locale: "en", text: "Objects" }).encode(s));
add("localizedtext_textonly", (s) => new LocalizedText({ text: "Objects" }).encode(s));
add("variant_empty", (s) => new Variant({ dataType: DataType.Null }).encode(s));
add("variant_double", (s) => new Variant({ dataType: DataType.Double, value: 3.5 }).encode(s));
add("variant_string_array", (s) =>
  new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: ["a", "bc"] }).encode(s));
add("variant_boolean_array", (s) =>
  new Variant({ dataType: DataType.Boolean, arrayType: VariantArrayType.Array, value: [true, false, true] }).encode(s));
add("variant_matrix", (s) =>
  new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, dimensions: [2, 2], value: new Int32Array([1, 2, 3, 4]) }).encode(s));
add("variant_structure", (s) =>
  new Variant({ dataType: DataType.ExtensionObject, value: new types.Range({ low: -1, high: 1 }) }).encode(s));
add("datavalue", (s) =>
  new DataValue({
    value: new Variant({ dataType: DataType.Float, value: 1.5 }),
    statusCode: StatusCodes.UncertainInitialValue,
    sourceTimestamp: when, sourcePicoseconds: 10, serverTimestamp: when, serverPicoseconds: 20,
  }).encode(s));
add("datavalue_status_only", (s) => new DataValue({ statusCode: StatusCodes.BadSensorFailure }).encode(s));
add("diagnosticinfo", (s) =>
  new DiagnosticInfo({ symbolicId: 1, locale: 2, additionalInfo: "why", innerStatusCode: StatusCodes.BadTimeout,
    innerDiagnosticInfo: new DiagnosticInfo({ namespaceURI: 3 }) }).encode(s));

const requestHeader = {
  authenticationToken: resolveNodeId("ns=1;i=42"), timestamp: when, requestHandle: 7, returnDiagnostics: 0,
  timeoutHint: 10000,
};
const responseHeader = { timestamp: when, requestHandle: 7, serviceResult: StatusCodes.Good };
msg("read_request", new types.ReadRequest({
  requestHeader, maxAge: 0, timestampsToReturn: 2 /* Both */,
  nodesToRead: [{ nodeId: resolveNodeId("ns=1;s=Merovan.K1.T"), attributeId: 13 }, { nodeId: resolveNodeId("i=2259"), attributeId: 13 }],
}));
msg("read_response", new types.ReadResponse({
  responseHeader,
  results: [new DataValue({ value: new Variant({ dataType: DataType.Float, value: 1.5 }), sourceTimestamp: when }),
    new DataValue({ statusCode: StatusCodes.BadNodeIdUnknown })],
}));
msg("write_request", new types.WriteRequest({
  requestHeader,
  nodesToWrite: [{ nodeId: resolveNodeId("ns=1;s=Merovan.K1.SP"), attributeId: 13,
    value: new DataValue({ value: new Variant({ dataType: DataType.Float, value: 21.5 }) }) }],
}));
msg("activate_session_request", new types.ActivateSessionRequest({
  requestHeader,
  userIdentityToken: new types.AnonymousIdentityToken({ policyId: "anonymous" }),
  localeIds: ["en-US"],
}));
msg("get_endpoints_response", new types.GetEndpointsResponse({
  responseHeader,
  endpoints: [{
    endpointUrl: "opc.tcp://localhost:4840",
    server: { applicationUri: "urn:merovan:server", productUri: "urn:merovan", applicationName: { text: "Server" },
      applicationType: 0 /* Server */, discoveryUrls: ["opc.tcp://localhost:4840"] },
    securityMode: 1 /* None */,
    securityPolicyUri: "http://opcfoundation.org/UA/SecurityPolicy#None",
    userIdentityTokens: [{ policyId: "anonymous", tokenType: 0 /* Anonymous */ }],
    transportProfileUri: "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary",
    securityLevel: 0,
  }],
}));
msg("publish_response", new types.PublishResponse({
  responseHeader, subscriptionId: 3, availableSequenceNumbers: [5], moreNotifications: false,
  notificationMessage: {
    sequenceNumber: 5, publishTime: when,
    notificationData: [new types.DataChangeNotification({
      monitoredItems: [{ clientHandle: 9, value: new DataValue({ value: new Variant({ dataType: DataType.UInt16, value: 17 }) }) }],
    })],
  },
  results: [StatusCodes.Good],
}));
msg("service_fault", new types.ServiceFault({
  responseHeader: { timestamp: when, requestHandle: 7, serviceResult: StatusCodes.BadServiceUnsupported },
}));

console.log(out.join("\n"));
