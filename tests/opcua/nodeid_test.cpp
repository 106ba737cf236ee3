/*
 * Checks NodeId's text form both ways, the rejection of malformed text, and the agreement of
 * equality, hashing and ordering across identifier types, plus how ExpandedNodeId prints its
 * server index and namespace URI. Namespace 0 is left out of the text, and a string identifier
 * takes the rest of the text, so ';' and '=' may appear inside it.
 */
#include "opcua/nodeid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_map>

#include "opcua/exception.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

// A fixed GUID, which prints as uppercase hex groups of 8, 4, 4, 4 and 12 digits.
Guid sampleGuid() {
    Guid g;
    g.data1 = 0x72962B91;
    g.data2 = 0xFA75;
    g.data3 = 0x4AE6;
    g.data4 = {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63};
    return g;
}

TEST(NodeId, TextFormRoundTrips) {
    struct Case {
        NodeId id;
        const char* text;
    };
    // A ByteString identifier prints in base64: the bytes 01 02 FF become "AQL/".
    const Case cases[] = {
        {NodeId(0, 85), "i=85"},
        {NodeId(ua::ObjectId::ObjectsFolder), "i=85"},
        {NodeId(1, "Merovan.K1.IN-07"), "ns=1;s=Merovan.K1.IN-07"},
        {NodeId(0, "plain"), "s=plain"},
        {NodeId(2, 4294967295U), "ns=2;i=4294967295"},
        {NodeId(3, "a;b=c"), "ns=3;s=a;b=c"},
        {NodeId(1, sampleGuid()), "ns=1;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63"},
        {NodeId(4, ByteString(std::string_view("\x01\x02\xff", 3))), "ns=4;b=AQL/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.id.toString(), c.text);
        EXPECT_EQ(NodeId::parse(c.text), c.id);
    }
}

TEST(NodeId, MalformedTextIsRejected) {
    // Each text lacks an identifier, names an unknown kind, has an empty or negative number,
    // exceeds uint16 for the namespace or uint32 for the number, or carries a cut GUID or bad
    // base64.
    for (const char* text : {"", "i=", "i=x", "x=1", "ns=1", "ns=;i=1", "ns=70000;i=1", "i=4294967296",
                             "g=72962B91-FA75", "b=abc", "ns=1;i=-1"}) {
        SCOPED_TRACE(text);
        NodeId out;
        EXPECT_FALSE(NodeId::tryParse(text, out));
        // parse reports by throwing BadStatus where tryParse only returns false.
        EXPECT_THROW(NodeId::parse(text), BadStatus);
    }
}

TEST(NodeId, EqualityHashAndOrderAgree) {
    // Numeric 1, string "1" and byte string "1" in the same namespace must stay seven distinct
    // keys in both the hash map and the ordered set.
    const NodeId ids[] = {NodeId(),
                          NodeId(0, 1),
                          NodeId(1, 1),
                          NodeId(1, "1"),
                          NodeId(1, "a"),
                          NodeId(1, sampleGuid()),
                          NodeId(1, ByteString(std::string_view("1")))};
    std::unordered_map<NodeId, int> map;
    std::set<NodeId> ordered;
    for (int i = 0; i < 7; ++i) {
        map[ids[i]] = i;
        ordered.insert(ids[i]);
    }
    EXPECT_EQ(map.size(), 7U);
    EXPECT_EQ(ordered.size(), 7U);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(map.at(ids[i]), i);
        const NodeId copy = ids[i];
        EXPECT_EQ(copy, ids[i]);
        EXPECT_EQ(std::hash<NodeId>{}(copy), std::hash<NodeId>{}(ids[i]));
    }
    EXPECT_TRUE(NodeId().isNull());
    // Only the default id is null; a numeric 0 in namespace 1 is not.
    EXPECT_FALSE(NodeId(1, 0).isNull());
    EXPECT_EQ(NodeId(1, "x").getIdentifierType(), NodeIdType::String);
    EXPECT_EQ(NodeId(1, "x").getIdentifierAs<std::string>(), "x");
    // Asking for the identifier as the wrong type throws rather than converting.
    EXPECT_THROW(NodeId(1, "x").getIdentifierAs<uint32_t>(), BadStatus);
}

TEST(ExpandedNodeId, TextNamesTheServerAndNamespaceUri) {
    EXPECT_EQ(ExpandedNodeId(NodeId(1, "a")).toString(), "ns=1;s=a");
    EXPECT_EQ(ExpandedNodeId(NodeId(1, "a"), "urn:x", 2).toString(), "svr=2;nsu=urn:x;s=a");
    // A server index of 1 makes the ids unequal even with the same NodeId and an empty URI.
    EXPECT_NE(ExpandedNodeId(NodeId(1, "a")), ExpandedNodeId(NodeId(1, "a"), "", 1));
}

}  // namespace
}  // namespace opcua
