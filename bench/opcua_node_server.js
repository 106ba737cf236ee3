// The same tree as the benchmark's own server, served by node-opcua: N Int32 variables below
// "Merovan.Big", each a counter that goes up at every read (so that every sample of a monitored
// item is a change). Prints "READY <build ms> <bytes per variable>".
"use strict";
const path = require("path");
const opcua = require(path.join(__dirname, "../tests/interop/node_modules/node-opcua"));

async function main() {
  const port = Number(process.argv[2]);
  const count = Number(process.argv[3]);
  const server = new opcua.OPCUAServer({
    port,
    hostname: "127.0.0.1",
    securityModes: [opcua.MessageSecurityMode.None],
    securityPolicies: [opcua.SecurityPolicy.None],
    allowAnonymous: true,
    serverCapabilities: { maxSessions: 100 },
    maxConnectionsPerEndpoint: 100,
  });
  await server.initialize();
  const ns = server.engine.addressSpace.getOwnNamespace();
  const objects = server.engine.addressSpace.rootFolder.objects;
  global.gc && global.gc();
  const before = process.memoryUsage().rss;
  const start = process.hrtime.bigint();
  const counters = new Int32Array(count);
  const root = ns.addObject({ organizedBy: objects, browseName: "Merovan", nodeId: "s=Merovan" });
  const big = ns.addObject({ componentOf: root, browseName: "Merovan.Big", nodeId: "s=Merovan.Big" });
  for (let i = 0; i < count; i++) {
    ns.addVariable({
      componentOf: big,
      browseName: `Merovan.Big.V${i}`,
      nodeId: `s=Merovan.Big.V${i}`,
      dataType: "Int32",
      minimumSamplingInterval: 50,
      value: { get: () => new opcua.Variant({ dataType: opcua.DataType.Int32, value: ++counters[i] }) },
    });
  }
  const buildMs = Number(process.hrtime.bigint() - start) / 1e6;
  global.gc && global.gc();
  const perVar = (process.memoryUsage().rss - before) / count;
  await server.start();
  console.log(`READY ${buildMs.toFixed(1)} ${perVar.toFixed(0)}`);
  process.stdin.resume();
  process.stdin.on("end", async () => {
    await server.shutdown(0);
    process.exit(0);
  });
}
main().catch((err) => {
  console.error(err);
  process.exit(1);
});
