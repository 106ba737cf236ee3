// The client side of the configurator's end-to-end test: connects to the window's running server,
// finds each variable by browsing from the Objects folder as a generic client would, and reads it
// until it is Good with the simulator's value.
//
// usage: node app_e2e_read.js <port> <node id>=<expected value> ...
//   e.g. node app_e2e_read.js 4841 Merovan.Channel_0.ZGK_0.IN-01.STATUS=3
// Exit code 0 when every value was read, 1 otherwise, 77 without node-opcua.
"use strict";
const { makeClient, browseTo, assert } = require("./server_harness");
const { readUntil, runMain } = require("./e2e_processes");

const [port, ...pairs] = process.argv.slice(2);
assert(port && pairs.length, "usage: node app_e2e_read.js <port> <node id>=<value> ...");
const expected = pairs.map((p) => {
  const at = p.lastIndexOf("=");
  return { id: p.slice(0, at), value: Number(p.slice(at + 1)) };
});

// The browse path of a string node id: every dotted prefix from the root object down.
function browsePath(id) {
  const parts = id.split(".");
  return parts.map((_, i) => parts.slice(0, i + 1).join("."));
}

async function main() {
  const client = makeClient({ endpointMustExist: false });
  await client.connect(`opc.tcp://127.0.0.1:${port}`);
  try {
    const session = await client.createSession();
    for (const e of expected) {
      const nodeId = await browseTo(session, browsePath(e.id));
      assert.strictEqual(nodeId.toString(), `ns=1;s=${e.id}`);
      const want = (dv) => dv.statusCode.value === 0 && dv.value.value === e.value;
      await readUntil(session, nodeId, want, nodeId.toString());
    }
    await session.close();
  } finally {
    await client.disconnect().catch(() => {});
  }
}

runMain(main, 60000, `${expected.length} values read`);
