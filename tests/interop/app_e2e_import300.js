// The client side of the configurator's 300-family import test: connects to the window's running
// server, browses every variable below one controller as a generic client would, reads each until
// it is Good (or the time is up) and prints what it read, one line per variable:
//   value <node id> <status code, hex> <value as JSON>
// followed by "done <count>". The test compares these lines with what the simulator holds.
//
// usage: node app_e2e_import300.js <port> <controller node id>
//   e.g. node app_e2e_import300.js 4841 Merovan.Line.Plant
// Exit code 0 when the browse and the reads ran, 1 otherwise, 77 without node-opcua.
"use strict";
const { makeClient, browseTo, childrenOf, opcua, assert } = require("./server_harness");
const { repeatUntil, runMain } = require("./e2e_processes");

const [port, controller] = process.argv.slice(2);
assert(port && controller, "usage: node app_e2e_import300.js <port> <controller node id>");

// The browse path of a string node id: every dotted prefix from the root object down.
function browsePath(id) {
  const parts = id.split(".");
  return parts.map((_, i) => parts.slice(0, i + 1).join("."));
}

// Every variable below `node`, depth first, by node id.
async function variablesBelow(session, node) {
  const found = [];
  for (const ref of await childrenOf(session, node)) {
    if (ref.nodeId.namespace !== 1) continue;
    if (ref.nodeClass === opcua.NodeClass.Variable) found.push(ref.nodeId);
    else if (ref.nodeClass === opcua.NodeClass.Object) found.push(...(await variablesBelow(session, ref.nodeId)));
  }
  return found;
}

async function main() {
  const client = makeClient({ endpointMustExist: false });
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  try {
    const session = await client.createSession();
    const root = await browseTo(session, browsePath(controller));
    const variables = await variablesBelow(session, root);
    const read = () =>
      session.read(variables.map((nodeId) => ({ nodeId, attributeId: opcua.AttributeIds.Value })));
    // The first poll cycles may still be on their way: read again until all are Good, and
    // print what was read last either way.
    const allGood = (values) => values.every((dv) => dv.statusCode.value === 0);
    const values = (await repeatUntil(read, allGood, 15000)).last;
    variables.forEach((nodeId, i) => {
      const dv = values[i];
      const value = dv.value && dv.value.value !== undefined ? dv.value.value : null;
      console.log(`value ${nodeId.value} ${dv.statusCode.value.toString(16)} ${JSON.stringify(value)}`);
    });
    console.log(`done ${variables.length}`);
    await session.close();
  } finally {
    await client.disconnect().catch(() => {});
  }
}

runMain(main, 60000);
