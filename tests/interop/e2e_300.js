// End to end for the 300 family: two Ostrel300 controllers on ostrel-sim (one over TCP with a
// reserve route on a second listener, one over a pty) behind ostrel-serve, checked by a
// node-opcua client: good and failed points, a group that fails in every cycle without holding
// up the rest, tags that name no point, a regulator, a memory cell and a table cell, an analog
// output write polled back, switched-off groups never polled nor written, and the failover to
// the reserve route with values staying Good, then the return to the main route.
//
// usage: node e2e_300.js <ostrel-serve> <ostrel-sim>
"use strict";
const fs = require("fs");
const path = require("path");
const { makeClient, opcua, assert } = require("./server_harness");
const { startProcess, repeatUntil, readUntil, withPeers, runMain } = require("./e2e_processes");

const [serveBinary, simBinary] = process.argv.slice(2);
assert(serveBinary && simBinary, "usage: node e2e_300.js <ostrel-serve> <ostrel-sim>");

// Tags as [folder, name, Type, Variable, DataTypeId, AccessLevel, Number].
const tags = [
  ["DI-01-01", "CV", 1, 1, 10, 1, 1], // good point: value 5.5
  ["DI-01-01", "STATUS", 1, 0, 5, 1, 1],
  ["DI-02-01", "CV", 1, 1, 10, 1, 17], // sensor failure (state 4)
  ["DI-03-09", "CV", 1, 1, 10, 1, 41], // group 2 answers only half its records
  ["DI-05-01", "CV", 1, 1, 10, 1, 65], // group 4 switched off
  ["REG-001", "TASK", 3, 2, 10, 3, 1],
  ["REG-001", "VALVE-CL", 3, 16, 10, 3, 1],
  ["MEMORY", "CELL-001-CV", 8, 1, 3, 3, 1],
  ["MEMORY", "CELL-002-CV", 8, 1, 3, 3, 2],
  ["TABLE-002", "CELL-005-CV", 6, 1, 10, 3, 261],
  ["AO-01-01", "CV", 4, 1, 10, 3, 401],
  ["DO-02-01", "CV", 4, 1, 10, 3, 11], // group 81 switched off
  ["COMMON", "CUR-CHAN-NUM", 5, 6, 3, 1, 1],
  ["DI-04-01", "CV", 1, 1, 10, 1, 49], // group 3 answers [0x91, '?'] in every cycle
  ["ODD", "KIND", 77, 1, 10, 1, 2], // names no point: a kind no model has
  ["ODD", "VARIABLE", 1, 55, 10, 1, 2], // names no point: no such variable
  ["ODD", "NUMBER", 1, 1, 10, 1, 961], // names no point: past the inputs
];
const tagXml = tags
  .map(([folder, name, type, variable, dt, access, number]) =>
    `<Tag Name="${name}" Folder="${folder}" Type="${type}" Status="1" Variable="${variable}" ` +
    `DataTypeId="${dt}" AccessLevel="${access}" Number="${number}"/>`)
  .join("");

const config = (pty) => `<?xml version="1.0"?>
<Root><Server Port="4840" IsLog="0"/>
<Channel Name="Net" Type="1" UpdatePeriod="100">
<Device Name="Plant" Type="16" EthernetName="127.0.0.2" ErrorTryCount="1" IsReserve="1"
 ReserveCount="1" ReserveType_1="1" ReserveName_1="127.0.0.3" ReserveAddress_1="1">${tagXml}</Device>
</Channel>
<Channel Name="Line" Type="0" LinkName="${pty}" UpdatePeriod="100">
<Device Name="Boiler" Type="16" Address="3" ErrorTryCount="1">${tagXml}</Device></Channel>
</Root>`;

const simArgs = ["--device", "3:Ostrel300", "--value", "0=5.5", "--state", "16=4",
  "--group-fault", "2=short", "--group-fault", "3=question", "--groups-off", "4,81",
  "--table", "2=10"];

async function main() {
  return withPeers("ostrel-e2e300-", async ({ dir, procs, clients }) => {
    const net = startProcess(simBinary, ["--tcp", "127.0.0.2:0", "--reserve", "127.0.0.3", "--control", ...simArgs]);
    const line = startProcess(simBinary, ["--pty", ...simArgs]);
    procs.push(net, line);
    const simPort = (await net.line(/^listening 127\.0\.0\.2:(\d+)/, "TCP simulator"))[1];
    const pty = (await line.line(/^pty (.+)$/, "pty simulator"))[1];
    await net.line(/^ready/, "TCP simulator ready");
    await line.line(/^ready/, "pty simulator ready");
    const file = path.join(dir, "config.xml");
    fs.writeFileSync(file, config(pty));
    const serve = startProcess(serveBinary, [file, "--port", "0", "--controller-port", simPort],
      { errors: true });
    procs.push(serve);
    const port = (await serve.line(/^ready opc\.tcp:\/\/[^:]+:(\d+)$/, "ostrel-serve ready"))[1];

    const client = makeClient({ endpointMustExist: false });
    clients.push(client);
    await client.connect(`opc.tcp://127.0.0.1:${port}`);
    const session = await client.createSession();
    const read = (nodeId) => session.read({ nodeId, attributeId: opcua.AttributeIds.Value });
    const until = (nodeId, ok, what) => readUntil(session, nodeId, ok, what, 20000);
    const code = (c) => (dv) => dv.statusCode.value === c;
    const good = code(0);

    for (const [device, sim] of [["Net.Plant", net], ["Line.Boiler", line]]) {
      const id = (folder, name) => `ns=1;s=Merovan.${device}.${folder}.${name}`;
      const value = (folder, name) => until(id(folder, name), good, `${device} ${folder}.${name} Good`);
      assert.strictEqual((await value("DI-01-01", "CV")).value.value, 5.5);
      assert.strictEqual((await value("DI-01-01", "STATUS")).value.value, 0);
      assert.strictEqual((await value("REG-001", "TASK")).value.value, 1);
      assert.strictEqual((await value("REG-001", "VALVE-CL")).value.value, 70);
      assert.strictEqual((await value("MEMORY", "CELL-001-CV")).value.value, 1);
      assert.strictEqual((await value("MEMORY", "CELL-002-CV")).value.value, 0);
      assert.strictEqual((await value("TABLE-002", "CELL-005-CV")).value.value, 2005);
      assert.strictEqual((await value("COMMON", "CUR-CHAN-NUM")).value.value, 1);
      // Group 3 fails in every cycle while the controller answers the rest: every later
      // point above (regulator, memory, table, general data) was still read, and group 3 is Bad.
      for (const [folder, status] of [["DI-02-01", 0x808c0000], ["DI-03-09", 0x80000000], ["DI-05-01", 0x808d0000],
        ["DI-04-01", 0x80050000]]) {
        const dv = await until(id(folder, "CV"), code(status), `${device} ${folder} status ${status}`);
        assert.strictEqual(dv.value.value, null, `${device} ${folder} carries no value`);
      }

      for (const name of ["KIND", "VARIABLE", "NUMBER"]) {
        const dv = await until(id("ODD", name), code(0x80890000), `${device} ODD.${name} BadConfigurationError`);
        assert.strictEqual(dv.value.value, null, `${device} ODD.${name} carries no value`);
      }

      const write = (folder, v) =>
        session.write({ nodeId: id(folder, "CV"), attributeId: opcua.AttributeIds.Value,
          value: { value: { dataType: opcua.DataType.Float, value: v } } });
      assert.strictEqual((await write("AO-01-01", 12.5)).value, 0, `${device} AO write`);
      // Group 120, channel 0, 12.5 as little-endian single: 0 0 72 65.
      await sim.line(/^request \d+ 20 0 120 0 0 0 0 72 65$/, `${device} analog write at the simulator`);
      await until(id("AO-01-01", "CV"), (dv) => good(dv) && dv.value.value === 12.5, `${device} AO polled back`);
      assert.notStrictEqual((await write("DO-02-01", 1)).value, 0, `${device} write to a switched-off group`);
      assert(!sim.lines.some((l) => /^request \d+ (145 0 4|18 0 81)( |$)/.test(l)),
        `${device}: a switched-off group was polled or written`);
    }

    // Each tag that names no point is named once on standard error, per controller.
    for (const name of ["KIND", "VARIABLE", "NUMBER"]) {
      const named = await serve.errorLines((l) => l.includes(`"ODD.${name}"`) && /names no point/.test(l), 2,
        `ODD.${name} on standard error`);
      assert.strictEqual(named.length, 2, `ODD.${name} on standard error: ${serve.errors.join(" | ")}`);
    }

    // The main route goes silent, most likely in the middle of a cycle: the controller is
    // polled over the reserve route, and its values never leave Good on the way, neither in
    // the first group nor in those the cycle reaches after the route broke.
    const plant = (folder, name) => `ns=1;s=Merovan.Net.Plant.${folder}.${name}`;
    const channelNumber = async () => (await read(plant("COMMON", "CUR-CHAN-NUM"))).value.value;
    const watched = [["DI-01-01", "CV", 5.5], ["AO-01-01", "CV", 12.5], ["REG-001", "TASK", 1],
      ["MEMORY", "CELL-001-CV", 1], ["TABLE-002", "CELL-005-CV", 2005]];
    net.send("silence main");
    await net.line(/^control silence main$/, "main route silenced");
    const watchedStayGood = async (when) => {
      for (const [folder, name, v] of watched) {
        const dv = await read(plant(folder, name));
        assert(good(dv) && dv.value.value === v, `${folder}.${name} ${when}: ${dv.toString()}`);
      }
    };
    const valuesDuringFailover = async () => {
      await watchedStayGood("during the failover");
      return channelNumber();
    };
    const switched = await repeatUntil(valuesDuringFailover, (channel) => channel === 2, 20000);
    if (!switched.held) throw new Error("no switch to the reserve route");
    await watchedStayGood("after the failover");
    // Fresh values come over the reserve route.
    const switchedAt = Date.now();
    const fresh = (dv) => good(dv) && dv.sourceTimestamp && dv.sourceTimestamp.getTime() > switchedAt;
    assert.strictEqual((await until(plant("DI-01-01", "CV"), fresh, "polled over the reserve route")).value.value, 5.5);
    assert.strictEqual((await until(plant("MEMORY", "CELL-001-CV"), fresh, "memory over the reserve route")).value.value, 1);

    // The main route answers again: after more than 10 s on the reserve route the controller
    // goes back to it.
    net.send("answer main");
    await net.line(/^control answer main$/, "main route answering");
    await until(plant("COMMON", "CUR-CHAN-NUM"), (dv) => good(dv) && dv.value.value === 1, "back on the main route");
    assert(good(await read(plant("DI-01-01", "CV"))));

    await session.close();
    await client.disconnect();
    const exit = await serve.stop();
    assert.strictEqual(exit.code, 0, `ostrel-serve exit ${JSON.stringify(exit)}`);
    return true;
  });
}

runMain(main, 100000);
