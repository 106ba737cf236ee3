/*
 * Checks the binary codec against golden encodings from an independent encoder, read from
 * golden.txt in the test data directory, and against its own rules. Built-in values are encoded
 * through their type descriptor, compared byte for byte and decoded back. Whole messages are
 * decoded from the golden bytes and re-encoded, and there only the sizes are compared. Further
 * tests round-trip every generated type and cut and pad its bytes. Others feed hostile lengths and
 * nesting, keep unknown structures opaque, check what an Encoder leaves in its vector, and decode
 * into a value that already held data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/ua/nodeids.h"
#include "sample_values.h"

namespace opcua {
namespace {

using Bytes = std::vector<uint8_t>;

// Lower-case, two digits per byte, so a failed comparison prints readable bytes; for example
// {0x0A, 0xFF} gives "0aff".
std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (const uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// Reads pairs of digits; an odd trailing digit is dropped by the i + 1 < size bound, and a pair
// that does not start with a hex digit makes std::stoi throw.
Bytes fromHex(const std::string& s) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

// Encodings made with node-opcua's encoder by tests/interop/encode_golden.js.
const std::map<std::string, Bytes>& golden() {
    // Built once, on first use, and shared by both golden tests. A missing file leaves the table
    // empty, which the count checks then report.
    static const std::map<std::string, Bytes> table = [] {
        std::map<std::string, Bytes> t;
        std::ifstream in(OPCUA_TEST_DATA_DIR "/golden.txt");
        std::string name, hex;
        while (in >> name >> hex) t[name] = fromHex(hex);
        return t;
    }();
    return table;
}

// Encodes the value the Variant holds, not a Variant around it: a case built as
// fromScalar(Variant(...)) therefore yields a Variant encoding.
Bytes encodeAny(const Variant& v) {
    Bytes out;
    Encoder(out).encode(v.data(), *v.getType());
    return out;
}

// One fixed timestamp with nonzero milliseconds, used by the datetime, DataValue and header cases,
// so that all of them match the same golden bytes.
const DateTime kWhen = [] {
    DateTimeStruct f;
    f.year = 2024;
    f.month = 2;
    f.day = 29;
    f.hour = 12;
    f.milliSec = 123;
    return DateTime::fromStruct(f);
}();

Guid sampleGuid() {
    Guid g;
    g.data1 = 0x72962B91;
    g.data2 = 0xFA75;
    g.data3 = 0x4AE6;
    g.data4 = {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63};
    return g;
}

TEST(Codec, BuiltinsMatchTheGoldenEncodings) {
    // Four values in a flat array, with dimensions set afterwards to make it 2 by 2.
    Variant matrix = Variant::fromArray(std::vector<int32_t>{1, 2, 3, 4});
    matrix.setArrayDimensions({2, 2});
    Range range;
    range.low = -1;
    range.high = 1;
    DataValue dv(Variant::fromScalar(1.5F), kWhen, kWhen, 1, 2, status::UncertainInitialValue);
    // Only the status is set, so the encoding carries a single DataValue field.
    DataValue statusOnly;
    statusOnly.setStatus(status::BadSensorFailure);
    DiagnosticInfo diag;
    diag.symbolicId = 1;
    diag.locale = 2;
    diag.additionalInfo = "why";
    diag.innerStatusCode = status::BadTimeout;
    // One level of nesting, held through shared_ptr.
    auto inner = std::make_shared<DiagnosticInfo>();
    inner->namespaceUri = 3;
    diag.innerDiagnosticInfo = inner;

    // Each name must be a key in golden.txt, and each value is wrapped with fromScalar so that its
    // type descriptor is at hand.
    const std::pair<const char*, Variant> cases[] = {
        {"boolean", Variant::fromScalar(true)},
        {"sbyte", Variant::fromScalar(int8_t{-5})},
        {"byte", Variant::fromScalar(uint8_t{200})},
        {"int16", Variant::fromScalar(int16_t{-2})},
        {"uint16", Variant::fromScalar(uint16_t{65000})},
        {"int32", Variant::fromScalar(int32_t{-123456})},
        {"uint32", Variant::fromScalar(uint32_t{0xDEADBEEF})},
        {"int64", Variant::fromScalar(int64_t{-2})},
        {"uint64", Variant::fromScalar(uint64_t{0x0123456789ABCDEF})},
        {"float", Variant::fromScalar(1.5F)},
        {"double", Variant::fromScalar(-0.1)},
        {"string", Variant::fromScalar("Merovan \xC3\xBC")},
        {"string_null", Variant::fromScalar(std::string())},
        {"datetime", Variant::fromScalar(kWhen)},
        {"guid", Variant::fromScalar(sampleGuid())},
        {"bytestring", Variant::fromScalar(ByteString(std::string_view("\x01\x02\x03")))},
        {"bytestring_null", Variant::fromScalar(ByteString())},
        {"nodeid_twobyte", Variant::fromScalar(NodeId(ua::ObjectId::ObjectsFolder))},
        {"nodeid_fourbyte", Variant::fromScalar(NodeId(1, 1000))},
        {"nodeid_numeric", Variant::fromScalar(NodeId(2, 100000))},
        {"nodeid_string", Variant::fromScalar(NodeId(1, "Merovan.K1.IN-07"))},
        {"nodeid_guid", Variant::fromScalar(NodeId(1, sampleGuid()))},
        {"nodeid_bytestring", Variant::fromScalar(NodeId(4, ByteString(std::string_view("\x01\x02\x03"))))},
        {"expandednodeid", Variant::fromScalar(ExpandedNodeId(NodeId(0, "x"), "urn:a", 2))},
        {"statuscode", Variant::fromScalar(StatusCode(status::BadCommunicationError))},
        {"qualifiedname", Variant::fromScalar(QualifiedName(1, "Merovan"))},
        {"localizedtext", Variant::fromScalar(LocalizedText("en", "Objects"))},
        {"localizedtext_textonly", Variant::fromScalar(LocalizedText("", "Objects"))},
        {"variant_empty", Variant::fromScalar(Variant())},
        {"variant_double", Variant::fromScalar(Variant::fromScalar(3.5))},
        {"variant_string_array", Variant::fromScalar(Variant::fromArray(std::vector<std::string>{"a", "bc"}))},
        {"variant_boolean_array", Variant::fromScalar(Variant::fromArray(std::vector<bool>{true, false, true}))},
        {"variant_matrix", Variant::fromScalar(matrix)},
        {"variant_structure", Variant::fromScalar(Variant::fromScalar(range))},
        {"datavalue", Variant::fromScalar(dv)},
        {"datavalue_status_only", Variant::fromScalar(statusOnly)},
        {"diagnosticinfo", Variant::fromScalar(diag)},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // ASSERT returns from the whole test, so a missing golden entry stops the loop at that
        // case.
        ASSERT_EQ(golden().count(name), 1U);
        const Bytes& expected = golden().at(name);
        // Hex strings rather than byte vectors, so that a mismatch prints readable digits.
        EXPECT_EQ(toHex(encodeAny(value)), toHex(expected));
        const TypeDescriptor& type = *value.getType();
        // A fresh default value of the same type is decoded into, then compared with the original
        // through the descriptor's equal.
        detail::Box decoded(&type, false, type.ops->create());
        ASSERT_EQ(decodeBinary(expected.data(), expected.size(), decoded.data(), type), status::Good);
        EXPECT_TRUE(type.ops->equal(decoded.data(), value.data()));
    }
}

// Header fields shared by every request case, with a numeric authentication token.
RequestHeader requestHeader() {
    RequestHeader h;
    h.authenticationToken = NodeId(1, 42);
    h.timestamp = kWhen;
    h.requestHandle = 7;
    h.timeoutHint = 10000;
    return h;
}

// Good by default; the ServiceFault case passes in its own result.
ResponseHeader responseHeader(StatusCode result = status::Good) {
    ResponseHeader h;
    h.timestamp = kWhen;
    h.requestHandle = 7;
    h.serviceResult = result;
    return h;
}

TEST(Codec, MessagesMatchTheGoldenEncodings) {
    ReadRequest read;
    read.requestHeader = requestHeader();
    read.timestampsToReturn = TimestampsToReturn::Both;
    read.nodesToRead = {{NodeId(1, "Merovan.K1.T"), 13, "", {}},
                        {NodeId(ua::VariableId::Server_ServerStatus_State), 13, "", {}}};

    ReadResponse readResponse;
    readResponse.responseHeader = responseHeader();
    DataValue value = DataValue::fromScalar(1.5F);
    value.setSourceTimestamp(kWhen);
    DataValue unknown;
    unknown.setStatus(status::BadNodeIdUnknown);
    readResponse.results = {value, unknown};

    WriteRequest write;
    write.requestHeader = requestHeader();
    write.nodesToWrite = {{NodeId(1, "Merovan.K1.SP"), 13, "", DataValue::fromScalar(21.5F)}};

    ActivateSessionRequest activate;
    activate.requestHeader = requestHeader();
    // The identity token is an ExtensionObject built from a decoded structure, so encoding it must
    // write the structure's encoding id and body.
    activate.userIdentityToken = ExtensionObject::fromDecoded(AnonymousIdentityToken{"anonymous"});
    activate.localeIds = {"en-US"};

    GetEndpointsResponse endpoints;
    endpoints.responseHeader = responseHeader();
    EndpointDescription e;
    e.endpointUrl = "opc.tcp://localhost:4840";
    e.server.applicationUri = "urn:merovan:server";
    e.server.productUri = "urn:merovan";
    e.server.applicationName = LocalizedText("", "Server");
    e.server.applicationType = ApplicationType::Server;
    e.server.discoveryUrls = {"opc.tcp://localhost:4840"};
    e.securityMode = MessageSecurityMode::None;
    e.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    UserTokenPolicy anonymous;
    anonymous.policyId = "anonymous";
    anonymous.tokenType = UserTokenType::Anonymous;
    e.userIdentityTokens = {anonymous};
    e.transportProfileUri = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
    endpoints.endpoints = {e};

    PublishResponse publish;
    publish.responseHeader = responseHeader();
    publish.subscriptionId = 3;
    publish.availableSequenceNumbers = {5};
    publish.notificationMessage.sequenceNumber = 5;
    publish.notificationMessage.publishTime = kWhen;
    DataChangeNotification change;
    change.monitoredItems = {{9, DataValue::fromScalar(uint16_t{17})}};
    publish.notificationMessage.notificationData = {ExtensionObject::fromDecoded(change)};
    publish.results = {status::Good};

    ServiceFault fault;
    fault.responseHeader = responseHeader(status::BadServiceUnsupported);

    const std::pair<const char*, Variant> cases[] = {
        {"read_request", Variant::fromScalar(read)},
        {"read_response", Variant::fromScalar(readResponse)},
        {"write_request", Variant::fromScalar(write)},
        {"activate_session_request", Variant::fromScalar(activate)},
        {"get_endpoints_response", Variant::fromScalar(endpoints)},
        {"publish_response", Variant::fromScalar(publish)},
        {"service_fault", Variant::fromScalar(fault)},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(golden().count(name), 1U);
        const Bytes& expected = golden().at(name);
        // The golden bytes are decoded first, so the type comes from the encoding id they carry,
        // and it must be the very descriptor the Variant names.
        DecodedMessage decoded = decodeMessage(expected.data(), expected.size());
        ASSERT_EQ(decoded.status, status::Good) << decoded.status.name();
        ASSERT_EQ(decoded.type, message.getType());
        EXPECT_TRUE(decoded.type->ops->equal(decoded.value.data(), message.data()));
        // Null and empty strings and arrays are told apart by node-opcua, not by us: the bytes
        // may differ in those length fields only, never in size.
        Bytes ours;
        encodeMessage(message.data(), *message.getType(), ours);
        EXPECT_EQ(ours.size(), expected.size());
        // Our own bytes must decode to an equal message as well, so a difference in length fields
        // cannot change the content.
        DecodedMessage again = decodeMessage(ours.data(), ours.size());
        ASSERT_EQ(again.status, status::Good);
        EXPECT_TRUE(again.type->ops->equal(again.value.data(), message.data()));
    }
}

// For each generated type, a sample must round-trip and every strict prefix of its encoding must
// fail. One extra trailing byte must fail too, so decodeBinary requires the input to be used up
// exactly.
TEST(Codec, EveryGeneratedTypeRoundTripsAndTruncationFailsCleanly) {
    for (const TypeDescriptor* type : generatedDataTypes()) {
        SCOPED_TRACE(type->name);
        detail::Box sample(type, false, type->ops->create());
        testing::fillSample(sample.data(), *type, 3);
        Bytes bytes;
        Encoder(bytes).encode(sample.data(), *type);

        detail::Box decoded(type, false, type->ops->create());
        ASSERT_EQ(decodeBinary(bytes.data(), bytes.size(), decoded.data(), *type), status::Good);
        EXPECT_TRUE(type->ops->equal(decoded.data(), sample.data()));
        // Lookups are checked for structures only: both the encoding id and the type id must lead
        // back to the same descriptor pointer.
        if (type->kind == TypeKind::Structure) {
            EXPECT_EQ(findDataTypeByEncodingId(type->binaryEncodingId), type);
            EXPECT_EQ(findDataType(type->typeId), type);
        }

        // n starts at 0, so the empty input is tried as well. Each prefix gets a fresh value, and
        // the first wrong status stops the test.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            detail::Box partial(type, false, type->ops->create());
            const StatusCode result = decodeBinary(bytes.data(), n, partial.data(), *type);
            ASSERT_EQ(result, status::BadDecodingError) << "prefix of " << n << " bytes";
        }
        Bytes longer = bytes;
        longer.push_back(0);
        detail::Box trailing(type, false, type->ops->create());
        EXPECT_EQ(decodeBinary(longer.data(), longer.size(), trailing.data(), *type), status::BadDecodingError);
    }
}

TEST(Codec, HostileLengthsAndNestingAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        const TypeDescriptor& type;
        StatusCode expected;
    };
    Bytes deepVariants;
    // The trailing 0 closes the chain with an empty Variant, so only the depth of 150, not a short
    // input, can make the decode fail.
    for (int i = 0; i < 150; ++i) deepVariants.insert(deepVariants.end(), {0x98, 1, 0, 0, 0});  // Variant[1]
    deepVariants.push_back(0);
    // Each 0x40 mask byte nests one more DiagnosticInfo, and the chain is closed by a final empty
    // mask.
    Bytes deepDiagnostics(150, 0x40);
    deepDiagnostics.push_back(0);
    // The two string cases show the order of checks. A length of 16 with one byte present is a
    // decoding error. A length of 0x7FFFFFFF is refused as a limits error even though the input is
    // also too short.
    const Case cases[] = {
        {"array longer than the input",
         {0xFF, 0xFF, 0xFF, 0x7F, 1, 2},
         typeOf<ReadRequest>(),
         status::BadDecodingError},
        {"string longer than the input", {0x10, 0, 0, 0, 'a'}, typeOf<std::string>(), status::BadDecodingError},
        {"string over the limit", {0xFF, 0xFF, 0xFF, 0x7F}, typeOf<std::string>(), status::BadEncodingLimitsExceeded},
        {"unknown node id encoding", {0x06, 0}, typeOf<NodeId>(), status::BadDecodingError},
        {"variant type id 26", {26}, typeOf<Variant>(), status::BadDecodingError},
        {"scalar variant with dimensions", {0x46, 1, 0, 0, 0}, typeOf<Variant>(), status::BadDecodingError},
        {"extension object body kind 3", {0, 0, 3}, typeOf<ExtensionObject>(), status::BadDecodingError},
        {"variants nested 150 deep", deepVariants, typeOf<Variant>(), status::BadEncodingLimitsExceeded},
        {"diagnostics nested 150 deep", deepDiagnostics, typeOf<DiagnosticInfo>(), status::BadEncodingLimitsExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        detail::Box value(&c.type, false, c.type.ops->create());
        // Each case decodes into a fresh default value, and only the returned status is checked.
        EXPECT_EQ(decodeBinary(c.bytes.data(), c.bytes.size(), value.data(), c.type), c.expected);
    }

    // A known structure inside an extension object cannot read past its declared body length.
    Bytes bytes;
    Encoder enc(bytes);
    // Range's encoding id in namespace 0, then body kind 1 with a declared length of 8.
    enc.encode(NodeId(0, typeOf<Range>().binaryEncodingId));
    enc.writeByte(1);
    enc.writeInt32(8);  // Range needs 16 bytes
    // All sixteen bytes are present, so the failure can come only from the declared length, not
    // from running out of input.
    for (int i = 0; i < 16; ++i) enc.writeByte(0);
    ExtensionObject eo;
    EXPECT_EQ(decodeBinary(bytes, eo), status::BadDecodingError);

    Variant deep = Variant::fromScalar(1);
    // 120 levels of array-of-Variant around an Int32. Encoding refuses this by throwing BadStatus
    // rather than by returning a status, hence the try block.
    for (int i = 0; i < 120; ++i) deep = Variant::fromArray(std::vector<Variant>{deep});
    try {
        (void)encodeBinary(deep);
        FAIL() << "no exception";
    } catch (const BadStatus& e) {
        EXPECT_EQ(e.code(), status::BadEncodingLimitsExceeded);
    }
}

TEST(Codec, UnknownStructuresKeepTheirBytes) {
    // After the NodeId come body kind 1, an Int32 length of 3 and the three body bytes.
    const Bytes bytes = {0x01, 0x02, 0x39, 0x30, 0x01, 3, 0, 0, 0, 'a', 'b', 'c'};  // ns=2;i=12345
    Variant v;
    // The leading byte makes the same bytes a Variant, which the next assertion shows holds an
    // ExtensionObject.
    Bytes wrapped = {0x16};
    wrapped.insert(wrapped.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(decodeBinary(wrapped, v), status::Good);
    ASSERT_TRUE(v.isType<ExtensionObject>());
    EXPECT_EQ(v.getScalar<ExtensionObject>().getEncodedTypeId(), NodeId(2, 12345));
    EXPECT_EQ(v.getScalar<ExtensionObject>().getEncodedBody().view(), "abc");
    // The body was kept as raw bytes, so re-encoding gives the wrapped input back unchanged.
    EXPECT_EQ(encodeBinary(v), wrapped);

    // Without the Variant byte, the same bytes are a message whose encoding id names no known
    // service. The status says unsupported, while encodingId and bodyOffset (4, the size of the
    // four-byte NodeId) still show what was sent and where its body starts.
    DecodedMessage unknown = decodeMessage(bytes.data(), bytes.size());
    EXPECT_EQ(unknown.status, status::BadServiceUnsupported);
    EXPECT_EQ(unknown.encodingId, NodeId(2, 12345));
    EXPECT_EQ(unknown.bodyOffset, 4U);
}

TEST(Codec, TheVectorHoldsExactlyWhatWasWrittenBetweenCalls) {
    // The encoder writes ahead into spare room; callers and other writers must never see it.
    Bytes out = {0xEE};
    Encoder e(out);
    e.encode(std::string("abc"));
    // The encoder appends after the byte already in the vector.
    EXPECT_EQ(out, (Bytes{0xEE, 3, 0, 0, 0, 'a', 'b', 'c'}));
    out.push_back(0xAA);  // written past the encoder, which goes on after it
    // These writes land after 0xAA, so the vector's real end decides where they go; 0x0102 comes
    // out low byte first as 2, 1.
    e.encode(int32_t{5});
    e.writeUInt16(0x0102);
    EXPECT_EQ(out, (Bytes{0xEE, 3, 0, 0, 0, 'a', 'b', 'c', 0xAA, 5, 0, 0, 0, 2, 1}));
    EXPECT_EQ(e.size(), out.size());

    Variant deep = Variant::fromScalar(1);
    for (int i = 0; i < 120; ++i) deep = Variant::fromArray(std::vector<Variant>{deep});
    // The failed encode throws partway through. Bytes already written stay, but no spare room may
    // be left, so size() matches the vector and the next byte lands right at its end.
    EXPECT_THROW(e.encode(deep), BadStatus);
    const std::size_t afterFailure = out.size();  // the partial write, and no spare room
    EXPECT_EQ(e.size(), afterFailure);
    e.writeByte(0x77);
    EXPECT_EQ(out.size(), afterFailure + 1);
    EXPECT_EQ(out.back(), 0x77);
}

TEST(Codec, DecodingIntoAUsedValueLeavesNothingOfItBehind) {
    // Array dimensions, a bad status and a source timestamp are all set here, and none of them is
    // in the value sent. Decoding must reset each absent field rather than keep the old one.
    DataValue used(Variant::fromArray(std::vector<uint32_t>{1, 2}));
    used.getValue().setArrayDimensions({2});
    used.setStatus(status::BadInternalError);
    used.setSourceTimestamp(DateTime(7));
    const DataValue sent(Variant::fromScalar(std::string("fresh")));
    ASSERT_EQ(decodeBinary(encodeBinary(sent), used), status::Good);
    EXPECT_EQ(used, sent);
    EXPECT_TRUE(used.getValue().getArrayDimensions().empty());
    EXPECT_FALSE(used.hasStatus());
    // DateTime() is the unset timestamp the decoded value must return to.
    EXPECT_EQ(used.getSourceTimestamp(), DateTime());
}

}  // namespace
}  // namespace opcua
