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

// Follows browse names from the Objects folder down, as a generic client would.
async function browseTo(session, names) {
  let node = opcua.resolveNodeId("ObjectsFolder");
  for (const name of names) {
    const result = await session.browse({
      nodeId: node,
      browseDirection: opcua.BrowseDirection.Forward,
      referenceTypeId: "HierarchicalReferences",
      includeSubtypes: true,
      resultMask: 0x3f,
    });
    const ref = (result.references || []).find(
      (r) => r.browseName.namespaceIndex === 1 && r.browseName.name === name
    );
    if (!ref) throw new Error(`no child ${name} below ${node.toString()}`);
    node = ref.nodeId;
  }
  return node;
}

// A child process whose output lines are kept; `line(re)` waits for the first that matches.
function startProcess(binary, args) {
  const child = spawn(binary, args, { stdio: ["ignore", "pipe", "inherit"] });
  const proc = { child, lines: [], exited: null };
  let partial = "";
  child.stdout.on("data", (data) => {
    partial += data.toString();
    const parts = partial.split("\n");
    partial = parts.pop();
    proc.lines.push(...parts);
  });
  child.on("exit", (code, signal) => (proc.exited = { code, signal }));
  proc.line = async (re, what) => {
    let found = null;
    await waitFor(() => (found = proc.lines.find((l) => re.test(l))) || proc.exited, what);
    if (!found) throw new Error(`${what}: ${binary} exited with ${JSON.stringify(proc.exited)}`);
    return re.exec(found);
  };
  proc.stop = async () => {
    if (!proc.exited) child.kill("SIGTERM");
    await waitFor(() => proc.exited, `${binary} to exit`);
    return proc.exited;
  };
  return proc;
}

// Reads a node until `ok` holds for its value; throws with the last read after 15 s.
async function readUntil(session, nodeId, ok, what) {
  let last;
  const deadline = Date.now() + 15000;
  for (;;) {
    last = await session.read({ nodeId, attributeId: opcua.AttributeIds.Value });
    if (ok(last)) return last;
    if (Date.now() > deadline) throw new Error(`${what}: last read ${last.toString()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Runs a script's `main` under one overall deadline: exit 0 when it resolves, 1 when it throws or
// runs out of time.
function runMain(main, timeoutMs) {
  const timer = setTimeout(() => {
    console.error("check timed out");
    process.exit(1);
  }, timeoutMs);
  main().then(
    () => {
      clearTimeout(timer);
      console.log("1 passed, 0 failed");
      process.exit(0);
    },
    (err) => {
      clearTimeout(timer);
      console.error("FAILED:", err && err.stack ? err.stack : err);
      process.exit(1);
    }
  );
}

module.exports = {
  run, startFixture, makeClient, ns1, waitFor, browseTo, startProcess, readUntil, runMain, opcua, assert,
};
