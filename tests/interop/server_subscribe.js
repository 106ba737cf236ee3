// Subscriptions: the initial value at creation, exactly one notification per change, a
// status-only change notifies, no event item on the Server object, and 5000 monitored items in one
// subscription.
"use strict";
const { run, ns1, waitFor, opcua, assert } = require("./server_harness");
const tag = (name) => ns1(`Merovan.Line1.Boiler.IN-01.${name}`);

run(async ({ session }) => {
  const sub = await session.createSubscription2({
    requestedPublishingInterval: 50, requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 600,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const monitored = {};
  const monitor = async (nodeId) => {
    const seen = [];
    const item = await sub.monitor({ nodeId, attributeId: opcua.AttributeIds.Value },
                                   { samplingInterval: 50, queueSize: 10, discardOldest: true },
                                   opcua.TimestampsToReturn.Both);
    item.on("changed", (dv) => seen.push(dv));
    monitored[nodeId] = item;
    return seen;
  };
  const cv = await monitor(tag("CV"));
  const number = await monitor(tag("NUMBER"));
  await waitFor(() => cv.length === 1 && number.length === 1, "initial values");
  assert.strictEqual(cv[0].value.value, 21.5);

  const write = (nodeId, dataType, value) =>
    session.write({ nodeId, attributeId: opcua.AttributeIds.Value, value: { value: { dataType, value } } });
  for (const v of [1.5, 2.5, 3.5]) {
    assert.strictEqual((await write(tag("CV"), opcua.DataType.Float, v)).name, "Good");
    await waitFor(() => cv.length > 0 && cv[cv.length - 1].value.value === v, `notification of ${v}`);
  }
  // A later change of another item is the barrier: nothing more may have come for CV.
  await write(tag("NUMBER"), opcua.DataType.UInt16, 8);
  await waitFor(() => number.length === 2, "barrier notification");
  assert.deepStrictEqual(cv.map((dv) => dv.value.value), [21.5, 1.5, 2.5, 3.5]);

  // Same value, new status: one notification carrying the status.
  await write(ns1("Merovan.Control.Status"), opcua.DataType.UInt32, 0x808c0000);
  await waitFor(() => cv.length === 5, "status-only change");
  assert.strictEqual(cv[4].statusCode.name, "BadSensorFailure");

  // Modify, disable and enable again: a disabled item reports nothing, an enabled one starts
  // over with the current value.
  const item = monitored[tag("CV")];
  const modified = await item.modify({ samplingInterval: 200, queueSize: 5, discardOldest: true });
  assert.strictEqual(modified.statusCode.value, 0);
  assert.strictEqual(modified.revisedQueueSize, 5);
  assert.strictEqual((await item.setMonitoringMode(opcua.MonitoringMode.Disabled)).value, 0);
  await write(ns1("Merovan.Control.Status"), opcua.DataType.UInt32, 0);
  await write(tag("NUMBER"), opcua.DataType.UInt16, 9);
  await waitFor(() => number.length === 3, "second barrier");
  assert.strictEqual(cv.length, 5);
  assert.strictEqual((await item.setMonitoringMode(opcua.MonitoringMode.Reporting)).value, 0);
  await waitFor(() => cv.length === 6, "value after enabling");
  assert.strictEqual(cv[5].statusCode.value, 0);
  assert.strictEqual(cv[5].value.value, 3.5);
  await item.terminate();

  // The server raises no events: the Server object is no event notifier, and an event item on it
  // is refused as on any node that is none.
  const notifier = await session.read({ nodeId: "i=2253", attributeId: opcua.AttributeIds.EventNotifier });
  assert.strictEqual(notifier.value.value, 0);
  const events = await session.createMonitoredItems({
    subscriptionId: sub.subscriptionId, timestampsToReturn: opcua.TimestampsToReturn.Both,
    itemsToCreate: [{
      itemToMonitor: { nodeId: "i=2253", attributeId: opcua.AttributeIds.EventNotifier },
      monitoringMode: opcua.MonitoringMode.Reporting,
      requestedParameters: { clientHandle: 4242, samplingInterval: 0, queueSize: 10, discardOldest: true,
                             filter: opcua.constructEventFilter(["EventId", "Message"]) },
    }],
  });
  assert.strictEqual(events.results[0].statusCode.name, "BadAttributeIdInvalid");

  // 5000 items in one subscription, in calls of the size the server advertises (its
  // MaxMonitoredItemsPerCall, as many as a subscription holds: one call): all initial values
  // arrive.
  const perCall = (await session.read({ nodeId: "i=11714", attributeId: opcua.AttributeIds.Value })).value.value;
  assert(perCall >= 5000, `MaxMonitoredItemsPerCall ${perCall}`);
  const values = new Map();
  for (let first = 0; first < 5000; first += perCall) {
    const items = [];
    for (let i = first; i < Math.min(first + perCall, 5000); i++)
      items.push({ nodeId: ns1(`Merovan.Big.V${i}`), attributeId: opcua.AttributeIds.Value });
    const group = await sub.monitorItems(items, { samplingInterval: 100, queueSize: 1 }, opcua.TimestampsToReturn.Neither);
    group.on("changed", (item, dv) => values.set(item.itemToMonitor.nodeId.toString(), dv.value.value));
  }
  await waitFor(() => values.size === 5000, "5000 initial values", 30000);
  assert.strictEqual(values.get(ns1("Merovan.Big.V4999")), 4999);
  await sub.terminate();
}, { timeoutMs: 90000 });
