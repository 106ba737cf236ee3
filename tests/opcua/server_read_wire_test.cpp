// A Read as a channel serves it, straight from the message to the answer: answer for answer the
// same as the Read service on the decoded request, whatever the request holds, and refused or
// failed the same way.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "opcua/server.h"
#include "opcua/services/attribute.h"
#include "opcua/ua/nodeids.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::RunningServer;
using testing::SessionPeer;

// The server's namespace array is a standard node that exists without setup, so the index-range
// cases have an array to cut without adding one.
const NodeId kNamespaces(ua::VariableId::Server_NamespaceArray);
const NodeId kText(1, "wire.text");
const NodeId kInts(1, "wire.ints");

// A cap of 1000 operations per request, so the refusal test can send exactly 1000 and exactly
// 1001.
ServerConfig::Limits limits() {
    ServerConfig::Limits l;
    l.maxNodesPerRequest = 1000;
    return l;
}

// One running server with that cap and one session peer on its port, shared by every test; the
// constructor adds a String scalar holding "boiler" and an Int32 array of 10 to 13 under Objects.
class ReadOverTheWire : public ::testing::Test {
protected:
    ReadOverTheWire() {
        auto objects = running_.server().getObjectsNode();
        objects.addVariable(kText, "wire.text",
                            VariableAttributes()
                                .setDataType(NodeId(ua::DataTypeId::String))
                                .setValueRank(-1)
                                .setValue(Variant::fromScalar(std::string("boiler"))));
        // Value rank 1 makes this a one-dimensional array, so the range "2:3" selects the elements
        // 12 and 13.
        objects.addVariable(kInts, "wire.ints",
                            VariableAttributes()
                                .setDataType(NodeId(ua::DataTypeId::Int32))
                                .setValueRank(1)
                                .setValue(Variant::fromArray(std::vector<int32_t>{10, 11, 12, 13})));
    }

    /// A Read in the session of `peer` (the fixture's own by default).
    ReadRequest request(std::vector<ReadValueId> nodes, const SessionPeer* peer = nullptr) const {
        ReadRequest r;
        // The token comes from the peer passed in, so a second peer can read in its own session
        // rather than the fixture's.
        r.requestHeader.authenticationToken = (peer ? *peer : peer_).token();
        // Handle 77 is checked on both ReadResponses and ServiceFaults to show that the answer
        // belongs to this request.
        r.requestHeader.requestHandle = 77;
        // Neither keeps timestamps out of the results, so the wire answer and the local call can
        // compare equal; TimestampsAsAsked overrides this.
        r.timestampsToReturn = TimestampsToReturn::Neither;
        r.nodesToRead = std::move(nodes);
        return r;
    }

    static std::vector<uint8_t> encoded(const ReadRequest& r) {
        std::vector<uint8_t> body;
        encodeMessage(r, body);
        return body;
    }

    // Sends the encoded body over the fixture peer's channel and returns the decoded reply.
    DecodedMessage answer(const std::vector<uint8_t>& body) { return peer_.callBody(body); }

    /// The service result of the ServiceFault that answered; Good when a ReadResponse did.
    static StatusCode faultOf(DecodedMessage m) {
        if (m.get<ReadResponse>()) return status::Good;
        const auto* fault = m.get<ServiceFault>();
        // A reply that is neither response nor fault maps to BadUnexpectedError, so the test fails
        // instead of dereferencing null.
        if (!fault) return status::BadUnexpectedError;
        EXPECT_EQ(fault->responseHeader.requestHandle, 77U);
        return fault->responseHeader.serviceResult;
    }

    // Members initialize in declaration order, so the server is running before peer_ connects to
    // its port.
    RunningServer running_{limits()};
    SessionPeer peer_{running_.port()};
};

// An empty range reads the whole value; the empty last field leaves the data encoding unset.
ReadValueId value(const NodeId& id, std::string range = "") {
    return {id, static_cast<uint32_t>(AttributeId::Value), std::move(range), {}};
}

TEST_F(ReadOverTheWire, EveryKindOfOperationAnswersAsTheServiceDoes) {
    const uint32_t kBrowseName = static_cast<uint32_t>(AttributeId::BrowseName);
    const std::vector<ReadValueId> kinds = {
        value(kNamespaces),
        value(kNamespaces, "0"),
        value(kNamespaces, "5000:5001"),  // BadIndexRangeNoData
        value(kNamespaces, "x"),          // BadIndexRangeInvalid
        value(kText, "1:3"),
        value(kInts, "2:3"),
        value(NodeId(1, "wire.nothing")),  // BadNodeIdUnknown
        value(NodeId(7, 99U)),
        {kText, kBrowseName, "", {}},
        {kText, 99, "", {}},                                           // BadAttributeIdInvalid
        {kText, kBrowseName, "", QualifiedName(0, "Default Binary")},  // BadDataEncodingInvalid
        {kInts, static_cast<uint32_t>(AttributeId::Value), "", QualifiedName(0, "Default XML")},
        {kInts, static_cast<uint32_t>(AttributeId::Value), "", QualifiedName(0, "Default Binary")},
    };
    // One of each, and many, across the blocks the server serves a Read in.
    std::vector<ReadValueId> many;
    // The 13 kinds with step 7, coprime to 13, visit every kind in a shuffled order: i = 0, 1, 2,
    // 3 pick 0, 7, 1, 8. 600 operations span several blocks.
    for (std::size_t i = 0; i < 600; ++i) many.push_back(kinds[(i * 7) % kinds.size()]);
    for (const auto& nodes : {kinds, many}) {
        const ReadRequest r = request(nodes);
        DecodedMessage m = answer(encoded(r));
        const auto* wire = m.get<ReadResponse>();
        ASSERT_NE(wire, nullptr);
        EXPECT_EQ(wire->responseHeader.requestHandle, 77U);
        // The same request is run through the Read service directly, and each DataValue must equal
        // its wire counterpart by position.
        const ReadResponse local = services::read(running_.server(), r);
        ASSERT_EQ(wire->results.size(), nodes.size());
        ASSERT_EQ(local.results.size(), nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(wire->results[i], local.results[i]) << "operation " << i;
    }
    // Pins one concrete status, so the comparison cannot pass merely because both paths share the
    // same wrong answer.
    EXPECT_EQ(answer(encoded(request(kinds))).get<ReadResponse>()->results[2].getStatus(), status::BadIndexRangeNoData);
}

TEST_F(ReadOverTheWire, TimestampsAsAsked) {
    for (const auto ttr : {TimestampsToReturn::Source, TimestampsToReturn::Server, TimestampsToReturn::Both,
                           TimestampsToReturn::Neither}) {
        ReadRequest r = request({value(kText)});
        r.timestampsToReturn = ttr;
        DecodedMessage m = answer(encoded(r));
        ASSERT_NE(m.get<ReadResponse>(), nullptr);
        const DataValue& dv = m.get<ReadResponse>()->results.at(0);
        // A server timestamp appears only for Server or Both; source timestamps are not checked
        // here.
        EXPECT_EQ(dv.hasServerTimestamp(), ttr == TimestampsToReturn::Server || ttr == TimestampsToReturn::Both);
        EXPECT_EQ(dv.getValue().getScalarCopy<std::string>(), "boiler");
    }
}

TEST_F(ReadOverTheWire, RequestsRefusedOrUndecodableAnswerWithAFaultAndTheChannelGoesOn) {
    const auto withNodes = [&](std::size_t n) { return request(std::vector<ReadValueId>(n, value(kText))); };
    ReadRequest oldAge = withNodes(1);
    oldAge.maxAge = -1;
    ReadRequest badTimestamps = withNodes(1);
    // 7 lies outside the TimestampsToReturn enumeration.
    badTimestamps.timestampsToReturn = static_cast<TimestampsToReturn>(7);
    std::vector<uint8_t> trailing = encoded(withNodes(3));
    // One byte after a complete, well-formed message.
    trailing.push_back(0);
    std::vector<uint8_t> cut = encoded(withNodes(3));
    // Dropping the last 5 bytes truncates the final ReadValueId.
    cut.resize(cut.size() - 5);
    // 1001 operations and cut short: expecting BadDecodingError shows that the body is decoded in
    // full before the operation count is checked.
    std::vector<uint8_t> tooManyAndCut = encoded(withNodes(1001));
    tooManyAndCut.resize(tooManyAndCut.size() - 5);

    const struct {
        const char* what;
        std::vector<uint8_t> body;
        StatusCode expected;
    } cases[] = {
        {"no operations", encoded(withNodes(0)), status::BadNothingToDo},
        {"as many as allowed", encoded(withNodes(1000)), status::Good},
        {"one more than allowed", encoded(withNodes(1001)), status::BadTooManyOperations},
        {"negative max age", encoded(oldAge), status::BadMaxAgeInvalid},
        {"unknown timestamps to return", encoded(badTimestamps), status::BadTimestampsToReturnInvalid},
        {"a byte after the request", trailing, status::BadDecodingError},
        {"the last operation cut", cut, status::BadDecodingError},
        {"too many, and cut: the decoding fails first", tooManyAndCut, status::BadDecodingError},
    };
    for (const auto& c : cases) {
        // After each refused body, a two-operation Read on the same channel must still get a
        // ReadResponse, so a fault does not close the channel.
        EXPECT_EQ(faultOf(answer(c.body)), c.expected) << c.what;
        // The channel still serves.
        DecodedMessage m = answer(encoded(withNodes(2)));
        ASSERT_NE(m.get<ReadResponse>(), nullptr) << c.what;
        EXPECT_EQ(m.get<ReadResponse>()->results.size(), 2U);
    }
}

TEST_F(ReadOverTheWire, AnAnswerLargerThanThePeerTakesIsRefused) {
    // 8 << 10 is 8192 bytes, the message size this peer is opened with.
    SessionPeer small(running_.port(), 8 << 10);
    // A null token would mean the small peer has no session, and its Reads below would not test
    // the size limit.
    ASSERT_FALSE(small.token().isNull());
    // Some 12 bytes a value: 800 of them are more than 8 KiB, 500 are not.
    EXPECT_EQ(faultOf(small.callBody(encoded(request(std::vector<ReadValueId>(800, value(kText)), &small)))),
              status::BadResponseTooLarge);
    // Sent with &small, so the token matches small's own session; at about 12 bytes each, 500
    // values come to about 6000 bytes, under 8192.
    EXPECT_EQ(faultOf(small.callBody(encoded(request(std::vector<ReadValueId>(500, value(kText)), &small)))),
              status::Good);
}

TEST_F(ReadOverTheWire, ASourceIsCalledWithTheIdAskedForAndMayKeepIt) {
    // The source gets the id as the request spelled it, its text still in the message; a copy
    // it keeps owns its text, whatever the next request leaves in the buffer the server reuses.
    std::mutex mutex;
    std::vector<NodeId> kept;
    Server& server = running_.server();
    for (const char* name : {"wire.sourceA", "wire.sourceB"}) {
        const NodeId id(1, name);
        server.getObjectsNode().addVariable(
            id, name, VariableAttributes().setDataType(NodeId(ua::DataTypeId::Int32)).setValueRank(-1));
        ValueBackendDataSource source;
        // Locked because the server may call the source from a thread other than the test's; each
        // value is the count of kept ids, so A reads 1 and B reads 2.
        source.read = [&](const NodeId& asked, DataValue& out, const NumericRange*, bool) {
            const std::lock_guard<std::mutex> lock(mutex);
            kept.push_back(asked);
            out.setValue(Variant::fromScalar(static_cast<int32_t>(kept.size())));
            return StatusCode(status::Good);
        };
        // From here, reads of this variable go through the source instead of a stored value.
        setVariableNodeValueBackend(server, id, std::move(source));
    }
    for (const char* name : {"wire.sourceA", "wire.sourceB"}) {
        DecodedMessage m = answer(encoded(request({value(NodeId(1, name))})));
        ASSERT_NE(m.get<ReadResponse>(), nullptr);
        EXPECT_TRUE(m.get<ReadResponse>()->results.at(0).getStatus().isGood());
    }
    // The lock pairs with the callback's lock before kept is read.
    const std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0], NodeId(1, "wire.sourceA"));
    // Read after the second request has gone through, so the kept copy must still spell its own
    // text.
    EXPECT_EQ(kept[0].getIdentifierAs<std::string>(), "wire.sourceA");
    EXPECT_EQ(kept[1], NodeId(1, "wire.sourceB"));
}

}  // namespace
}  // namespace opcua
