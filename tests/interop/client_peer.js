// An independent OPC UA server for the checks of our client: node-opcua on 127.0.0.1 and the
// port given, serving a small controller tree whose values change. Once it listens it prints
// "READY <port>" and creates the file named by its second argument, if any; it stops when its
// standard input closes, on SIGTERM, or after two minutes at most.
//
//   Merovan.K1                     object
//     Merovan.K1.Inputs            object, 12 variables Merovan.K1.Inputs.AI1..AI12 (Float, changing)
//     Merovan.K1.Outputs           object
//       Merovan.K1.Outputs.Counter Int32, counts up every 100 ms
//       Merovan.K1.Outputs.Byte    Byte, writable
//       Merovan.K1.Outputs.Word    UInt16, writable
//       Merovan.K1.Outputs.Setpoint Float, writable
//   Merovan.Empty                  object without children
"use strict";
let opcua;
try {
  opcua = require("node-opcua");
} catch (err) {
  console.log("node-opcua is not installed");
  process.exit(77);
}
const { OPCUAServer, Variant, DataType, MessageSecurityMode, SecurityPolicy } = opcua;

const fs = require("fs");
const port = Number(process.argv[2] || 0);
const readyFile = process.argv[3];
const lifetime = setTimeout(() => process.exit(2), 120000);

async function main() {
  const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    alternateHostname: ["127.0.0.1"],
    securityModes: [MessageSecurityMode.None],
    securityPolicies: [SecurityPolicy.None],
    allowAnonymous: true,
    maxConnectionsPerEndpoint: 20,
  });
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  const ns = addressSpace.getOwnNamespace();
  const objects = addressSpace.rootFolder.objects;

  const k1 = ns.addObject({ organizedBy: objects, browseName: "K1", nodeId: "s=Merovan.K1" });
  ns.addObject({ organizedBy: objects, browseName: "Empty", nodeId: "s=Merovan.Empty" });
  const inputs = ns.addObject({ componentOf: k1, browseName: "Inputs", nodeId: "s=Merovan.K1.Inputs" });
  const outputs = ns.addObject({ componentOf: k1, browseName: "Outputs", nodeId: "s=Merovan.K1.Outputs" });

  const analog = [];
  for (let i = 1; i <= 12; ++i) {
    const v = ns.addVariable({
      componentOf: inputs,
      browseName: `AI${i}`,
      nodeId: `s=Merovan.K1.Inputs.AI${i}`,
      dataType: "Float",
      minimumSamplingInterval: 50,
      value: new Variant({ dataType: DataType.Float, value: i }),
    });
    analog.push(v);
  }
  const counter = ns.addVariable({
    componentOf: outputs,
    browseName: "Counter",
    nodeId: "s=Merovan.K1.Outputs.Counter",
    dataType: "Int32",
    minimumSamplingInterval: 50,
    value: new Variant({ dataType: DataType.Int32, value: 0 }),
  });
  const writable = (name, dataType, value) =>
    ns.addVariable({
      componentOf: outputs,
      browseName: name,
      nodeId: `s=Merovan.K1.Outputs.${name}`,
      dataType: DataType[dataType] !== undefined ? dataType : "Float",
      accessLevel: "CurrentRead | CurrentWrite",
      userAccessLevel: "CurrentRead | CurrentWrite",
      minimumSamplingInterval: 50,
      value: new Variant({ dataType: DataType[dataType], value }),
    });
  writable("Byte", "Byte", 7);
  writable("Word", "UInt16", 1000);
  writable("Setpoint", "Float", 12.5);

  let tick = 0;
  setInterval(() => {
    ++tick;
    counter.setValueFromSource(new Variant({ dataType: DataType.Int32, value: tick }));
    analog.forEach((v, i) => v.setValueFromSource(new Variant({ dataType: DataType.Float, value: i + 1 + tick / 4 })));
  }, 100);

  await server.start();
  console.log(`READY ${server.endpoints[0].port}`);
  if (readyFile) fs.writeFileSync(readyFile, `${server.endpoints[0].port}\n`);

  const shutdown = async () => {
    clearTimeout(lifetime);
    await server.shutdown(0);
    process.exit(0);
  };
  process.stdin.on("end", shutdown);
  process.stdin.resume();
  process.on("SIGTERM", shutdown);
}

main().catch((err) => {
  console.error("peer failed:", err && err.stack ? err.stack : err);
  process.exit(1);
});
