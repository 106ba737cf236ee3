// What the end-to-end scripts share: child processes whose output lines are awaited, reads
// repeated until a condition holds, one teardown of the peers, and a main function run under one
// deadline.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { waitFor, opcua } = require("./server_harness");

// A child process whose output lines are kept; `line(re)` waits for the first that matches and
// `send(text)` writes a line to its standard input. With `{ errors: true }` the lines of its
// standard error are kept too, in `errors` (else they go to this process's), and
// `errorLines(test, count)` waits for `count` of them that pass `test`.
function startProcess(binary, args, { errors = false } = {}) {
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", errors ? "pipe" : "inherit"] });
  const proc = { child, lines: [], errors: [], exited: null };
  const collect = (stream, into) => {
    let partial = "";
    stream.on("data", (data) => {
      partial += data.toString();
      const parts = partial.split("\n");
      partial = parts.pop();
      into.push(...parts);
    });
  };
  collect(child.stdout, proc.lines);
  if (errors) collect(child.stderr, proc.errors);
  child.on("exit", (code, signal) => (proc.exited = { code, signal }));
  proc.line = async (re, what, timeoutMs = 15000) => {
    let found = null;
    await waitFor(() => (found = proc.lines.find((l) => re.test(l))) || proc.exited, what, timeoutMs);
    if (!found) throw new Error(`${what}: ${binary} exited with ${JSON.stringify(proc.exited)}`);
    return re.exec(found);
  };
  // A line of standard error is read some time after it was written, whatever came on standard
  // output since: it is awaited, never looked for once.
  proc.errorLines = async (test, count, what, timeoutMs = 15000) => {
    let found = [];
    await waitFor(() => (found = proc.errors.filter(test)).length >= count || proc.exited, what, timeoutMs);
    return found;
  };
  proc.send = (line) => child.stdin.write(`${line}\n`);
  proc.stop = async () => {
    if (!proc.exited) child.kill("SIGTERM");
    await waitFor(() => proc.exited, `${binary} to exit`);
    return proc.exited;
  };
  return proc;
}

// A TCP and a pty simulator, then ostrel-serve on the configuration `config(ptyPath)` written
// into `dir`, its controllers' TCP port the TCP simulator's. Each process is pushed on `procs`
// as it starts, so that the caller stops them all whatever happens.
async function startSimsAndServe({ serveBinary, simBinary, tcpArgs, ptyArgs, config, dir, procs }) {
  const tcpSim = startProcess(simBinary, ["--tcp", "127.0.0.1:0", ...tcpArgs]);
  const ptySim = startProcess(simBinary, ["--pty", ...ptyArgs]);
  procs.push(tcpSim, ptySim);
  const simPort = (await tcpSim.line(/^listening [\d.]+:(\d+)/, "TCP simulator"))[1];
  const pty = (await ptySim.line(/^pty (.+)$/, "pty simulator"))[1];
  await tcpSim.line(/^ready/, "TCP simulator ready");
  await ptySim.line(/^ready/, "pty simulator ready");
  const file = path.join(dir, "config.xml");
  fs.writeFileSync(file, config(pty));

  const serve = startProcess(serveBinary, [file, "--port", "0", "--controller-port", simPort]);
  procs.push(serve);
  const port = (await serve.line(/^ready opc\.tcp:\/\/[^:]+:(\d+)$/, "ostrel-serve ready"))[1];
  return { tcpSim, ptySim, serve, port };
}

// Runs `step` every 50 ms until `ok` holds of its result or `timeoutMs` has passed; the last
// result either way, and whether `ok` held.
async function repeatUntil(step, ok, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const last = await step();
    if (ok(last)) return { last, held: true };
    if (Date.now() > deadline) return { last, held: false };
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Reads the node's value until `ok` holds, for `timeoutMs` at most; fails with the last read.
async function readUntil(session, nodeId, ok, what, timeoutMs = 15000) {
  const read = () => session.read({ nodeId, attributeId: opcua.AttributeIds.Value });
  const { last, held } = await repeatUntil(read, ok, timeoutMs);
  if (!held) throw new Error(`${what}: last read ${last.toString()}`);
  return last;
}

// Runs `body(peers)` with a fresh folder `peers.dir`; whatever happens, the OPC UA clients it
// pushed on `peers.clients` are disconnected, the processes on `peers.procs` stopped and the
// folder removed.
async function withPeers(prefix, body) {
  const peers = { dir: fs.mkdtempSync(path.join(os.tmpdir(), prefix)), procs: [], clients: [] };
  try {
    return await body(peers);
  } finally {
    for (const c of peers.clients) await c.disconnect().catch(() => {});
    for (const p of peers.procs) await p.stop().catch(() => {});
    fs.rmSync(peers.dir, { recursive: true, force: true });
  }
}

// Runs `main` and exits 0 when it resolves, 1 when it fails or outlasts `timeoutMs`; `passed`
// is the line printed on success.
function runMain(main, timeoutMs, passed = "1 passed, 0 failed") {
  const timer = setTimeout(() => {
    console.error("check timed out");
    process.exit(1);
  }, timeoutMs);
  main().then(
    () => {
      clearTimeout(timer);
      console.log(passed);
      process.exit(0);
    },
    (err) => {
      clearTimeout(timer);
      console.error("FAILED:", err && err.stack ? err.stack : err);
      process.exit(1);
    }
  );
}

module.exports = { startProcess, startSimsAndServe, repeatUntil, readUntil, withPeers, runMain };
