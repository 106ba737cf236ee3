// Read every attribute of a node of each class, the tag values with their data types, the
// Server object's variables, and the timestamps the client asks for.
"use strict";
const { run, ns1, opcua, assert } = require("./server_harness");
const A = opcua.AttributeIds;

const common = ["NodeId", "NodeClass", "BrowseName", "DisplayName", "Description", "WriteMask", "UserWriteMask"];
const classes = [
  { name: "Object", id: ns1("Merovan.Line1.Boiler"), extra: ["EventNotifier"] },
  { name: "Variable", id: ns1("Merovan.Line1.Boiler.IN-01.CV"),
    extra: ["Value", "DataType", "ValueRank", "ArrayDimensions", "AccessLevel", "UserAccessLevel",
            "MinimumSamplingInterval", "Historizing", "AccessLevelEx"] },
  { name: "ObjectType", id: "i=61", extra: ["IsAbstract"] },
  { name: "VariableType", id: "i=63", extra: ["IsAbstract", "Value", "DataType", "ValueRank", "ArrayDimensions"] },
  { name: "ReferenceType", id: "i=47", extra: ["IsAbstract", "Symmetric", "InverseName"] },
  { name: "DataType", id: "i=10", extra: ["IsAbstract"] },
];

run(async ({ session }) => {
  for (const c of classes) {
    const ids = [];
    for (let a = 1; a <= 27; a++) ids.push({ nodeId: c.id, attributeId: a });
    const results = await session.read(ids);
    for (let a = 1; a <= 27; a++) {
      const name = Object.keys(A).find((k) => A[k] === a);
      const present = common.includes(name) || c.extra.includes(name);
      const sc = results[a - 1].statusCode;
      if (present) assert.strictEqual(sc.value, 0, `${c.name}.${name}: ${sc.name}`);
      else assert.strictEqual(sc.name, "BadAttributeIdInvalid", `${c.name}.${name}: ${sc.name}`);
    }
    assert.strictEqual(results[A.NodeClass - 1].value.value, opcua.NodeClass[c.name]);
  }

  const tags = [
    ["STATUS", opcua.DataType.Byte, 1, 1],
    ["CV", opcua.DataType.Float, 21.5, 3],
    ["NUMBER", opcua.DataType.UInt16, 7, 3],
    ["FLAG", opcua.DataType.Boolean, false, 3],
  ];
  for (const [name, type, value, access] of tags) {
    const id = ns1(`Merovan.Line1.Boiler.IN-01.${name}`);
    const [v, dt, rank, al, dn] = await session.read([A.Value, A.DataType, A.ValueRank, A.AccessLevel, A.DisplayName]
      .map((attributeId) => ({ nodeId: id, attributeId })));
    assert.strictEqual(v.value.dataType, type, name);
    assert.strictEqual(v.value.value, value, name);
    assert.strictEqual(dt.value.value.toString(), `ns=0;i=${type}`);
    assert.strictEqual(rank.value.value, -1);
    assert.strictEqual(al.value.value, access);
    assert.strictEqual(dn.value.value.text, name);
    assert.strictEqual(dn.value.value.locale, "ru-RU");
  }
  const dt = await session.read({ nodeId: ns1("Merovan.Line1.Boiler.IN-01.DATETIME"), attributeId: A.Value });
  assert.strictEqual(dt.value.dataType, opcua.DataType.DateTime);
  assert.strictEqual(dt.value.value.getTime(), 1700000000000);

  const ns = await session.read({ nodeId: "i=2255", attributeId: A.Value });
  assert.deepStrictEqual(ns.value.value, ["http://opcfoundation.org/UA/", "urn:merovan:OstrelOpcUAServer"]);
  const status = await session.read({ nodeId: "i=2256", attributeId: A.Value });
  assert.strictEqual(status.value.value.state, opcua.ServerState.Running);
  assert.strictEqual(status.value.value.buildInfo.productName, "Ostrel OPC UA Server");
  const level = await session.read({ nodeId: "i=2267", attributeId: A.Value });
  assert.strictEqual(level.value.value, 255);
  const maxRead = await session.read({ nodeId: "i=11705", attributeId: A.Value });
  assert(maxRead.value.value >= 1000);

  const T = opcua.TimestampsToReturn;
  for (const [ttr, source, server] of [[T.Neither, false, false], [T.Source, true, false],
                                       [T.Server, false, true], [T.Both, true, true]]) {
    const request = new opcua.ReadRequest({
      timestampsToReturn: ttr,
      nodesToRead: [{ nodeId: ns1("Merovan.Line1.Boiler.IN-01.CV"), attributeId: A.Value }],
    });
    const response = await new Promise((ok, ko) =>
      session.performMessageTransaction(request, (err, res) => (err ? ko(err) : ok(res))));
    const r = response.results[0];
    assert.strictEqual(r.sourceTimestamp !== null, source, `source for ${ttr}`);
    assert.strictEqual(r.serverTimestamp !== null, server, `server for ${ttr}`);
  }

  const unknown = await session.read({ nodeId: ns1("Merovan.Nothing"), attributeId: A.Value });
  assert.strictEqual(unknown.statusCode.name, "BadNodeIdUnknown");
});
