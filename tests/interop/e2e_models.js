// End to end: a controller of each of the 7.3, 9-series, DravoD, EF and Tavra models on
// ostrel-sim (ten on one pty line, Tavra_IP over TCP) behind ostrel-serve, read and written by a
// node-opcua client: a good point, an analog value, a failure state, a regulator field, one write
// per model reaching the simulator, and refused writes that send nothing.
//
// usage: node e2e_models.js <ostrel-serve> <ostrel-sim>
"use strict";
const { makeClient, browseTo, opcua, assert } = require("./server_harness");
const { startSimsAndServe, readUntil, withPeers, runMain } = require("./e2e_processes");

const [serveBinary, simBinary] = process.argv.slice(2);
assert(serveBinary && simBinary, "usage: node e2e_models.js <ostrel-serve> <ostrel-sim>");

const BYTE = 3, FLOAT = 10, UINT16 = 5;
const R = 1, RW = 3;
// Every state entry 2 is a sensor failure ('K') and every value 1 is 12.5 (see the sim options);
// each model's tags below read those cells.
const SENSOR_FAILURE = 0x808c0000;
const tag = (folder, name, type, variable, dataType, access, number) => ({ folder, name, type, variable, dataType, access, number });

// Per controller: its tags, then what is read and written. `good` reads Good with `value`; `bad`
// reads with the status; `write` sends `request` (a prefix of the simulator's request line);
// `refused` is answered Bad and never sends the request it would have sent.
const lineControllers = [
  {
    name: "C9", type: 1, address: 1,
    tags: [tag("IN-50", "STATUS", 1, 0, BYTE, R, 50), tag("IN-50", "CV", 1, 1, FLOAT, R, 50),
      tag("IN-51", "CV", 1, 1, FLOAT, R, 51), tag("OUT-L1.1", "CV", 4, 0, BYTE, RW, 1)],
    good: [["IN-50", "STATUS", 0], ["IN-50", "CV", 12.5]], bad: [["IN-51", "CV", SENSOR_FAILURE]],
    write: { at: ["OUT-L1.1", "CV"], type: "Byte", value: 1, request: "1 18 0 1" },
  },
  {
    name: "C9N", type: 2, address: 2,
    tags: [tag("IN-02", "STATUS", 1, 0, BYTE, R, 2), tag("IN-03", "CV", 1, 1, FLOAT, R, 3),
      tag("OUT-L02", "P1-CV", 4, 2, BYTE, RW, 2), tag("OUT-L02", "P2-CV", 4, 3, BYTE, RW, 2)],
    good: [["IN-02", "STATUS", 0]], bad: [["IN-03", "CV", SENSOR_FAILURE]],
    write: { at: ["OUT-L02", "P1-CV"], type: "Byte", value: 1, request: "2 18 1 1" },
    refused: { at: ["OUT-L02", "P2-CV"], type: "Byte", value: 0, request: "2 18 1 0" },
  },
  {
    name: "C9WD", type: 3, address: 3,
    tags: [tag("IN-02", "CV", 1, 1, FLOAT, R, 2), tag("IN-03", "CV", 1, 1, FLOAT, R, 3),
      tag("OUT-6", "CV", 4, 0, BYTE, RW, 6)],
    good: [["IN-02", "CV", 0]], bad: [["IN-03", "CV", SENSOR_FAILURE]],
    write: { at: ["OUT-6", "CV"], type: "Byte", value: 1, request: "3 18 5 1" },
  },
  {
    name: "C9MN", type: 23, address: 4,
    tags: [tag("IN-SH01-02", "CV", 1, 1, FLOAT, R, 52), tag("IN-SH01-03", "CV", 1, 1, FLOAT, R, 53),
      tag("IN-D1-01", "STATUS", 1, 0, BYTE, R, 1), tag("OUT-SND", "P1-CV", 4, 2, BYTE, RW, 73),
      tag("OUT-SND", "P3-CV", 4, 4, BYTE, RW, 73)],
    good: [["IN-SH01-02", "CV", 12.5], ["IN-D1-01", "STATUS", 0]], bad: [["IN-SH01-03", "CV", SENSOR_FAILURE]],
    write: { at: ["OUT-SND", "P1-CV"], type: "Byte", value: 1, request: "4 18 72 1" },
    refused: { at: ["OUT-SND", "P3-CV"], type: "Byte", value: 0, request: "4 18 72 0" },
  },
  {
    name: "Dravo", type: 24, address: 5,
    tags: [tag("DEV02-IN1", "CV", 1, 1, FLOAT, R, 2), tag("DEV03-IN1", "CV", 1, 1, FLOAT, R, 3),
      tag("DEV08-OUT2", "STATUS", 4, 0, BYTE, RW, 16)],
    good: [["DEV02-IN1", "CV", 12.5]], bad: [["DEV03-IN1", "CV", SENSOR_FAILURE]],
    write: { at: ["DEV08-OUT2", "STATUS"], type: "Byte", value: 1, request: "5 18 15 1" },
  },
  {
    name: "EFL", type: 25, address: 6,
    tags: [tag("IN-02", "CV", 1, 1, FLOAT, R, 2), tag("IN-03", "CV", 1, 1, FLOAT, R, 3),
      tag("OUT-64", "CV", 4, 0, BYTE, RW, 64)],
    good: [["IN-02", "CV", 12.5]], bad: [["IN-03", "CV", SENSOR_FAILURE]],
    write: { at: ["OUT-64", "CV"], type: "Byte", value: 1, request: "6 18 63 1" },
  },
  {
    name: "EFML", type: 26, address: 7,
    tags: [tag("IN-02", "CV", 1, 1, FLOAT, R, 2), tag("IN-03", "CV", 1, 1, FLOAT, R, 3),
      tag("CP-4", "CV", 2, 1, FLOAT, RW, 4)],
    good: [["IN-02", "CV", 12.5]], bad: [["IN-03", "CV", SENSOR_FAILURE]],
    write: { at: ["CP-4", "CV"], type: "Float", value: 2.5, request: "7 151 3 0 0 32 64" },
  },
  {
    name: "Tavra", type: 18, address: 8,
    tags: [tag("IN-SP", "CV", 1, 1, FLOAT, R, 2), tag("IN-T", "CV", 1, 1, FLOAT, R, 3),
      tag("REG", "TASK", 3, 2, FLOAT, RW, 1), tag("REG", "MODE", 3, 1, BYTE, RW, 1),
      tag("REG", "Alg-ogr", 3, 13, FLOAT, RW, 1)],
    good: [["IN-SP", "CV", 12.5], ["REG", "TASK", 20], ["REG", "Alg-ogr", 1.5]],
    bad: [["IN-T", "CV", SENSOR_FAILURE]],
    // MODE 3 goes out as 3, in record byte 1 (frame byte 8), with mask bit 1.
    write: { at: ["REG", "MODE"], type: "Byte", value: 3, request: "8 240 0 2 0 0 0 0 3 0 " },
    refused: { at: ["REG", "Alg-ogr"], type: "Double", value: 1.5, request: "8 240 0 0 32 0 0" },
  },
  {
    name: "C73", type: 28, address: 9,
    tags: [tag("AI01.02", "STATUS", 1, 0, UINT16, R, 2), tag("AI01.02", "CV", 1, 1, FLOAT, R, 2),
      tag("AI01.03", "CV", 1, 1, FLOAT, R, 3), tag("REG-1", "TASK", 3, 2, FLOAT, RW, 1)],
    good: [["AI01.02", "STATUS", 0, "UInt16"], ["AI01.02", "CV", 12.5], ["REG-1", "TASK", 20]],
    bad: [["AI01.03", "CV", SENSOR_FAILURE]],
    write: { at: ["REG-1", "TASK"], type: "Float", value: 2.5, request: "9 240 0 4 0 0 0 0 0 0 0 32 64 " },
  },
];
// Alone over TCP, so that its one input can be the failure; over TCP requests carry address 0.
const tcpController = {
  name: "TavraIP", type: 19, address: 1,
  tags: [tag("IN-U", "CV", 1, 1, FLOAT, R, 1), tag("IN-U", "STATUS", 1, 0, BYTE, R, 1),
    tag("OUT-3", "CV", 4, 0, BYTE, RW, 3)],
  good: [["IN-U", "STATUS", 75]], bad: [["IN-U", "CV", SENSOR_FAILURE]],
  write: { at: ["OUT-3", "CV"], type: "Byte", value: 1, request: "0 18 2 1" },
};

const tagXml = (t) =>
  `<Tag Name="${t.name}" Folder="${t.folder}" Type="${t.type}" Status="1" Variable="${t.variable}" ` +
  `DataTypeId="${t.dataType}" AccessLevel="${t.access}" Number="${t.number}"/>`;
const deviceXml = (c, attrs) =>
  `<Device Name="${c.name}" Type="${c.type}" ${attrs} ErrorTryCount="1">${c.tags.map(tagXml).join("")}</Device>`;

function config(ptyPath) {
  return `<?xml version="1.0"?>
<Root><Server Port="4840" IsLog="0"/>
<Channel Name="Line" Type="0" LinkName="${ptyPath}" UpdatePeriod="100">
${lineControllers.map((c) => deviceXml(c, `Address="${c.address}"`)).join("\n")}</Channel>
<Channel Name="Net" Type="1" UpdatePeriod="100">${deviceXml(tcpController, 'EthernetName="127.0.0.1"')}</Channel>
</Root>`;
}

const good = (dv) => dv.statusCode.value === 0;
const near = (a, b) => Math.abs(a - b) < 1e-6;

async function check(session, channel, c, sim) {
  const id = (folder, name) => {
    const base = ["Merovan", `Merovan.${channel}`, `Merovan.${channel}.${c.name}`];
    const f = `${base[2]}.${folder}`;
    return browseTo(session, [...base, f, `${f}.${name}`]);
  };
  for (const [folder, name, value, dataType] of c.good) {
    const dv = await readUntil(session, await id(folder, name), good, `${c.name} ${folder}.${name} Good`);
    assert(near(dv.value.value, value), `${c.name} ${folder}.${name}: ${dv.value.value} != ${value}`);
    if (dataType) assert.strictEqual(opcua.DataType[dv.value.dataType], dataType, `${c.name} ${folder}.${name} type`);
  }
  for (const [folder, name, status] of c.bad) {
    await readUntil(session, await id(folder, name), (dv) => dv.statusCode.value === status, `${c.name} ${folder}.${name} failure`);
  }
  const write = async (w) =>
    session.write({
      nodeId: await id(...w.at),
      attributeId: opcua.AttributeIds.Value,
      value: { value: { dataType: opcua.DataType[w.type], value: w.value } },
    });
  if (c.refused) {
    const result = await write(c.refused);
    assert.notStrictEqual(result.value, 0, `${c.name} refused write answered ${result.toString()}`);
  }
  const w = c.write;
  // A write is one exchange: on a busy machine its answer may come too late, so it gets three.
  let result;
  for (let i = 0; i < 3 && (!result || result.value !== 0); ++i) result = await write(w);
  assert.strictEqual(result.value, 0, `${c.name} write: ${result.toString()}`);
  await sim.line(new RegExp(`^request ${w.request}`), `${c.name} write at the simulator`);
  if (c.refused) {
    // A write is sent while the client waits for its answer: a refused one that had been sent
    // would stand in the lines before the accepted one.
    const sent = sim.lines.filter((l) => l.startsWith(`request ${c.refused.request}`));
    assert.deepStrictEqual(sent, [], `${c.name}: the refused write reached the simulator`);
  }
  await readUntil(session, await id(...w.at), (dv) => good(dv) && near(dv.value.value, w.value), `${c.name} written value read back`);
}

async function main() {
  return withPeers("ostrel-e2e-models-", async ({ dir, procs, clients }) => {
    const devices = lineControllers.flatMap((c) => ["--device", `${c.address}:${c.type}`]);
    const { ptySim, tcpSim, serve, port } = await startSimsAndServe({
      serveBinary,
      simBinary,
      tcpArgs: ["--device", "1:19", "--state", "0=75"],
      ptyArgs: [...devices, "--state", "2=75", "--value", "1=12.5"],
      config,
      dir,
      procs,
    });

    const client = makeClient({ endpointMustExist: false });
    clients.push(client);
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();
    for (const c of lineControllers) await check(session, "Line", c, ptySim);
    await check(session, "Net", tcpController, tcpSim);

    await session.close();
    await client.disconnect();
    const exit = await serve.stop();
    assert.strictEqual(exit.code, 0, `ostrel-serve exit ${JSON.stringify(exit)}`);
    return true;
  });
}

runMain(main, 100000);
