// Writes in the checking order: node known, attribute, CurrentWrite, data type, then the data
// source, whose refusal or exception becomes the client's status.
"use strict";
const { run, ns1, opcua, assert } = require("./server_harness");
const D = opcua.DataType;
const tag = (name) => ns1(`Merovan.Line1.Boiler.IN-01.${name}`);

const cases = [
  ["accepted Float", tag("CV"), opcua.AttributeIds.Value, D.Float, 2.5, "Good"],
  ["accepted UInt16", tag("NUMBER"), opcua.AttributeIds.Value, D.UInt16, 9, "Good"],
  ["accepted Boolean", tag("FLAG"), opcua.AttributeIds.Value, D.Boolean, true, "Good"],
  ["accepted DateTime", tag("DATETIME"), opcua.AttributeIds.Value, D.DateTime, new Date(1600000000000), "Good"],
  ["unknown node", ns1("Merovan.Nothing"), opcua.AttributeIds.Value, D.Float, 1, "BadNodeIdUnknown"],
  ["other attribute", tag("CV"), opcua.AttributeIds.DisplayName, D.LocalizedText, { text: "x" }, "BadNotWritable"],
  ["read only", tag("STATUS"), opcua.AttributeIds.Value, D.Byte, 1, "BadNotWritable"],
  ["wrong type", tag("CV"), opcua.AttributeIds.Value, D.Int32, 1, "BadTypeMismatch"],
  ["controller refuses", tag("REFUSE"), opcua.AttributeIds.Value, D.Float, 1, "Bad"],
  ["source throws a status", tag("THROW-STATUS"), opcua.AttributeIds.Value, D.Float, 1, "BadCommunicationError"],
  ["source throws", tag("THROW-OTHER"), opcua.AttributeIds.Value, D.Float, 1, "BadInternalError"],
];

run(async ({ session }) => {
  for (const [name, nodeId, attributeId, dataType, value, expected] of cases) {
    const sc = await session.write({ nodeId, attributeId, value: { value: { dataType, value } } });
    assert.strictEqual(sc.name, expected, name);
  }
  const cv = await session.read({ nodeId: tag("CV"), attributeId: opcua.AttributeIds.Value });
  assert.strictEqual(cv.value.value, 2.5);
  const dt = await session.read({ nodeId: tag("DATETIME"), attributeId: opcua.AttributeIds.Value });
  assert.strictEqual(dt.value.value.getTime(), 1600000000000);
});
