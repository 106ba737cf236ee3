// Index ranges and data change filters end to end: our client against our server on 127.0.0.1,
// through Read, Write and monitored items.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "eventually.h"
#include "opcua/address_space.h"
#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/server.h"
#include "opcua/structures.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

using namespace std::chrono_literals;

// Test variables in namespace 1 with string identifiers; the fixture gives each one its identifier
// as its browse name.
const NodeId kByte(1, "byte");
const NodeId kText(1, "text");
const NodeId kBytes(1, "bytes");
const NodeId kInts(1, "ints");
const NodeId kLevel(1, "level");
const NodeId kFlag(1, "flag");
const NodeId kReadOnly(1, "readonly");
// Two standard Server variables of namespace 0, both arrays of strings, so ranges can also be read
// on values the server itself fills in.
const NodeId kNamespaces(ua::VariableId::Server_NamespaceArray);
const NodeId kProfiles(ua::VariableId::Server_ServerCapabilities_ServerProfileArray);

// Wraps a DataChangeFilter for the filter field of monitoring parameters. Deadband types follow
// the standard numbering: 0 none, 1 absolute, 2 percent. With the defaults only the trigger
// matters.
ExtensionObject deadband(DataChangeTrigger trigger, uint32_t type = 0, double value = 0) {
    DataChangeFilter f;
    f.trigger = trigger;
    f.deadbandType = type;
    f.deadbandValue = value;
    return ExtensionObject::fromDecoded(f);
}

// A Double whose status and source timestamp are set independently, so one write can change the
// value, the status or only the timestamp. sourceTime is a raw DateTime count, and the tests pass
// small distinct integers.
DataValue sample(double v, StatusCode status, int64_t sourceTime) {
    DataValue dv = DataValue::fromScalar(v);
    dv.setStatus(status);
    dv.setSourceTimestamp(DateTime(sourceTime));
    return dv;
}

class RangeAndFilter : public ::testing::Test {
protected:
    // All variables are added before the server thread starts, so the address space is still only
    // touched from this thread.
    RangeAndFilter() : server_(config()) {
        auto objects = server_.getObjectsNode();
        // Adds a variable under Objects. Rank -1 makes a scalar and rank 1 a one-dimensional
        // array. Unless `access` is given, the variable is readable and writable.
        const auto variable = [&](const NodeId& id, ua::DataTypeId type, int32_t rank, Variant value,
                                  AccessLevel access = AccessLevel::CurrentRead | AccessLevel::CurrentWrite) {
            objects.addVariable(id, id.getIdentifierAs<std::string>(),
                                VariableAttributes()
                                    .setDataType(NodeId(type))
                                    .setValueRank(rank)
                                    .setAccessLevel(access)
                                    .setValue(std::move(value)));
        };
        // The range tests depend on these exact values: "boiler" gives "oil" for 1:3, the two
        // bytes give 0x02 for index 1, and 10..13 give 11,12 for 1:2.
        variable(kByte, ua::DataTypeId::Byte, -1, Variant::fromScalar(uint8_t{7}));
        variable(kText, ua::DataTypeId::String, -1, Variant::fromScalar(std::string("boiler")));
        variable(kBytes, ua::DataTypeId::ByteString, -1, Variant::fromScalar(ByteString(std::string_view("\x01\x02"))));
        variable(kInts, ua::DataTypeId::Int32, 1, Variant::fromArray(std::vector<int32_t>{10, 11, 12, 13}));
        variable(kLevel, ua::DataTypeId::Double, -1, Variant::fromScalar(10.0));
        variable(kFlag, ua::DataTypeId::Boolean, -1, Variant::fromScalar(false));
        // Read-only, so a write to it fails on writability before its range is looked at.
        variable(kReadOnly, ua::DataTypeId::Int32, 1, Variant::fromArray(std::vector<int32_t>{1}),
                 AccessLevel::CurrentRead);
        // Waits up to ten seconds for the server loop to start before connecting; a start that
        // takes longer fails the test without aborting the constructor.
        thread_ = std::thread([this] { server_.run(); });
        EXPECT_TRUE(eventually([this] { return server_.isRunning(); }, 10s));
        // getPort() gives the port actually bound, since config() asked for port 0.
        client_.connect("opc.tcp://127.0.0.1:" + std::to_string(server_.getPort()));
    }
    // Disconnect comes first, then stop and join. Members are then destroyed in reverse order
    // (client_, thread_, server_, notifications_ last), so the vectors the callbacks write into
    // outlive the client.
    ~RangeAndFilter() override {
        client_.disconnect();
        server_.stop();
        thread_.join();
    }

    static ServerConfig config() {
        ServerConfig c(0);
        c.setBindAddress("127.0.0.1");
        return c;
    }

    // One attribute of one node with a range. A failed service call is recorded as a test failure,
    // and a response without exactly one result yields a default DataValue, which fails the
    // caller's comparisons.
    DataValue read(const NodeId& node, const std::string& range, AttributeId attribute = AttributeId::Value) {
        ReadRequest request;
        request.nodesToRead.push_back({node, static_cast<uint32_t>(attribute), range, {}});
        const ReadResponse response = services::read(client_, request);
        EXPECT_TRUE(response.responseHeader.serviceResult.isGood());
        return response.results.size() == 1 ? response.results[0] : DataValue();
    }

    // Returns the service result when the whole call failed. Otherwise it returns the single
    // per-node result, or BadUnexpectedError when the result count is not one.
    StatusCode write(const NodeId& node, const std::string& range, const DataValue& value) {
        WriteRequest request;
        WriteValue wv;
        wv.nodeId = node;
        wv.attributeId = static_cast<uint32_t>(AttributeId::Value);
        wv.indexRange = range;
        wv.value = value;
        request.nodesToWrite.push_back(wv);
        const WriteResponse response = services::write(client_, request);
        if (response.responseHeader.serviceResult.isBad()) return response.responseHeader.serviceResult;
        return response.results.size() == 1 ? response.results[0] : StatusCode(status::BadUnexpectedError);
    }

    // Every subscription here has the same fixed parameters. Only the id the server assigned is
    // returned, for monitor() and modify().
    uint32_t subscribe() {
        SubscriptionParameters parameters{20.0, 10000, 100, 0, 0};
        return client_.createSubscription(parameters).subscriptionId();
    }

    // Where an item's notifications go: kept as long as the client, which may call back until it
    // has disconnected.
    std::vector<DataValue>& notifications() { return notifications_.emplace_back(); }

    // An item whose notifications go to `seen`; its status as the server answered.
    StatusCode monitor(uint32_t subscription, const NodeId& node, const std::string& range, ExtensionObject filter,
                       std::vector<DataValue>& seen, uint32_t* id = nullptr) {
        // Sampling every 10 ms with a queue of 10 that discards the oldest: each written step is
        // sampled quickly, and a few changes between publishes fit in the queue.
        MonitoredItemCreateRequest item;
        item.itemToMonitor.nodeId = node;
        item.itemToMonitor.attributeId = static_cast<uint32_t>(AttributeId::Value);
        item.itemToMonitor.indexRange = range;
        item.monitoringMode = MonitoringMode::Reporting;
        item.requestedParameters.samplingInterval = 10.0;
        item.requestedParameters.queueSize = 10;
        item.requestedParameters.discardOldest = true;
        item.requestedParameters.filter = std::move(filter);
        // The callback holds `seen` by reference and may run during any later runIterate().
        const MonitoredItemCreateResult result = services::createMonitoredItemDataChange(
            client_, subscription, TimestampsToReturn::Both, item,
            [&seen](uint32_t, uint32_t, const DataValue& v) { seen.push_back(v); });
        // The id is stored even when the server refused the item.
        if (id) *id = result.monitoredItemId;
        return result.statusCode;
    }

    // Same sampling interval, queue and discard policy as monitor(), so the filter is the only
    // parameter that changes.
    StatusCode modify(uint32_t subscription, uint32_t id, ExtensionObject filter) {
        ModifyMonitoredItemsRequest request;
        request.subscriptionId = subscription;
        request.timestampsToReturn = TimestampsToReturn::Both;
        MonitoredItemModifyRequest change;
        change.monitoredItemId = id;
        change.requestedParameters.samplingInterval = 10.0;
        change.requestedParameters.queueSize = 10;
        change.requestedParameters.discardOldest = true;
        change.requestedParameters.filter = std::move(filter);
        request.itemsToModify.push_back(change);
        const ModifyMonitoredItemsResponse response = services::modifyMonitoredItems(client_, request);
        // Same result handling as write(): a bad service result first, then the single per-item
        // status.
        if (response.responseHeader.serviceResult.isBad()) return response.responseHeader.serviceResult;
        return response.results.size() == 1 ? response.results[0].statusCode : StatusCode(status::BadUnexpectedError);
    }

    // Processes the client's traffic (the notifications) until `condition` holds.
    bool until(const std::function<bool()>& condition) {
        // Between checks of `condition`, eventually runs the step, which lets the client process
        // up to 5 ms of traffic. Notifications only reach the vectors through these calls.
        return eventually(condition, 10s, [this] { client_.runIterate(5ms); });
    }

    // A deque because emplace_back on a deque keeps references to the elements already in it
    // valid. The vectors handed out by notifications() therefore stay where their callbacks point.
    std::deque<std::vector<DataValue>> notifications_;
    Server server_;
    std::thread thread_;
    Client client_;
};

// An index padded with zeros to 16 KB, and 17 dimensions: ranges no value can need.
const std::string kOverlongRange = std::string(16 * 1024, '0') + "1";
// Seventeen comma-separated indexes.
const std::string kTooManyDimensions = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";

TEST_F(RangeAndFilter, ReadGivesThePartTheRangeSelects) {
    const Variant noValue;
    // A failing case expects an empty Variant. "3:10" on four elements is cut to index 3, giving
    // {13}, and "1:3" takes bytes 1 through 3 inclusive. Equal bounds count as invalid, so a
    // single index such as "1" is the only way to select one element.
    struct Case {
        const char* name;
        NodeId node;
        std::string range;
        StatusCode status;
        Variant value;
        AttributeId attribute = AttributeId::Value;
    } const cases[] = {
        {"whole scalar", kByte, "", status::Good, Variant::fromScalar(uint8_t{7})},
        {"index into a numeric scalar", kByte, "1", status::BadIndexRangeNoData, noValue},
        {"first namespace", kNamespaces, "0", status::Good,
         Variant::fromArray(std::vector<std::string>{"http://opcfoundation.org/UA/"})},
        {"namespaces past the end", kNamespaces, "5000:5001", status::BadIndexRangeNoData, noValue},
        {"the only profile", kProfiles, "0", status::Good,
         Variant::fromArray(
             std::vector<std::string>{"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice2017"})},
        {"a slice of an array", kInts, "1:2", status::Good, Variant::fromArray(std::vector<int32_t>{11, 12})},
        {"a slice cut at the end", kInts, "3:10", status::Good, Variant::fromArray(std::vector<int32_t>{13})},
        {"two dimensions of one", kInts, "0,0", status::BadIndexRangeNoData, noValue},
        {"bytes of a string", kText, "1:3", status::Good, Variant::fromScalar(std::string("oil"))},
        {"a byte of a byte string", kBytes, "1", status::Good,
         Variant::fromScalar(ByteString(std::string_view("\x02")))},
        {"equal bounds", kInts, "1:1", status::BadIndexRangeInvalid, noValue},
        {"reversed bounds", kInts, "2:1", status::BadIndexRangeInvalid, noValue},
        {"not a number", kInts, "x", status::BadIndexRangeInvalid, noValue},
        {"white space", kInts, " 1", status::BadIndexRangeInvalid, noValue},
        {"index into a scalar attribute", kInts, "0", status::BadIndexRangeNoData, noValue, AttributeId::BrowseName},
        {"longer than any value needs", kInts, kOverlongRange, status::BadIndexRangeInvalid, noValue},
        {"more dimensions than a value has", kInts, kTooManyDimensions, status::BadIndexRangeInvalid, noValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DataValue got = read(c.node, c.range, c.attribute);
        // The status name is streamed so that a failure shows which code came back.
        EXPECT_EQ(got.getStatus(), c.status) << got.getStatus().name();
        EXPECT_EQ(got.getValue(), c.value);
    }
}

// Any range on a Value write is refused. The last two cases have a valid range, yet writability
// and node existence are reported first with their own codes; "1:" fails on syntax before
// BadWriteNotSupported.
TEST_F(RangeAndFilter, WriteWithARangeIsRefusedAndChangesNothing) {
    // A one-element array, the shape that element 1 of kInts would take.
    const DataValue element(Variant::fromArray(std::vector<int32_t>{99}));
    struct Case {
        const char* name;
        NodeId node;
        const char* range;
        DataValue value;
        StatusCode expected;
    } const cases[] = {
        {"an element of an array", kInts, "1", element, status::BadWriteNotSupported},
        {"a slice of an array", kInts, "0:1", DataValue(Variant::fromArray(std::vector<int32_t>{1, 2})),
         status::BadWriteNotSupported},
        {"a scalar", kByte, "0", DataValue::fromScalar(uint8_t{1}), status::BadWriteNotSupported},
        {"bytes of a string", kText, "0:1", DataValue::fromScalar(std::string("xx")), status::BadWriteNotSupported},
        {"bad syntax", kInts, "1:", element, status::BadIndexRangeInvalid},
        {"not writable first", kReadOnly, "0", element, status::BadNotWritable},
        {"unknown node first", NodeId(1, "nothing"), "0", element, status::BadNodeIdUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write(c.node, c.range, c.value), c.expected);
    }
    // Reading back shows that none of the refused writes changed kInts or kText.
    EXPECT_EQ(read(kInts, "").getValue(), Variant::fromArray(std::vector<int32_t>{10, 11, 12, 13}));
    EXPECT_EQ(read(kText, "").getValue(), Variant::fromScalar(std::string("boiler")));
}

TEST_F(RangeAndFilter, CreatingAnItemChecksItsRangeAndFilter) {
    const uint32_t sub = subscribe();
    // Absolute deadbands are accepted on numbers, arrays and ranges of arrays, but not on a
    // Boolean. A negative deadband is invalid, and percent deadbands are unsupported. Range syntax
    // is checked at creation, but an index past the current end is not.
    struct Case {
        const char* name;
        NodeId node;
        std::string range;
        ExtensionObject filter;
        StatusCode expected;
    } const cases[] = {
        {"absolute deadband on a number", kLevel, "", deadband(DataChangeTrigger::StatusValue, 1, 0.5), status::Good},
        {"absolute deadband on an array", kInts, "", deadband(DataChangeTrigger::StatusValue, 1, 2), status::Good},
        {"absolute deadband on a range", kInts, "1:2", deadband(DataChangeTrigger::StatusValue, 1, 2), status::Good},
        {"absolute deadband on a Boolean", kFlag, "", deadband(DataChangeTrigger::StatusValue, 1, 1),
         status::BadFilterNotAllowed},
        {"negative deadband", kLevel, "", deadband(DataChangeTrigger::StatusValue, 1, -1),
         status::BadDeadbandFilterInvalid},
        {"percent deadband", kLevel, "", deadband(DataChangeTrigger::StatusValue, 2, 5),
         status::BadMonitoredItemFilterUnsupported},
        {"bad range syntax", kInts, "1:0", ExtensionObject(), status::BadIndexRangeInvalid},
        {"range longer than any value needs", kInts, kOverlongRange, ExtensionObject(), status::BadIndexRangeInvalid},
        {"more dimensions than a value has", kInts, kTooManyDimensions, ExtensionObject(),
         status::BadIndexRangeInvalid},
        // The array may grow: the item is made and reports BadIndexRangeNoData meanwhile.
        {"range past the end", kInts, "9", ExtensionObject(), status::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each item gets its own vector from notifications(), because a created item's callback
        // can run later while another case is being set up.
        EXPECT_EQ(monitor(sub, c.node, c.range, c.filter, notifications()), c.expected);
    }
}

// The server raises no events: no object advertises SubscribeToEvents, and an item on the
// EventNotifier attribute (an event item, with an EventFilter or none) is refused as one on a node
// that is no event notifier.
TEST_F(RangeAndFilter, NoNodeIsAnEventNotifierAndAnEventItemIsRefused) {
    // The Server object and the Objects folder, checked both for their EventNotifier byte and as
    // targets of event items.
    const NodeId server(ua::ObjectId::Server);
    const NodeId objects(ua::ObjectId::ObjectsFolder);
    for (const NodeId& node : {server, objects}) {
        SCOPED_TRACE(node.toString());
        // An EventNotifier of 0 has no bit set, SubscribeToEvents included.
        EXPECT_EQ(read(node, "", AttributeId::EventNotifier).getValue(), Variant::fromScalar(uint8_t{0}));
    }
    // One select clause (the Message field of BaseEventType), enough to make an EventFilter with
    // content.
    EventFilter events;
    events.selectClauses.resize(1);
    events.selectClauses[0].typeDefinitionId = NodeId(ua::ObjectTypeId::BaseEventType);
    events.selectClauses[0].browsePath = {QualifiedName(0, "Message")};
    events.selectClauses[0].attributeId = static_cast<uint32_t>(AttributeId::Value);
    const uint32_t sub = subscribe();
    struct Case {
        const char* name;
        NodeId node;
        AttributeId attribute;
        ExtensionObject filter;
        StatusCode expected;
    } const cases[] = {
        {"the Server object's events", server, AttributeId::EventNotifier, ExtensionObject::fromDecoded(events),
         status::BadAttributeIdInvalid},
        {"the Server object's events, no filter", server, AttributeId::EventNotifier, ExtensionObject(),
         status::BadAttributeIdInvalid},
        {"a folder's events", objects, AttributeId::EventNotifier, ExtensionObject::fromDecoded(events),
         status::BadAttributeIdInvalid},
        {"an event filter on a value", kLevel, AttributeId::Value, ExtensionObject::fromDecoded(events),
         status::BadMonitoredItemFilterUnsupported},
        {"the Server object's display name", server, AttributeId::DisplayName, ExtensionObject(), status::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand rather than with monitor() because the attribute varies. The last case,
        // DisplayName with no filter, shows that the subscription and the request shape are
        // otherwise accepted.
        MonitoredItemCreateRequest item;
        item.itemToMonitor.nodeId = c.node;
        item.itemToMonitor.attributeId = static_cast<uint32_t>(c.attribute);
        item.monitoringMode = MonitoringMode::Reporting;
        item.requestedParameters.queueSize = 10;
        item.requestedParameters.filter = c.filter;
        // The callback discards whatever arrives; only the create status is checked.
        const MonitoredItemCreateResult result = services::createMonitoredItemDataChange(
            client_, sub, TimestampsToReturn::Both, item, [](uint32_t, uint32_t, const DataValue&) {});
        EXPECT_EQ(result.statusCode, c.expected) << result.statusCode.name();
    }
}

// A new filter is checked as at creation; a refused one leaves the item as it was.
TEST_F(RangeAndFilter, ModifyingAnItemChecksItsNewFilter) {
    const uint32_t sub = subscribe();
    // `every` has no filter and follows each write; `modified` receives the new filters and is
    // expected to lag behind it.
    auto& every = notifications();
    auto& modified = notifications();
    uint32_t id = 0;
    ASSERT_EQ(monitor(sub, kLevel, "", ExtensionObject(), every), status::Good);
    ASSERT_EQ(monitor(sub, kLevel, "", ExtensionObject(), modified, &id), status::Good);
    // Both items' first notification carries the initial 10, so later counts start from one.
    ASSERT_TRUE(until([&] { return every.size() == 1 && modified.size() == 1; }));
    struct Case {
        const char* name;
        ExtensionObject filter;
        StatusCode expected;
    } const cases[] = {
        {"percent deadband", deadband(DataChangeTrigger::StatusValue, 2, 5), status::BadMonitoredItemFilterUnsupported},
        {"negative deadband", deadband(DataChangeTrigger::StatusValue, 1, -5), status::BadDeadbandFilterInvalid},
        {"absolute deadband", deadband(DataChangeTrigger::StatusValue, 1, 5), status::Good},
    };
    // The cases run in order, so the item ends with the absolute deadband of 5, the last case and
    // the only accepted one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(modify(sub, id, c.filter), c.expected);
    }
    // The deadband compares against the last reported value, 10: 12 differs by 2 and is held back,
    // while 16 differs by 6 and is reported.
    for (double v : {12.0, 16.0}) {  // within 5 of 10, then beyond
        ASSERT_EQ(write(kLevel, "", DataValue::fromScalar(v)), status::Good);
        // Waiting on `every` shows that each value was sampled before the next write.
        ASSERT_TRUE(until([&] { return every.back().getValue() == Variant::fromScalar(v); }));
    }
    // Size 2 could only hold {10, 16}. Had 12 passed the filter, the second entry would be 12 and
    // the check below would fail.
    ASSERT_TRUE(until([&] { return modified.size() == 2; }));
    EXPECT_EQ(modified.back().getValue(), Variant::fromScalar(16.0));
}

// Items of one node with different filters: each reports what its own filter lets through, from
// one shared sample. Every step changes the source timestamp, so the StatusValueTimestamp item
// sees each one and tells when the step has been sampled.
TEST_F(RangeAndFilter, EachItemReportsWhatItsFilterLetsThrough) {
    const uint32_t sub = subscribe();
    auto& byTimestamp = notifications();
    auto& byValue = notifications();
    auto& byDeadband = notifications();
    auto& byStatus = notifications();
    // deadband() with a trigger alone gives deadband type 0, so only the trigger decides what is
    // reported.
    ASSERT_EQ(monitor(sub, kLevel, "", deadband(DataChangeTrigger::StatusValueTimestamp), byTimestamp), status::Good);
    ASSERT_EQ(monitor(sub, kLevel, "", ExtensionObject(), byValue), status::Good);
    ASSERT_EQ(monitor(sub, kLevel, "", deadband(DataChangeTrigger::StatusValue, 1, 1.0), byDeadband), status::Good);
    ASSERT_EQ(monitor(sub, kLevel, "", deadband(DataChangeTrigger::Status), byStatus), status::Good);
    // The initial value 10 reaches every item before any step is written.
    ASSERT_TRUE(until([&] { return !byTimestamp.empty(); }));

    // Expected counts with the initial 10 included: by timestamp 6; by value 5, since step two
    // repeats value and status; by deadband 4, also missing 10.5 because |10.5-10| = 0.5 is not
    // beyond 1; by status 3 (initial, uncertain, and the return to Good at 50).
    const DataValue steps[] = {
        sample(10.5, status::Good, 2),                      // within the deadband
        sample(10.5, status::Good, 3),                      // the timestamp only
        sample(11.2, status::Good, 4),                      // beyond it, from 10
        sample(11.2, status::UncertainLastUsableValue, 5),  // the status only
        sample(50.0, status::Good, 6),
    };
    // The StatusValueTimestamp item reports every step, so its count shows when each step was
    // sampled, before the next one is written.
    for (const DataValue& step : steps) {
        // Counted before the write: its notification may come before the write's answer.
        const std::size_t before = byTimestamp.size();
        ASSERT_EQ(write(kLevel, "", step), status::Good);
        ASSERT_TRUE(until([&] { return byTimestamp.size() == before + 1; })) << step.getSourceTimestamp().get();
    }
    // The other three items may still be in flight once the sixth timestamp notification is in.
    ASSERT_TRUE(until([&] { return byValue.size() == 5 && byDeadband.size() == 4 && byStatus.size() == 3; }));

    // Reduces each notification to its Double value and status, ignoring timestamps.
    const auto values = [](const std::vector<DataValue>& seen) {
        std::vector<std::pair<double, StatusCode>> out;
        for (const auto& dv : seen) out.emplace_back(dv.getValue().getScalarCopy<double>(), dv.getStatus());
        return out;
    };
    using V = std::vector<std::pair<double, StatusCode>>;
    const StatusCode good = status::Good, uncertain = status::UncertainLastUsableValue;
    EXPECT_EQ(values(byTimestamp),
              (V{{10, good}, {10.5, good}, {10.5, good}, {11.2, good}, {11.2, uncertain}, {50, good}}));
    EXPECT_EQ(values(byValue), (V{{10, good}, {10.5, good}, {11.2, good}, {11.2, uncertain}, {50, good}}));
    EXPECT_EQ(values(byDeadband), (V{{10, good}, {11.2, good}, {11.2, uncertain}, {50, good}}));
    EXPECT_EQ(values(byStatus), (V{{10, good}, {11.2, uncertain}, {50, good}}));

    // Read on the server's thread through withAddressSpace. Four items on one node with the same
    // sampling interval come to a single sampling group.
    std::size_t groups = 0;
    server_.withAddressSpace([&](AddressSpace& space) { groups = space.sampler().groupCount(); });
    EXPECT_EQ(groups, 1U);  // four items, one sample
}

TEST_F(RangeAndFilter, AnItemOnARangeReportsChangesOfItsElementsOnly) {
    const uint32_t sub = subscribe();
    auto& whole = notifications();
    auto& element = notifications();
    auto& pastTheEnd = notifications();
    // Index 9 is past the end of the four-element array; its item is still created.
    ASSERT_EQ(monitor(sub, kInts, "", ExtensionObject(), whole), status::Good);
    ASSERT_EQ(monitor(sub, kInts, "1", ExtensionObject(), element), status::Good);
    ASSERT_EQ(monitor(sub, kInts, "9", ExtensionObject(), pastTheEnd), status::Good);
    // First notifications: the whole array, {11} for index 1, and BadIndexRangeNoData for index 9.
    ASSERT_TRUE(until([&] { return whole.size() == 1 && element.size() == 1 && pastTheEnd.size() == 1; }));

    // Step one changes only index 2, so the index-1 item stays quiet. Step two changes index 1 to
    // 12. Step three shortens the array to three elements, leaving index 1 as it was and index 9
    // still out of reach.
    const std::vector<int32_t> steps[] = {{10, 11, 99, 13}, {10, 12, 99, 13}, {10, 12, 99}};
    for (const auto& step : steps) {
        // Counted before the write: its notification may come before the write's answer.
        const std::size_t before = whole.size();
        ASSERT_EQ(write(kInts, "", DataValue(Variant::fromArray(step))), status::Good);
        ASSERT_TRUE(until([&] { return whole.size() == before + 1; }));
    }
    // After the waits on `whole`, all three steps have been sampled, so two notifications are the
    // most the index-1 item can get.
    ASSERT_TRUE(until([&] { return element.size() == 2; }));

    EXPECT_EQ(element[0].getValue(), Variant::fromArray(std::vector<int32_t>{11}));
    EXPECT_EQ(element[1].getValue(), Variant::fromArray(std::vector<int32_t>{12}));
    EXPECT_EQ(element.size(), 2U);
    // The array never reaches index 9, so that item keeps the same status and reports nothing
    // after its first notification.
    EXPECT_EQ(pastTheEnd.size(), 1U);
    EXPECT_EQ(pastTheEnd[0].getStatus(), status::BadIndexRangeNoData);
}

}  // namespace
}  // namespace opcua
