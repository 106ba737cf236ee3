// TransferSubscriptions: while a node-opcua client is connected, its subscription's id is refused
// to another session as an unknown one is; once its connection is lost, the same client (same
// ApplicationUri, same host) takes the subscription over in a new session with its initial
// values, and its data flows there. The first client connects through a relay of this script,
// so that its connection can be cut as a network would.
"use strict";
const net = require("net");
const { run, makeClient, ns1, waitFor, opcua, assert } = require("./server_harness");

// A TCP relay on 127.0.0.1 to the server; cut() drops every connection and takes no more.
function relayTo(port) {
  const sockets = new Set();
  const server = net.createServer((inbound) => {
    const outbound = net.connect({ port, host: "127.0.0.1", localAddress: "127.0.0.1" });
    for (const s of [inbound, outbound]) {
      sockets.add(s);
      s.on("error", () => {});
      s.on("close", () => sockets.delete(s));
    }
    inbound.pipe(outbound);
    outbound.pipe(inbound);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () =>
      resolve({
        port: server.address().port,
        cut: () => {
          server.close();
          for (const s of sockets) s.destroy();
        },
      }));
  });
}

run(async ({ endpoint, fixture, session }) => {
  const relay = await relayTo(fixture.port);
  const client1 = makeClient();
  await client1.connect(`opc.tcp://127.0.0.1:${relay.port}`);
  let client1Lost = false;
  try {
    const session1 = await client1.createSession();
    const sub = await session1.createSubscription2({
      requestedPublishingInterval: 50, requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 600,
      maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
    });
    const seen = [];
    const item = await sub.monitor({ nodeId: ns1("Merovan.Line1.Boiler.IN-01.CV"), attributeId: opcua.AttributeIds.Value },
                                   { samplingInterval: 50, queueSize: 1 },
                                   opcua.TimestampsToReturn.Both);
    item.on("changed", (dv) => seen.push(dv));
    await waitFor(() => seen.length === 1, "initial value");
    const id = sub.subscriptionId;

    const client2 = makeClient();
    await client2.connect(endpoint);
    try {
      const session2 = await client2.createSession();
      // While its owner is connected, the id answers as one that does not exist.
      let response = await session2.transferSubscriptions({ subscriptionIds: [id, id + 1000], sendInitialValues: true });
      assert.deepStrictEqual(response.results.map((r) => r.statusCode.name),
                             ["BadSubscriptionIdInvalid", "BadSubscriptionIdInvalid"]);
      // ... and the owner's data keeps flowing.
      await session.write({ nodeId: ns1("Merovan.Line1.Boiler.IN-01.CV"), attributeId: opcua.AttributeIds.Value,
                            value: { value: { dataType: opcua.DataType.Float, value: 22.5 } } });
      await waitFor(() => seen.length === 2, "the owner's change");
      assert.strictEqual(seen[1].value.value, 22.5);

      // The owner's connection is lost; the server learns it as the relay closes both ends.
      client1.on("connection_lost", () => { client1Lost = true; });
      relay.cut();
      await waitFor(() => client1Lost, "the first client's connection lost");
      // Its own reconnect takes the subscription over (the server may learn of the loss a
      // little after the client: a refused try is tried again).
      const deadline = Date.now() + 5000;
      for (;;) {
        response = await session2.transferSubscriptions({ subscriptionIds: [id], sendInitialValues: true });
        if (response.results[0].statusCode.name === "Good" || Date.now() > deadline) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.strictEqual(response.results[0].statusCode.name, "Good");
      assert(Array.isArray(response.results[0].availableSequenceNumbers));

      // The new session's Publish carries the unchanged value again (sendInitialValues), then
      // a change.
      const valuesIn = (published) => published.notificationMessage.notificationData
        .filter((n) => n.schema.name === "DataChangeNotification")
        .flatMap((n) => n.monitoredItems);
      let published = await session2.publish({ subscriptionAcknowledgements: [] });
      assert.strictEqual(published.subscriptionId, id);
      let values = valuesIn(published);
      assert.strictEqual(values.length, 1);
      assert.strictEqual(values[0].clientHandle, item.monitoringParameters.clientHandle);
      assert.strictEqual(values[0].value.value.value, 22.5);
      await session.write({ nodeId: ns1("Merovan.Line1.Boiler.IN-01.CV"), attributeId: opcua.AttributeIds.Value,
                            value: { value: { dataType: opcua.DataType.Float, value: 23.5 } } });
      do {
        published = await session2.publish({ subscriptionAcknowledgements: [] });
        values = valuesIn(published);
      } while (values.length === 0);
      assert.strictEqual(values[0].value.value.value, 23.5);
      await session2.close(true);
    } finally {
      await client2.disconnect();
    }
  } finally {
    relay.cut();
    await client1.disconnect().catch(() => {});
  }
}, { timeoutMs: 60000 });
