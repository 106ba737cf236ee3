// Secure-channel renew (the client renews its token at 75 % of a short lifetime and keeps
// working), several sessions at once, and a session that times out when left idle.
"use strict";
const { run, ns1, waitFor, opcua, assert } = require("./server_harness");

run(async ({ session, client }) => {
  let renewals = 0;
  client.on("security_token_renewed", () => renewals++);
  for (let i = 0; i < 3; i++) {
    await waitFor(() => renewals > i, `renewal ${i + 1}`, 10000);
    const dv = await session.read({ nodeId: ns1("Merovan.Line1.Boiler.IN-01.CV"), attributeId: opcua.AttributeIds.Value });
    assert.strictEqual(dv.statusCode.value, 0);
  }

  const idle = await client.createSession();
  const other = await client.createSession();
  assert.notStrictEqual(idle.sessionId.toString(), other.sessionId.toString());
  const timeout = idle.timeout;
  assert(timeout >= 1000 && timeout <= 5000, `revised timeout ${timeout}`);
  // Keep `other` busy while `idle` says nothing for well past its timeout: a busy machine may run
  // the server's check for expired sessions late.
  const until = Date.now() + timeout * 3 + 1000;
  while (Date.now() < until) {
    await other.read({ nodeId: "i=2258", attributeId: opcua.AttributeIds.Value });
    await new Promise((r) => setTimeout(r, 100));
  }
  // The server has dropped the idle session: the client learns it from BadSessionIdInvalid and
  // either fails or, as node-opcua does, makes a new session and repeats the read.
  const before = idle.sessionId.toString();
  let failure = null;
  try {
    await idle.read({ nodeId: "i=2258", attributeId: opcua.AttributeIds.Value });
  } catch (err) {
    failure = String(err && err.message);
  }
  const recreated = idle.sessionId.toString() !== before;
  assert(recreated || (failure && /BadSessionIdInvalid|BadSessionClosed/.test(failure)),
         `idle session still served: ${failure}`);
  const dv = await other.read({ nodeId: "i=2258", attributeId: opcua.AttributeIds.Value });
  assert.strictEqual(dv.statusCode.value, 0);
  await other.close();
}, { timeoutMs: 60000, clientOptions: { defaultSecureTokenLifetime: 1500, requestedSessionTimeout: 2000,
                                         keepSessionAlive: false } });
