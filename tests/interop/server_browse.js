// Browse down from the Objects folder with the client's default endpoint checks, through the
// product-like tree, into a folder with more than a thousand children (continuation points).
"use strict";
const { run, ns1, opcua, assert } = require("./server_harness");

run(async ({ session }) => {
  const objects = await session.browse("ns=0;i=85");
  assert.strictEqual(objects.statusCode.value, 0);
  const names = objects.references.map((r) => r.browseName.toString());
  assert(names.includes("Server"), names.join(","));
  assert(names.includes("1:Merovan"), names.join(","));

  // Down the tree by hierarchical references.
  let id = ns1("Merovan");
  for (const next of ["Merovan.Line1", "Merovan.Line1.Boiler", "Merovan.Line1.Boiler.IN-01"]) {
    const r = await session.browse({ nodeId: id, referenceTypeId: "HierarchicalReferences", includeSubtypes: true,
                                     browseDirection: opcua.BrowseDirection.Forward, resultMask: 0x3f });
    const child = r.references.find((ref) => ref.browseName.name === next);
    assert(child, `${next} below ${id}`);
    assert.strictEqual(child.referenceTypeId.toString(), "ns=0;i=47");
    assert.strictEqual(child.typeDefinition.toString(), "ns=0;i=58");
    assert.strictEqual(child.displayName.locale, "ru-RU");
    id = child.nodeId.toString();
  }
  const tags = await session.browse(id);
  assert.strictEqual(tags.references.length, 8);
  assert(tags.references.every((r) => r.nodeClass === opcua.NodeClass.Variable));
  assert(tags.references.every((r) => r.typeDefinition.toString() === "ns=0;i=63"));

  // A folder with 5000 children, 100 at a time: BrowseNext until no continuation point is left.
  const first = await session.browse({ nodeId: ns1("Merovan.Big"), resultMask: 0x3f,
                                       referenceTypeId: "HierarchicalReferences", includeSubtypes: true,
                                       browseDirection: opcua.BrowseDirection.Forward });
  let all = first.references.slice();
  let cp = first.continuationPoint;
  while (cp && cp.length) {
    const next = await session.browseNext(cp, false);
    assert.strictEqual(next.statusCode.value, 0);
    all = all.concat(next.references);
    cp = next.continuationPoint;
  }
  assert.strictEqual(all.length, 5000);
  assert.strictEqual(new Set(all.map((r) => r.nodeId.toString())).size, 5000);

  // A released continuation point is gone.
  const again = await session.browse({ nodeId: ns1("Merovan.Big"), referenceTypeId: "HierarchicalReferences",
                                       includeSubtypes: true, browseDirection: opcua.BrowseDirection.Forward });
  assert(again.continuationPoint && again.continuationPoint.length);
  await session.browseNext(again.continuationPoint, true);
  const gone = await session.browseNext(again.continuationPoint, false);
  assert.strictEqual(gone.statusCode.name, "BadContinuationPointInvalid");

  // Paths by browse names.
  const t = await session.translateBrowsePath(opcua.makeBrowsePath("i=84", "/Objects/1:Merovan"));
  assert.strictEqual(t.statusCode.value, 0);
  assert.strictEqual(t.targets[0].targetId.toString(), ns1("Merovan"));
  const none = await session.translateBrowsePath(opcua.makeBrowsePath("i=84", "/Objects/1:Nothing"));
  assert.strictEqual(none.statusCode.name, "BadNoMatch");
});
