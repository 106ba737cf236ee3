// What the end-to-end scripts share: child processes whose output lines are awaited, reads
// repeated until a condition holds, and a main function run under one deadline.
"use strict";
const { spawn } = require("child_process");
const { waitFor, opcua } = require("./server_harness");

// A child process whose output lines are kept; `line(re)` waits for the first that matches and
// `send(text)` writes a line to its standard input.
function startProcess(binary, args) {
  const child = spawn(binary, args, { stdio: ["pipe", "pipe", "inherit"] });
  const proc = { child, lines: [], exited: null };
  let partial = "";
  child.stdout.on("data", (data) => {
    partial += data.toString();
    const parts = partial.split("\n");
    partial = parts.pop();
    proc.lines.push(...parts);
  });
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

module.exports = { startProcess, readUntil, runMain };
