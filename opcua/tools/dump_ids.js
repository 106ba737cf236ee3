// Dumps the standard's node ids and status codes, as node-opcua's installed packages carry them,
// into CSV tables that gen_ids.py turns into our own C++ sources.
//   NODE_PATH=tests/interop/node_modules node opcua/tools/dump_ids.js opcua/tools
"use strict";
const fs = require("fs");
const path = require("path");
const constants = require("node-opcua-constants");
const { StatusCodes } = require("node-opcua-status-code");

const outDir = process.argv[2] || ".";
const kinds = ["DataTypeIds", "ReferenceTypeIds", "ObjectTypeIds", "VariableTypeIds", "ObjectIds", "VariableIds", "MethodIds"];
const ids = [];
for (const kind of kinds) {
  for (const [name, id] of Object.entries(constants[kind])) if (typeof id === "number") ids.push(`${name},${id},${kind.replace(/Ids$/, "")}`);
}
fs.writeFileSync(path.join(outDir, "NodeIds.csv"), ids.join("\n") + "\n");

const codes = [];
for (const name of Object.getOwnPropertyNames(StatusCodes)) {
  const code = StatusCodes[name];
  if (!code || typeof code !== "object" || typeof code.value !== "number" || code.name !== name) continue;
  const description = String(code.description || "").replace(/"/g, "'");
  codes.push(`${name},0x${(code.value >>> 0).toString(16).toUpperCase().padStart(8, "0")},"${description}"`);
}
fs.writeFileSync(path.join(outDir, "StatusCodes.csv"), codes.join("\n") + "\n");
