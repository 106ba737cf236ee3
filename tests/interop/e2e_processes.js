// What the end-to-end scripts share: child processes whose output lines are awaited, reads
// repeated until a condition holds, and a main function run under one deadline.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");
const { waitFor, opcua } = require("./server_harness");

// A child process whose output lines are kept; `line(re)` waits for the first that matches and
// `send(text)` writes a line to its standard input. With `{ errors: true }` the lines of its
// standard error are kept too, in `errors` (else they go to this process's).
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

// Reads the node's value until `ok` holds, for 15 s at most.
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

// Runs `main` and exits 0 when it resolves, 1 when it fails or outlasts `timeoutMs`.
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

module.exports = { startProcess, startSimsAndServe, readUntil, runMain };
