// TransferSubscriptions: a node-opcua session takes over the subscription of another one with
// its initial values, and the old session's subscription hears GoodSubscriptionTransferred.
"use strict";
const { run, makeClient, ns1, waitFor, opcua, assert } = require("./server_harness");

run(async ({ endpoint, session }) => {
  const sub = await session.createSubscription2({
    requestedPublishingInterval: 50, requestedMaxKeepAliveCount: 10, requestedLifetimeCount: 600,
    maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  const statuses = [];
  sub.on("status_changed", (status) => statuses.push(status));
  const seen = [];
  const item = await sub.monitor({ nodeId: ns1("Merovan.Line1.Boiler.IN-01.CV"), attributeId: opcua.AttributeIds.Value },
                                 { samplingInterval: 50, queueSize: 1 },
                                 opcua.TimestampsToReturn.Both);
  item.on("changed", (dv) => seen.push(dv));
  await waitFor(() => seen.length === 1, "initial value");

  const client2 = makeClient();
  await client2.connect(endpoint);
  try {
    const session2 = await client2.createSession();
    const unknown = sub.subscriptionId + 1000;
    const response = await session2.transferSubscriptions({
      subscriptionIds: [sub.subscriptionId, unknown], sendInitialValues: true,
    });
    assert.strictEqual(response.results.length, 2);
    assert.strictEqual(response.results[0].statusCode.name, "Good");
    assert(Array.isArray(response.results[0].availableSequenceNumbers));
    assert.strictEqual(response.results[1].statusCode.name, "BadSubscriptionIdInvalid");
    await waitFor(() => statuses.length > 0, "the old session's status change");
    assert.strictEqual(statuses[0].name, "GoodSubscriptionTransferred");

    // The new session's Publish carries the unchanged value again (sendInitialValues).
    const published = await session2.publish({ subscriptionAcknowledgements: [] });
    assert.strictEqual(published.subscriptionId, sub.subscriptionId);
    const changes = published.notificationMessage.notificationData.filter(
      (n) => n.schema.name === "DataChangeNotification");
    assert.strictEqual(changes.length, 1);
    assert.strictEqual(changes[0].monitoredItems[0].clientHandle, item.monitoringParameters.clientHandle);
    assert.strictEqual(changes[0].monitoredItems[0].value.value.value, 21.5);
    await session2.close(true);
  } finally {
    await client2.disconnect();
  }
}, { timeoutMs: 60000 });
