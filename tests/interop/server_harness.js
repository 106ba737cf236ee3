// Starts the C++ test server on 127.0.0.1, waits for its "PORT <n>" line, and hands node-opcua
// client sessions to a check. Every check runs under one overall deadline.
"use strict";
const { spawn } = require("child_process");
const assert = require("assert");
let opcua;
try {
  opcua = require("node-opcua");
} catch (err) {
  // Without the test setup's npm install there is no peer to check against: skip (ctest 77).
  console.log("node-opcua is not installed; skipped");
  process.exit(77);
}

function startFixture(binary, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { stdio: ["pipe", "pipe", "inherit"] });
    let buffer = "";
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`fixture exited early with ${code}`)));
    child.stdout.on("data", (data) => {
      buffer += data.toString();
      const m = /PORT (\d+)/.exec(buffer);
      if (m) {
        child.removeAllListeners("exit");
        resolve({
          port: Number(m[1]),
          child,
          stop: () =>
            new Promise((done) => {
              child.on("exit", (code) => done(code));
              child.stdin.end();
            }),
        });
      }
    });
  });
}

function makeClient(options = {}) {
  return opcua.OPCUAClient.create({
    applicationName: "interop-check",
    connectionStrategy: { maxRetry: 0, initialDelay: 100 },
    securityMode: opcua.MessageSecurityMode.None,
    securityPolicy: opcua.SecurityPolicy.None,
    endpointMustExist: true,
    ...options,
  });
}

// Runs `check({ fixture, endpoint, session, client })` and exits 0 on success, 1 on failure.
async function run(check, { timeoutMs = 60000, fixtureArgs = [], clientOptions = {}, host = "127.0.0.1" } = {}) {
  const binary = process.argv[2];
  assert(binary, "usage: node script.js <fixture binary>");
  const timer = setTimeout(() => {
    console.error("check timed out");
    process.exit(1);
  }, timeoutMs);
  let fixture;
  let client;
  let failed = false;
  try {
    fixture = await startFixture(binary, fixtureArgs);
    const endpoint = `opc.tcp://${host}:${fixture.port}`;
    client = makeClient(clientOptions);
    await client.connect(endpoint);
    const session = await client.createSession();
    await check({ fixture, endpoint, session, client });
    await session.close();
  } catch (err) {
    console.error("FAILED:", err && err.stack ? err.stack : err);
    failed = true;
  } finally {
    if (client) await client.disconnect().catch(() => {});
    if (fixture) {
      const code = await fixture.stop();
      if (code !== 0) {
        console.error(`fixture exited with ${code}`);
        failed = true;
      }
    }
    clearTimeout(timer);
  }
  console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
  process.exit(failed ? 1 : 0);
}

const ns1 = (s) => `ns=1;s=${s}`;

// Polls `condition` until it holds; throws after `timeoutMs`.
async function waitFor(condition, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// The forward hierarchical references of a node, subtypes included.
async function childrenOf(session, node) {
  const result = await session.browse({
    nodeId: node,
    browseDirection: opcua.BrowseDirection.Forward,
    referenceTypeId: "HierarchicalReferences",
    includeSubtypes: true,
    resultMask: 0x3f,
  });
  return result.references || [];
}

// Follows browse names from the Objects folder down, as a generic client would.
async function browseTo(session, names) {
  let node = opcua.resolveNodeId("ObjectsFolder");
  for (const name of names) {
    const ref = (await childrenOf(session, node)).find(
      (r) => r.browseName.namespaceIndex === 1 && r.browseName.name === name
    );
    if (!ref) throw new Error(`no child ${name} below ${node.toString()}`);
    node = ref.nodeId;
  }
  return node;
}

module.exports = { run, startFixture, makeClient, ns1, waitFor, browseTo, childrenOf, opcua, assert };
