// End to end: simulated controllers (over TCP and over a pty) behind a configuration file served
// by ostrel-serve, checked by a node-opcua client: browse, Good values equal to the simulator's,
// a write that reaches the simulator, and BadCommunicationError once a simulator has stopped.
//
// usage: node e2e_serve.js <ostrel-serve> <ostrel-sim>
"use strict";
const { makeClient, browseTo, opcua, assert } = require("./server_harness");
const { startSimsAndServe, readUntil, withPeers, runMain } = require("./e2e_processes");

const [serveBinary, simBinary] = process.argv.slice(2);
assert(serveBinary && simBinary, "usage: node e2e_serve.js <ostrel-serve> <ostrel-sim>");

const tag = (name, folder, type, variable, dataType, access, number) =>
  `<Tag Name="${name}" Folder="${folder}" Type="${type}" Status="1" Variable="${variable}" ` +
  `DataTypeId="${dataType}" AccessLevel="${access}" Number="${number}"/>`;
// Input 3 (state entry 2) and output L1.1 of a ZGK.
const zgkTags = [
  tag("STATUS", "IN-03", 1, 0, 3, 1, 3),
  tag("CV", "IN-03", 1, 1, 10, 1, 3),
  tag("CV", "OUT-L1.1", 4, 0, 3, 3, 1),
].join("");

function config(ptyPath) {
  return `<?xml version="1.0"?>
<Root><Server Port="4840" IsLog="0"/>
<Channel Name="Net" Type="1" UpdatePeriod="100">
<Device Name="Pump" Type="0" EthernetName="127.0.0.1" ErrorTryCount="1">${zgkTags}</Device></Channel>
<Channel Name="Line" Type="0" LinkName="${ptyPath}" UpdatePeriod="100">
<Device Name="Boiler" Type="0" Address="1">${zgkTags}</Device></Channel>
</Root>`;
}

const paths = (channel, device) => {
  const base = ["Merovan", `Merovan.${channel}`, `Merovan.${channel}.${device}`];
  const leaf = (folder, name) => [...base, `${base[2]}.${folder}`, `${base[2]}.${folder}.${name}`];
  return { status: leaf("IN-03", "STATUS"), cv: leaf("IN-03", "CV"), out: leaf("OUT-L1.1", "CV") };
};

const good = (dv) => dv.statusCode.value === 0;

async function main() {
  return withPeers("ostrel-e2e-", async ({ dir, procs, clients }) => {
    const { tcpSim, ptySim, serve, port } = await startSimsAndServe({
      serveBinary,
      simBinary,
      tcpArgs: ["--state", "2=5"],
      ptyArgs: ["--device", "1:ZGK", "--state", "2=7"],
      config,
      dir,
      procs,
    });

    const client = makeClient({ endpointMustExist: false });
    clients.push(client);
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();

    const controllers = [
      { channel: "Net", device: "Pump", sim: tcpSim, state: 5, address: 0 },
      { channel: "Line", device: "Boiler", sim: ptySim, state: 7, address: 1 },
    ];
    for (const c of controllers) {
      const p = paths(c.channel, c.device);
      c.ids = { status: await browseTo(session, p.status), cv: await browseTo(session, p.cv), out: await browseTo(session, p.out) };
      assert.strictEqual(c.ids.status.toString(), `ns=1;s=${p.status[4]}`);
      const status = await readUntil(session, c.ids.status, good, `${c.device} STATUS Good`);
      assert.strictEqual(status.value.value, c.state);
      const cv = await readUntil(session, c.ids.cv, good, `${c.device} CV Good`);
      assert.strictEqual(cv.value.value, 1.0);

      const written = await session.write({
        nodeId: c.ids.out,
        attributeId: opcua.AttributeIds.Value,
        value: { value: { dataType: opcua.DataType.Byte, value: 1 } },
      });
      assert.strictEqual(written.value, 0, `${c.device} write: ${written.toString()}`);
      await c.sim.line(new RegExp(`^request ${c.address} 18 0 1$`), `${c.device} SET_OUT at the simulator`);
      const out = await readUntil(session, c.ids.out, (dv) => good(dv) && dv.value.value === 1, `${c.device} output read back`);
      assert.strictEqual(out.value.value, 1);
    }

    // The TCP simulator goes away: every tag of its controller turns BadCommunicationError,
    // while the other controller stays Good.
    await tcpSim.stop();
    const [pump, boiler] = controllers;
    for (const id of Object.values(pump.ids)) {
      await readUntil(session, id, (dv) => dv.statusCode.value === 0x80050000, "BadCommunicationError");
    }
    assert(good(await session.read({ nodeId: boiler.ids.status, attributeId: opcua.AttributeIds.Value })));

    await session.close();
    await client.disconnect();
    const exit = await serve.stop();
    assert.strictEqual(exit.code, 0, `ostrel-serve exit ${JSON.stringify(exit)}`);
    assert(serve.lines.includes("stopped"));
    return true;
  });
}

runMain(main, 90000);
