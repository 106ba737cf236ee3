// End to end over TCP: one simulated controller of each 4-, 5- and 7-series model, each on a
// loopback address of its own, behind a configuration file served by ostrel-serve, checked by a
// node-opcua client. Per model: a Good output, an analog value, an input in sensor failure, a
// discrete input and a regulator field where the model has them, and an output write that
// reaches the simulator.
//
// usage: node e2e_series.js <ostrel-serve> <ostrel-sim>
"use strict";
const fs = require("fs");
const path = require("path");
const { makeClient, browseTo, opcua, assert } = require("./server_harness");
const { startProcess, readUntil, withPeers, runMain } = require("./e2e_processes");

const [serveBinary, simBinary] = process.argv.slice(2);
assert(serveBinary && simBinary, "usage: node e2e_series.js <ostrel-serve> <ostrel-sim>");

const BYTE = 3;
const FLOAT = 10;
const SENSOR_FAILURE = 75; // state 'K'
const ANALOG = 12.5;

// Per model: the analog input (number, value cell, state cell), the input put in sensor failure
// (number, state cell), a discrete input set to 1 (number, state cell) where the model has them,
// output 1's state cell, and a regulator field (number, variable, folder, name, value: the
// simulator's set-point is 10 x the regulator number).
const fourReg = { number: 4, variable: 2, folder: "REG-4", name: "TASK", value: 40 };
const eightReg = { number: 8, variable: 2, folder: "REG-8", name: "TASK", value: 80 };
const plain = (analogState) => ({ analog: [1, 0, analogState], failed: [2, 1] });
const sevenM = { analog: [189, 88, 212], failed: [1, 0], dsc: [117, 116] };
const sevenML = { analog: [117, 88, 175], failed: [1, 0], dsc: [9, 123] };
const models = [
  { name: "Ostrel4L", code: 4, analog: [2, 1, 1], failed: [3, 2], out: 27,
    reg: { number: 1, variable: 2, folder: "REG-1", name: "TASK", value: 10 } },
  { name: "Ostrel4LL", code: 5, ...plain(0), out: 30, reg: fourReg },
  { name: "Ostrel4TL", code: 6, ...plain(0), out: 42 },
  { name: "Ostrel4TLN", code: 7, ...plain(0), out: 42 },
  { name: "Ostrel4WLN", code: 8, ...plain(0), out: 30, reg: fourReg },
  { name: "Ostrel7M", code: 9, ...sevenM, out: 340 },
  { name: "Ostrel7ML", code: 10, ...sevenML, out: 88 },
  { name: "Ostrel7LL", code: 11, ...plain(0), dsc: [9, 98], out: 64, reg: eightReg },
  { name: "Ostrel7_2M", code: 12, ...sevenM, out: 340 },
  { name: "Ostrel7_2ML", code: 13, ...sevenML, out: 88 },
  { name: "Ostrel7_2LL", code: 14, ...plain(0), dsc: [9, 98], out: 64, reg: eightReg },
  { name: "Ostrel7_2MW", code: 15, ...sevenM, out: 340, reg: eightReg },
  { name: "Ostrel5ML", code: 20, ...plain(0), dsc: [21, 24], out: 38 },
  { name: "Ostrel5L", code: 21, ...plain(0), dsc: [21, 40], out: 54,
    reg: { number: 2, variable: 2, folder: "REG", name: "SUP_LOOP-TASK", value: 20 } },
  { name: "Ostrel5TL", code: 22, ...plain(0), dsc: [21, 40], out: 54 },
];
models.forEach((m, i) => (m.host = `127.0.0.${i + 2}`));

const tag = (name, folder, type, variable, dataType, access, number) =>
  `<Tag Name="${name}" Folder="${folder}" Type="${type}" Status="1" Variable="${variable}" ` +
  `DataTypeId="${dataType}" AccessLevel="${access}" Number="${number}"/>`;
function tags(m) {
  const t = [
    tag("CV", "OUT", 4, 0, BYTE, 3, 1),
    tag("CV", "ANALOG", 1, 1, FLOAT, 1, m.analog[0]),
    tag("CV", "FAILED", 1, 1, FLOAT, 1, m.failed[0]),
  ];
  if (m.dsc) t.push(tag("CV", "DISCRETE", 1, 1, FLOAT, 1, m.dsc[0]));
  if (m.reg) t.push(tag(m.reg.name, m.reg.folder, 3, m.reg.variable, FLOAT, 3, m.reg.number));
  return t.join("");
}

function config() {
  const devices = models
    .map((m) => `<Device Name="${m.name}" Type="${m.code}" EthernetName="${m.host}" ErrorTryCount="1">${tags(m)}</Device>`)
    .join("\n");
  return `<?xml version="1.0"?>
<Root><Server Port="4840" IsLog="0"/>
<Channel Name="Net" Type="1" UpdatePeriod="100">
${devices}
</Channel>
</Root>`;
}

// One simulator per model, all on one port: the first takes any free port on its address, the
// others the same port on theirs. A port taken on one of those addresses starts them all anew.
async function startSimulators(procs) {
  for (let attempt = 0; attempt < 3; ++attempt) {
    const started = [];
    let port = 0;
    try {
      for (const m of models) {
        const sim = startProcess(simBinary, [
          "--tcp", `${m.host}:${port}`, "--device", `1:${m.name}`,
          "--state", `${m.failed[1]}=${SENSOR_FAILURE}`, "--value", `${m.analog[1]}=${ANALOG}`,
          ...(m.dsc ? ["--state", `${m.dsc[1]}=1`] : []),
        ]);
        started.push(sim);
        const listening = await sim.line(/^listening [\d.]+:(\d+)/, `${m.name} simulator`);
        port = Number(listening[1]);
        await sim.line(/^ready/, `${m.name} simulator ready`);
        m.sim = sim;
      }
      procs.push(...started);
      return port;
    } catch (err) {
      for (const p of started) await p.stop().catch(() => {});
      if (attempt === 2) throw err;
    }
  }
}

const good = (dv) => dv.statusCode.value === 0;
const paths = (m, folder, name) => {
  const device = `Merovan.Net.${m.name}`;
  return ["Merovan", "Merovan.Net", device, `${device}.${folder}`, `${device}.${folder}.${name}`];
};

async function main() {
  return withPeers("ostrel-e2e-series-", async ({ dir, procs, clients }) => {
    const simPort = await startSimulators(procs);
    const file = path.join(dir, "config.xml");
    fs.writeFileSync(file, config());
    const serve = startProcess(serveBinary, [file, "--port", "0", "--controller-port", String(simPort)]);
    procs.push(serve);
    const port = (await serve.line(/^ready opc\.tcp:\/\/[^:]+:(\d+)$/, "ostrel-serve ready"))[1];

    const client = makeClient({ endpointMustExist: false });
    clients.push(client);
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();

    for (const m of models) {
      const id = async (folder, name) => browseTo(session, paths(m, folder, name));
      const out = await id("OUT", "CV");
      const before = await readUntil(session, out, good, `${m.name} output Good`);
      assert.strictEqual(before.value.value, 0, `${m.name} output`);

      const analog = await readUntil(session, await id("ANALOG", "CV"), good, `${m.name} analog Good`);
      assert.strictEqual(analog.value.value, ANALOG, `${m.name} analog value`);

      await readUntil(session, await id("FAILED", "CV"),
        (dv) => dv.statusCode.name === "BadSensorFailure", `${m.name} input in sensor failure`);

      if (m.dsc) {
        const dsc = await readUntil(session, await id("DISCRETE", "CV"), good, `${m.name} discrete Good`);
        assert.strictEqual(dsc.value.value, 1, `${m.name} discrete input`);
      }

      if (m.reg) {
        const reg = await readUntil(session, await id(m.reg.folder, m.reg.name), good, `${m.name} regulator Good`);
        assert.strictEqual(reg.value.value, m.reg.value, `${m.name} ${m.reg.folder}.${m.reg.name}`);
      }

      const written = await session.write({
        nodeId: out,
        attributeId: opcua.AttributeIds.Value,
        value: { value: { dataType: opcua.DataType.Byte, value: 1 } },
      });
      assert.strictEqual(written.value, 0, `${m.name} write: ${written.toString()}`);
      await m.sim.line(/^request \d+ 18 0 1$/, `${m.name} SET_OUT at the simulator`);
      await readUntil(session, out, (dv) => good(dv) && dv.value.value === 1, `${m.name} output read back`);
    }

    await session.close();
    await client.disconnect();
    const exit = await serve.stop();
    assert.strictEqual(exit.code, 0, `ostrel-serve exit ${JSON.stringify(exit)}`);
    return true;
  });
}

runMain(main, 100000);
