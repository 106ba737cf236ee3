// The server's node store and its local service calls: namespace 0, node creation, attribute
// reads of every node class, the write checks in their order, data-source back ends.
#include <gtest/gtest.h>

#include <stdexcept>

#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/server_impl.h"
#include "opcua/services/attribute.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/services/view.h"
#include "opcua/ua/nodeids.h"
#include "opcua_build_date.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

// Standard namespace-0 ids that the node-creation tests use as parent, reference type and default
// type definition.
const NodeId kObjects(ua::ObjectId::ObjectsFolder);
const NodeId kHasComponent(ua::ReferenceTypeId::HasComponent);
const NodeId kBaseObjectType(ua::ObjectTypeId::BaseObjectType);

// The application URI set here is the entry NamespaceArray must list after the standard namespace,
// as the first test checks.
ServerConfig testConfig() {
    ServerConfig config(0);
    config.setBindAddress("127.0.0.1");
    config.setApplicationUri("urn:merovan:OstrelOpcUAServer");
    return config;
}

// Returns the browse names of the node's children in the order browseChildren returns them; the
// tests compare that order exactly.
std::vector<std::string> childNames(Node<Server> node) {
    std::vector<std::string> names;
    for (auto& child : node.browseChildren()) names.push_back(child.readBrowseName().getName());
    return names;
}

TEST(ServerAddressSpace, NamespaceZeroHasStandardFoldersAndServerObject) {
    Server server(testConfig());
    auto objects = server.getObjectsNode();
    // Root must have exactly these three children, in this order.
    EXPECT_EQ(childNames(server.getRootNode()), (std::vector<std::string>{"Objects", "Types", "Views"}));
    EXPECT_EQ(childNames(objects), std::vector<std::string>{"Server"});
    EXPECT_EQ(services::readValue(server, NodeId(ua::VariableId::Server_NamespaceArray)).getArrayCopy<std::string>(),
              (std::vector<std::string>{"http://opcfoundation.org/UA/", "urn:merovan:OstrelOpcUAServer"}));
    // A freshly constructed server must report ServiceLevel 255 and ServerStatus State 0.
    EXPECT_EQ(services::readValue(server, NodeId(ua::VariableId::Server_ServiceLevel)).getScalarCopy<uint8_t>(), 255);
    EXPECT_EQ(services::readValue(server, NodeId(ua::VariableId::Server_ServerStatus_State)).getScalarCopy<int32_t>(),
              0);
    // Only a lower bound on MaxNodesPerRead is checked, so any configured limit above 1000 passes.
    EXPECT_GT(
        services::readValue(server, NodeId(ua::VariableId::Server_ServerCapabilities_OperationLimits_MaxNodesPerRead))
            .getScalarCopy<uint32_t>(),
        1000U);
    // Type names for a generic browser: the folder's type definition resolves to a named type.
    const auto refs =
        objects.browseReferences(BrowseDirection::Forward, NodeId(ua::ReferenceTypeId::HasTypeDefinition));
    // The Objects folder carries exactly one forward HasTypeDefinition reference.
    ASSERT_EQ(refs.size(), 1U);
    EXPECT_EQ(services::readBrowseName(server, refs[0].nodeId.getNodeId()).getName(), "FolderType");
}

// BuildDate, alone and in both structures that carry it, is the date the build wrote, as a client
// of a running server reads it: the program's, not the moment the server started.
TEST(ServerAddressSpace, BuildInfoGivesTheDateOfTheBuildNotOfTheStart) {
    // The expected text is derived from the build-time constant, not from anything the server
    // reports.
    const std::string built = DateTime::fromUnixTime(OSTREL_BUILD_DATE_UNIX_SECONDS).toString();
    // A real server and a client connecting over TCP, so each value passes through encoding as a
    // remote client would see it.
    testing::RunningServer running;
    Client client;
    client.connect("opc.tcp://127.0.0.1:" + std::to_string(running.port()));
    // Reads one variable's Value attribute, flags a bad status by its name, and returns the
    // Variant.
    auto read = [&](ua::VariableId id) {
        DataValue value = services::readAttribute(client, NodeId(id), AttributeId::Value);
        EXPECT_TRUE(value.getStatus().isGood()) << value.getStatus().name();
        return value.getValue();
    };
    // Compared as text, which a failure shows readably.
    EXPECT_EQ(read(ua::VariableId::Server_ServerStatus_BuildInfo_BuildDate).getScalarCopy<DateTime>().toString(),
              built);
    // The same date must appear inside BuildInfo and inside ServerStatusDataType.
    EXPECT_EQ(read(ua::VariableId::Server_ServerStatus_BuildInfo).getScalarCopy<BuildInfo>().buildDate.toString(),
              built);
    const auto status = read(ua::VariableId::Server_ServerStatus).getScalarCopy<ServerStatusDataType>();
    EXPECT_EQ(status.buildInfo.buildDate.toString(), built);
    // StartTime read on its own must equal the start time inside the status structure.
    EXPECT_EQ(read(ua::VariableId::Server_ServerStatus_StartTime).getScalarCopy<DateTime>(), status.startTime);
    // The build date cannot be later than the server's start.
    EXPECT_LE(status.buildInfo.buildDate, status.startTime);
}

TEST(ServerAddressSpace, HierarchicalReferencesIncludeTheirSubtypes) {
    Server server(testConfig());
    AddressSpace& space = server.impl().space;
    // Each listed reference type, given by raw number, must be a subtype of
    // HierarchicalReferences.
    for (uint32_t sub : {35U, 47U, 46U, 45U, 44U, 34U})
        EXPECT_TRUE(space.isSubtypeOf(NodeId(0, sub), NodeId(ua::ReferenceTypeId::HierarchicalReferences))) << sub;
    EXPECT_FALSE(space.isSubtypeOf(NodeId(ua::ReferenceTypeId::HasTypeDefinition),
                                   NodeId(ua::ReferenceTypeId::HierarchicalReferences)));  // HasTypeDefinition
    BrowseDescription bd;
    bd.nodeId = NodeId(ua::ObjectId::Server);
    bd.browseDirection = BrowseDirection::Forward;
    bd.referenceTypeId = NodeId(ua::ReferenceTypeId::HierarchicalReferences);
    // With includeSubtypes false, only references typed exactly HierarchicalReferences match, and
    // the Server object has none. Turning subtypes on must then find more than five.
    bd.includeSubtypes = false;
    bd.resultMask = 0x3F;
    EXPECT_TRUE(services::browseAll(server, bd).empty());
    bd.includeSubtypes = true;
    EXPECT_GT(services::browseAll(server, bd).size(), 5U);
}

// One node class under test: a sample node and the attributes it must answer. Every other
// attribute id must read as bad.
struct AttributeCase {
    const char* name;
    NodeId node;
    std::vector<AttributeId> present;
};

TEST(ServerAddressSpace, EveryNodeClassAnswersItsAttributesAndRefusesOthers) {
    Server server(testConfig());
    using A = AttributeId;
    // These are the attributes every node class has; with() appends them to each class-specific
    // list.
    const std::vector<A> common{A::NodeId,      A::NodeClass, A::BrowseName,   A::DisplayName,
                                A::Description, A::WriteMask, A::UserWriteMask};
    // extra is taken by value, so each case builds its own list.
    auto with = [&](std::vector<A> extra) {
        extra.insert(extra.end(), common.begin(), common.end());
        return extra;
    };
    const AttributeCase cases[] = {
        {"Object", NodeId(ua::ObjectId::ObjectsFolder), with({A::EventNotifier})},
        {"Variable", NodeId(ua::VariableId::Server_ServiceLevel),
         with({A::Value, A::DataType, A::ValueRank, A::ArrayDimensions, A::AccessLevel, A::UserAccessLevel,
               A::MinimumSamplingInterval, A::Historizing, A::AccessLevelEx})},
        {"ObjectType", NodeId(ua::ObjectTypeId::FolderType), with({A::IsAbstract})},
        {"VariableType", NodeId(ua::VariableTypeId::BaseDataVariableType),
         with({A::IsAbstract, A::Value, A::DataType, A::ValueRank, A::ArrayDimensions})},
        {"ReferenceType", NodeId(ua::ReferenceTypeId::HasComponent),
         with({A::IsAbstract, A::Symmetric, A::InverseName})},
        {"DataType", NodeId(ua::DataTypeId::Float), with({A::IsAbstract})},
    };
    for (const auto& c : cases) {
        // Attribute ids 1 to 27 are tried on every sample node. Present attributes must read
        // without a bad status, and all others must fail.
        for (uint32_t attr = 1; attr <= 27; ++attr) {
            const bool present = std::find(c.present.begin(), c.present.end(), static_cast<A>(attr)) != c.present.end();
            const DataValue dv = services::readAttribute(server, c.node, static_cast<A>(attr));
            EXPECT_EQ(dv.getStatus().isBad(), !present) << c.name << " attribute " << attr;
            // Value is exempt from the hasValue check; every other present attribute must carry a
            // value.
            if (present && static_cast<A>(attr) != A::Value) {
                EXPECT_TRUE(dv.hasValue()) << c.name << " " << attr;
            }
        }
    }
    // An unknown node fails with BadNodeIdUnknown, whatever attribute is asked for.
    EXPECT_EQ(services::readAttribute(server, NodeId(1, "none"), A::NodeId).getStatus(), status::BadNodeIdUnknown);
    EXPECT_EQ(services::readDisplayName(server, NodeId(ua::ReferenceTypeId::HasComponent)).getText(), "HasComponent");
    EXPECT_EQ(services::readAttribute(server, NodeId(ua::ReferenceTypeId::HasComponent), A::InverseName)
                  .getValue()
                  .getScalarCopy<LocalizedText>()
                  .getText(),
              "ComponentOf");
}

TEST(ServerAddressSpace, AddNodeChecksAndLinksTheNode) {
    Server server(testConfig());
    const NodeId id(1, "Merovan.Line1");
    // No type or reference is passed here, and the browses below show the defaults: a
    // BaseObjectType definition and a HasComponent link from Objects.
    const NodeId added = services::addObject(server, kObjects, id, "Merovan.Line1",
                                             ObjectAttributes().setDisplayName({"ru-RU", "Line1"}));
    EXPECT_EQ(added, id);
    Node<Server> node(server, id);
    EXPECT_EQ(node.readBrowseName(), QualifiedName(1, "Merovan.Line1"));
    EXPECT_EQ(node.readDisplayName(), LocalizedText("ru-RU", "Line1"));
    EXPECT_EQ(node.browseParent().id(), kObjects);
    const auto typeRefs =
        node.browseReferences(BrowseDirection::Forward, NodeId(ua::ReferenceTypeId::HasTypeDefinition));
    ASSERT_EQ(typeRefs.size(), 1U);
    EXPECT_EQ(typeRefs[0].nodeId.getNodeId(), kBaseObjectType);
    // Inverse HasComponent without subtypes finds exactly one link, so the node has exactly one
    // parent.
    const auto parentRefs = node.browseReferences(BrowseDirection::Inverse, kHasComponent, false);
    ASSERT_EQ(parentRefs.size(), 1U);

    // Each row differs from a valid call in one argument and names the status addObject must throw
    // for it.
    struct Refusal {
        const char* name;
        NodeId parent, id, type, reference;
        StatusCode expected;
    };
    // The first row reuses the id added above. The others use fresh ids, so only the argument the
    // row names is wrong.
    const Refusal refusals[] = {
        {"duplicate id", kObjects, id, kBaseObjectType, kHasComponent, status::BadNodeIdExists},
        {"unknown parent", NodeId(1, "nowhere"), NodeId(1, "a"), kBaseObjectType, kHasComponent,
         status::BadParentNodeIdInvalid},
        {"reference type not a reference type", kObjects, NodeId(1, "b"), kBaseObjectType, kObjects,
         status::BadReferenceTypeIdInvalid},
        {"variable type as object type", kObjects, NodeId(1, "c"), NodeId(ua::VariableTypeId::BaseDataVariableType),
         kHasComponent, status::BadTypeDefinitionInvalid},
    };
    for (const auto& r : refusals) {
        // addObject reports a refusal by throwing BadStatus. A normal return means no check fired,
        // which ADD_FAILURE records under the row's name.
        try {
            services::addObject(server, r.parent, r.id, "x", {}, r.type, r.reference);
            ADD_FAILURE() << r.name;
        } catch (const BadStatus& e) {
            EXPECT_EQ(e.code(), r.expected) << r.name;
        }
    }
    // The add refused for its unknown parent left no node with that id behind.
    EXPECT_TRUE(Node<Server>(server, NodeId(1, "a")).exists() == false);
}

// The lookup Tag::CreateFolder relies on: children by browse name, any hierarchical reference.
TEST(ServerAddressSpace, ChildFoundByBrowseNameBelowParent) {
    Server server(testConfig());
    auto device = server.getObjectsNode().addObject(NodeId(1, "M.L.D"), "M.L.D");
    device.addObject(NodeId(1, "M.L.D.IN-01"), "M.L.D.IN-01", ObjectAttributes().setDisplayName({"ru-RU", "IN-01"}));
    device.addFolder(NodeId(1, "M.L.D.F"), "M.L.D.F");
    // Both the object and the folder are listed, in the order they were added.
    EXPECT_EQ(childNames(device), (std::vector<std::string>{"M.L.D.IN-01", "M.L.D.F"}));
    // The lookup matches the browse name, not the display name.
    EXPECT_EQ(device.browseChild({QualifiedName(1, "M.L.D.IN-01")}).id(), NodeId(1, "M.L.D.IN-01"));
    // A missing child throws BadStatus rather than returning a node.
    EXPECT_THROW(device.browseChild({QualifiedName(1, "M.L.D.IN-02")}), BadStatus);
}

// Fixture with a read-only Float variable and a writable Float variable backed by a data source.
// failure selects how that source's write behaves, and stored holds the last value it accepted.
class WriteOrder : public ::testing::Test {
protected:
    WriteOrder() : server(testConfig()) {
        auto objects = server.getObjectsNode();
        objects.addVariable(readOnly, "ro",
                            VariableAttributes()
                                .setDataType(NodeId(ua::DataTypeId::Float))
                                .setValueRank(-1)
                                .setAccessLevel(AccessLevel::CurrentRead));
        objects.addVariable(backed, "backed",
                            VariableAttributes()
                                .setDataType(NodeId(ua::DataTypeId::Float))
                                .setValueRank(-1)
                                .setAccessLevel(AccessLevel::CurrentRead | AccessLevel::CurrentWrite));
        ValueBackendDataSource source;
        // The read callback returns stored and its status, and records whether a source timestamp
        // was asked for.
        source.read = [this](const NodeId&, DataValue& dv, const NumericRange*, bool includeSource) {
            dv = stored;
            sourceAsked = includeSource;
            return stored.getStatus();
        };
        // failure 1 throws BadStatus, 2 throws another exception, 3 returns Bad, and 0 stores the
        // value and succeeds.
        source.write = [this](const NodeId&, const DataValue& dv, const NumericRange*) -> StatusCode {
            if (failure == 1) throw BadStatus(status::BadCommunicationError);
            if (failure == 2) throw std::runtime_error("controller gone");
            if (failure == 3) return status::Bad;
            stored = dv;
            return status::Good;
        };
        // From here on, reads and writes of backed go through these lambdas, which capture this,
        // so the fixture's fields are what they read and write.
        setVariableNodeValueBackend(server, backed, source);
    }

    Server server;
    // The constructor body uses readOnly and backed even though they are declared after server;
    // this works because member initializers all run before the body.
    const NodeId readOnly{1, "ro"};
    const NodeId backed{1, "backed"};
    DataValue stored;
    bool sourceAsked = false;
    int failure = 0;
};

TEST_F(WriteOrder, ChecksInOrderThenTheDataSource) {
    struct Case {
        const char* name;
        NodeId node;
        AttributeId attribute;
        Variant value;
        int failure;
        StatusCode expected;
    };
    // Rows follow the checks in order: node, then attribute, then access level, then type and
    // shape, then the source. The read-only row also has the wrong type and must still fail as not
    // writable, so access is checked before type.
    const Case cases[] = {
        {"unknown node", NodeId(1, "nothing"), AttributeId::Value, Variant::fromScalar(1.0F), 0,
         status::BadNodeIdUnknown},
        {"other attribute", backed, AttributeId::DisplayName, Variant::fromScalar(LocalizedText("", "x")), 0,
         status::BadNotWritable},
        {"read only, wrong type too", readOnly, AttributeId::Value, Variant::fromScalar(int32_t{1}), 0,
         status::BadNotWritable},
        {"wrong type", backed, AttributeId::Value, Variant::fromScalar(int32_t{1}), 0, status::BadTypeMismatch},
        {"array for scalar", backed, AttributeId::Value, Variant::fromArray(std::vector<float>{1.F}), 0,
         status::BadTypeMismatch},
        {"empty value", backed, AttributeId::Value, Variant(), 0, status::BadTypeMismatch},
        {"source throws BadStatus", backed, AttributeId::Value, Variant::fromScalar(1.0F), 1,
         status::BadCommunicationError},
        {"source throws other", backed, AttributeId::Value, Variant::fromScalar(1.0F), 2, status::BadInternalError},
        {"source refuses", backed, AttributeId::Value, Variant::fromScalar(1.0F), 3, status::Bad},
        {"accepted", backed, AttributeId::Value, Variant::fromScalar(2.5F), 0, status::Good},
    };
    // failure is set before each write, so the source lambda sees this row's mode.
    for (const auto& c : cases) {
        failure = c.failure;
        WriteRequest request;
        WriteValue wv;
        wv.nodeId = c.node;
        wv.attributeId = static_cast<uint32_t>(c.attribute);
        wv.value = DataValue(c.value);
        request.nodesToWrite.push_back(wv);
        const WriteResponse response = services::write(server, request);
        ASSERT_EQ(response.results.size(), 1U);
        EXPECT_EQ(response.results[0], c.expected) << c.name;
    }
    // Only the accepted 2.5 reached stored: the throwing and refusing rows did not store, and the
    // earlier rows never reached the source.
    EXPECT_EQ(stored.getValue().getScalarCopy<float>(), 2.5F);
}

TEST_F(WriteOrder, ReadPassesValueStatusAndTimestampChoice) {
    // stored carries a bad status, which a read must pass on with the value rather than fail.
    stored = DataValue::fromScalar(7.0F);
    stored.setStatus(status::BadSensorFailure);
    struct Case {
        TimestampsToReturn ttr;
        bool source, server;
    };
    // Each TimestampsToReturn value says whether the source timestamp is requested and returned,
    // and whether a server timestamp is added.
    for (const Case c : {Case{TimestampsToReturn::Source, true, false}, Case{TimestampsToReturn::Server, false, true},
                         Case{TimestampsToReturn::Both, true, true}, Case{TimestampsToReturn::Neither, false, false}}) {
        stored.setSourceTimestamp(DateTime(1000));
        const DataValue dv = services::readAttribute(server, backed, AttributeId::Value, c.ttr);
        // sourceAsked holds includeSource from the latest read, so Server and Neither must not ask
        // the source for its timestamp.
        EXPECT_EQ(sourceAsked, c.source);
        EXPECT_EQ(dv.getStatus(), status::BadSensorFailure);
        EXPECT_EQ(dv.getValue().getScalarCopy<float>(), 7.0F);
        EXPECT_EQ(dv.hasSourceTimestamp(), c.source);
        EXPECT_EQ(dv.hasServerTimestamp(), c.server);
    }
}

TEST(ServerAddressSpace, ABatchReadOfSourcedValuesAnswersAsEachNodeDoes) {
    // A batch Read calls a readable variable's source from what the lookup found beside the
    // node; read one by one, the value goes through the node. Both give the same answers,
    // whatever the source does, the range and the timestamps asked for, and after the source
    // has changed.
    Server server(testConfig());
    auto objects = server.getObjectsNode();
    // Adds a variable that holds a stored string and a data source whose read wraps the given
    // function and sets a source timestamp only when asked. With withRead false, read is left
    // empty.
    const auto add = [&](const std::string& name, AccessLevel access, std::function<StatusCode(DataValue&)> read,
                         bool withRead = true) {
        const NodeId id(1, "sourced." + name);
        objects.addVariable(id, name,
                            VariableAttributes()
                                .setDataType(NodeId(ua::DataTypeId::BaseDataType))
                                .setAccessLevel(access)
                                .setValue(Variant::fromScalar(std::string("stored"))));
        ValueBackendDataSource source;
        if (withRead)
            source.read = [read](const NodeId&, DataValue& dv, const NumericRange*, bool includeSource) {
                const StatusCode sc = read(dv);
                if (includeSource) dv.setSourceTimestamp(DateTime(1000));
                return sc;
            };
        // The write always succeeds, so these variables differ only in how they read.
        source.write = [](const NodeId&, const DataValue&, const NumericRange*) { return StatusCode(); };
        setVariableNodeValueBackend(server, id, source);
        return id;
    };
    const AccessLevel readable = AccessLevel::CurrentRead;
    const NodeId good = add("good", readable, [](DataValue& dv) {
        dv.setValue(Variant::fromScalar(int32_t{7}));
        return StatusCode();
    });
    const NodeId array = add("array", readable, [](DataValue& dv) {
        dv.setValue(Variant::fromArray(std::vector<int32_t>{1, 2, 3, 4}));
        return StatusCode();
    });
    const NodeId badCode = add("badCode", readable, [](DataValue&) { return StatusCode(status::BadSensorFailure); });
    const NodeId badValue = add("badValue", readable, [](DataValue& dv) {
        dv.setValue(Variant::fromScalar(1.5));
        dv.setStatus(status::UncertainLastUsableValue);
        return StatusCode(status::UncertainLastUsableValue);
    });
    const NodeId throwsBad =
        add("throwsBad", readable, [](DataValue&) -> StatusCode { throw BadStatus(status::BadCommunicationError); });
    const NodeId throwsOther =
        add("throwsOther", readable, [](DataValue&) -> StatusCode { throw std::runtime_error("controller gone"); });
    // The source can answer, but the access level lacks CurrentRead, so the read must be refused
    // first.
    const NodeId unreadable = add("unreadable", AccessLevel::CurrentWrite, [](DataValue& dv) {
        dv.setValue(Variant::fromScalar(int32_t{8}));
        return StatusCode();
    });
    // Has no read callback; the expectations below show that reading it returns Good and the
    // stored string.
    const NodeId writeOnly = add("writeOnly", readable, nullptr, false);

    const uint32_t kValue = static_cast<uint32_t>(AttributeId::Value);
    // Builds a ReadValueId; an empty range and a default encoding mean none was asked for.
    const auto item = [&](const NodeId& id, std::string range = "",
                          uint32_t attribute = static_cast<uint32_t>(AttributeId::Value), QualifiedName encoding = {}) {
        return ReadValueId{id, attribute, std::move(range), encoding};
    };
    // Order matters: expected below lines up with these indices, and results 6 and 14 have their
    // values checked. Range 9 lies past the four elements, giving no data.
    const std::vector<ReadValueId> items = {
        item(good),
        item(good, "0"),  // BadIndexRangeNoData: a scalar
        item(good, "", kValue, QualifiedName(0, "Default Binary")),
        item(good, "", kValue, QualifiedName(0, "Default XML")),
        item(good, "", static_cast<uint32_t>(AttributeId::DataType)),
        item(array),
        item(array, "1:2"),
        item(array, "9"),
        item(array, "2:1"),  // BadIndexRangeInvalid
        item(badCode),
        item(badValue),
        item(throwsBad),
        item(throwsOther),
        item(unreadable),
        item(writeOnly),
    };
    // For each timestamp choice, sends the whole batch once and compares every plain item with a
    // single readAttribute of the same node.
    const auto expectBothAlike = [&](const char* stage) {
        for (const auto ttr : {TimestampsToReturn::Source, TimestampsToReturn::Server, TimestampsToReturn::Both,
                               TimestampsToReturn::Neither}) {
            ReadRequest request;
            request.timestampsToReturn = ttr;
            request.nodesToRead = items;
            const ReadResponse batch = services::read(server, request);
            ASSERT_EQ(batch.results.size(), items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                // readAttribute takes no range nor encoding: those are checked against the
                // expected codes below.
                if (!items[i].indexRange.empty() || !items[i].dataEncoding.getName().empty()) continue;
                const DataValue& got = batch.results[i];
                const DataValue one = services::readAttribute(server, items[i].nodeId,
                                                              static_cast<AttributeId>(items[i].attributeId), ttr);
                const std::string what = std::string(stage) + ", " + items[i].nodeId.toString() + ", timestamps " +
                                         std::to_string(static_cast<int>(ttr));
                EXPECT_EQ(got.getStatus(), one.getStatus()) << what;
                EXPECT_EQ(got.getValue(), one.getValue()) << what;
                EXPECT_EQ(got.hasSourceTimestamp(), one.hasSourceTimestamp()) << what;
                if (got.hasSourceTimestamp()) {
                    EXPECT_EQ(got.getSourceTimestamp(), one.getSourceTimestamp()) << what;
                }
                EXPECT_EQ(got.hasServerTimestamp(), one.hasServerTimestamp()) << what;
            }
        }
    };
    expectBothAlike("first sources");
    ReadRequest request;
    request.nodesToRead = items;
    const ReadResponse first = services::read(server, request);
    // Binary encoding is accepted and XML is refused. A source that throws BadStatus yields that
    // code, and any other exception yields BadInternalError.
    const std::vector<StatusCode> expected = {status::Good,
                                              status::BadIndexRangeNoData,
                                              status::Good,
                                              status::BadDataEncodingUnsupported,
                                              status::Good,
                                              status::Good,
                                              status::Good,
                                              status::BadIndexRangeNoData,
                                              status::BadIndexRangeInvalid,
                                              status::BadSensorFailure,
                                              status::UncertainLastUsableValue,
                                              status::BadCommunicationError,
                                              status::BadInternalError,
                                              status::BadNotReadable,
                                              status::Good};
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(first.results[i].getStatus(), expected[i]) << items[i].nodeId.toString() << " " << i;
    // Range 1:2 includes both ends, taking elements 1 and 2 of {1, 2, 3, 4}.
    EXPECT_EQ(first.results[6].getValue().getArrayCopy<int32_t>(), (std::vector<int32_t>{2, 3}));
    // writeOnly has no read callback, so it answers with its stored string.
    EXPECT_EQ(first.results[14].getValue().getScalarCopy<std::string>(), "stored");

    // The source changed, then taken away: the stored value again.
    ValueBackendDataSource other;
    // The replacement source answers with the node's id as text, which shows which source produced
    // a result.
    other.read = [](const NodeId& id, DataValue& dv, const NumericRange*, bool) {
        dv.setValue(Variant::fromScalar(id.toString()));
        return StatusCode();
    };
    // Replaces good's source; both the batch and the single read must use the new one.
    setVariableNodeValueBackend(server, good, other);
    expectBothAlike("source changed");
    EXPECT_EQ(services::read(server, request).results[0].getValue().getScalarCopy<std::string>(), good.toString());
    // Clears good's data source directly in the address space, after which reads return the stored
    // value again.
    server.withAddressSpace([&](AddressSpace& space) { space.setDataSource(*space.find(good), nullptr); });
    expectBothAlike("source gone");
    EXPECT_EQ(services::read(server, request).results[0].getValue().getScalarCopy<std::string>(), "stored");
}

}  // namespace
}  // namespace opcua
