// Index ranges on Read, Write and monitored items, and data change filters with a deadband, as a
// generic client and a SCADA driver ask for them.
"use strict";
const { run, ns1, waitFor, opcua, assert } = require("./server_harness");
const A = opcua.AttributeIds;
const D = opcua.DataType;
const tag = (name) => ns1(`Merovan.Line1.Boiler.IN-01.${name}`);
const NS0 = "http://opcfoundation.org/UA/";
const OWN = "urn:merovan:OstrelOpcUAServer";
const PROFILE = "http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice2017";

const reads = [
  ["index into a Byte scalar", tag("STATUS"), "1", "BadIndexRangeNoData"],
  ["first namespace", "i=2255", "0", "Good", [NS0]],
  ["namespaces cut at the end", "i=2255", "1:9", "Good", [OWN]],
  ["namespaces past the end", "i=2255", "5000:5001", "BadIndexRangeNoData"],
  ["the only profile", "i=2269", "0", "Good", [PROFILE]],
  ["bytes of a String", "i=2261", "0:5", "Good", "Ostrel"],
  ["the first byte of each namespace", "i=2255", "0:1,0", "Good", ["h", "u"]],
  ["three dimensions of one", "i=2255", "0,0,0", "BadIndexRangeNoData"],
  ["reversed bounds", "i=2255", "2:1", "BadIndexRangeInvalid"],
  ["not a number", "i=2255", "x", "BadIndexRangeInvalid"],
];

const writes = [
  ["part of a Float", tag("CV"), "0", "BadWriteNotSupported"],
  ["bad syntax", tag("CV"), "x", "BadIndexRangeInvalid"],
  ["read only first", tag("STATUS"), "0", "BadNotWritable"],
];

const filter = (trigger, deadbandType = opcua.DeadbandType.None, deadbandValue = 0) =>
  new opcua.DataChangeFilter({ trigger, deadbandType, deadbandValue });
const T = opcua.DataChangeTrigger;

const creates = [
  ["absolute deadband on a Float", tag("CV"), undefined, filter(T.StatusValue, opcua.DeadbandType.Absolute, 1), "Good"],
  ["absolute deadband on a Boolean", tag("FLAG"), undefined, filter(T.StatusValue, opcua.DeadbandType.Absolute, 1),
   "BadFilterNotAllowed"],
  ["percent deadband", tag("CV"), undefined, filter(T.StatusValue, opcua.DeadbandType.Percent, 10),
   "BadMonitoredItemFilterUnsupported"],
  ["negative deadband", tag("CV"), undefined, filter(T.StatusValue, opcua.DeadbandType.Absolute, -1),
   "BadDeadbandFilterInvalid"],
  ["bad range", "i=2255", "1:0", null, "BadIndexRangeInvalid"],
];

const transact = (session, request) =>
  new Promise((ok, ko) => session.performMessageTransaction(request, (err, res) => (err ? ko(err) : ok(res))));

run(async ({ session }) => {
  for (const [name, nodeId, indexRange, expected, value] of reads) {
    const dv = await session.read({ nodeId, attributeId: A.Value, indexRange });
    assert.strictEqual(dv.statusCode.name, expected, name);
    if (value !== undefined) {
      const got = Array.isArray(value) ? Array.from(dv.value.value) : dv.value.value;
      assert.deepStrictEqual(got, value, name);
    }
  }

  for (const [name, nodeId, indexRange, expected] of writes) {
    const sc = await session.write({ nodeId, attributeId: A.Value, indexRange,
                                     value: { value: { dataType: D.Float, value: 1 } } });
    assert.strictEqual(sc.name, expected, name);
  }
  assert.strictEqual((await session.read({ nodeId: tag("CV"), attributeId: A.Value })).value.value, 21.5);

  const sub = await session.createSubscription2({
    requestedPublishingInterval: 50, requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 600,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const response = await transact(session, new opcua.CreateMonitoredItemsRequest({
    subscriptionId: sub.subscriptionId,
    timestampsToReturn: opcua.TimestampsToReturn.Both,
    itemsToCreate: creates.map(([, nodeId, indexRange, f], i) => ({
      itemToMonitor: { nodeId, attributeId: A.Value, indexRange },
      monitoringMode: opcua.MonitoringMode.Sampling,  // checked as any item, reporting nothing
      requestedParameters: { clientHandle: 1000 + i, samplingInterval: 50, queueSize: 1, discardOldest: true, filter: f },
    })),
  }));
  creates.forEach(([name, , , , expected], i) =>
    assert.strictEqual(response.results[i].statusCode.name, expected, name));

  // One node, two items: every value, and only moves of more than 1 from the last one reported.
  const monitor = async (nodeId, indexRange, f) => {
    const seen = [];
    const item = await sub.monitor({ nodeId, attributeId: A.Value, indexRange },
                                   { samplingInterval: 50, queueSize: 10, discardOldest: true, filter: f },
                                   opcua.TimestampsToReturn.Both);
    item.on("changed", (dv) => seen.push(dv));
    return seen;
  };
  const every = await monitor(tag("CV"), undefined, null);
  const deadband = await monitor(tag("CV"), undefined, filter(T.StatusValue, opcua.DeadbandType.Absolute, 1));
  const namespace = await monitor("i=2255", "1", null);
  await waitFor(() => every.length === 1 && deadband.length === 1 && namespace.length === 1, "initial values");
  assert.deepStrictEqual(Array.from(namespace[0].value.value), [OWN]);

  const steps = [22.0, 22.25, 23.0, 22.5, 30.0];
  for (const v of steps) {
    const sc = await session.write({ nodeId: tag("CV"), attributeId: A.Value,
                                     value: { value: { dataType: D.Float, value: v } } });
    assert.strictEqual(sc.name, "Good");
    await waitFor(() => every.length > 0 && every[every.length - 1].value.value === v, `notification of ${v}`);
  }
  await waitFor(() => deadband.length === 3, "the deadband's notifications");
  assert.deepStrictEqual(every.map((dv) => dv.value.value), [21.5, ...steps]);
  assert.deepStrictEqual(deadband.map((dv) => dv.value.value), [21.5, 23.0, 30.0]);
  await sub.terminate();
});
