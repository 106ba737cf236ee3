// The data change filter on its own: which filters an item takes on which variable, and which
// changes each one reports.
#include "opcua/monitored_item_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "opcua/address_space.h"
#include "opcua/structures.h"
#include "opcua/ua/nodeids.h"

namespace opcua {
namespace {

using detail::DataChangeCriteria;

// The OPC UA attribute id of Value; the case that passes 3 shows that a filter on any other
// attribute is refused.
constexpr uint32_t kValue = 13;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Wraps a DataChangeFilter in an ExtensionObject. The cases use deadband type 0 for none, 1 for
// absolute and 2 for percent, and they treat 3 as unknown.
ExtensionObject filter(DataChangeTrigger trigger, uint32_t deadbandType = 0, double deadband = 0) {
    DataChangeFilter f;
    f.trigger = trigger;
    f.deadbandType = deadbandType;
    f.deadbandValue = deadband;
    return ExtensionObject::fromDecoded(f);
}

// Holds one address space with six variables, ids 1 to 6 in namespace 1, that differ only in data
// type. The cases pick the variable by id to see which types accept a deadband.
class DataChangeFilterTest : public ::testing::Test {
protected:
    DataChangeFilterTest() {
        add(1, ua::DataTypeId::Double);
        add(2, ua::DataTypeId::Int32);
        add(3, ua::DataTypeId::Boolean);
        add(4, ua::DataTypeId::String);
        add(5, ua::DataTypeId::BaseDataType);
        add(6, ua::DataTypeId::UtcTime);
    }
    // Each variable hangs from the Objects folder by HasComponent, has BaseDataVariableType as its
    // type definition and gets a browse name such as "v4".
    void add(uint32_t id, ua::DataTypeId dataType) {
        auto node = std::make_unique<VariableNode>();
        node->setNodeId(NodeId(1, id));
        node->browseName = QualifiedName(1, "v" + std::to_string(id));
        node->dataType = NodeId(dataType);
        space.addNode(std::move(node), NodeId(ua::ObjectId::ObjectsFolder), NodeId(ua::ReferenceTypeId::HasComponent),
                      NodeId(ua::VariableTypeId::BaseDataVariableType));
    }
    // Dereferences the lookup without a check, so the id must be one that the constructor added.
    const NodeBase& node(uint32_t id) const { return *space.find(NodeId(1, id)); }

    AddressSpace space;
};

// Only the numeric Double and Int32 variables take an absolute deadband. A zero deadband is valid,
// while a negative or NaN one is not. A percent deadband without an EURange is unsupported, and a
// trigger outside the enum is invalid.
TEST_F(DataChangeFilterTest, AcceptsWhatItCanApplyAndRefusesTheRestWithTheirCodes) {
    // A default event filter, used only to show that a filter of another kind is refused on a data
    // change item.
    EventFilter events;
    struct Case {
        const char* name;
        uint32_t node;
        uint32_t attribute;
        ExtensionObject filter;
        StatusCode expected;
    } const cases[] = {
        {"no filter", 4, kValue, ExtensionObject(), status::Good},
        {"trigger only, any type", 4, kValue, filter(DataChangeTrigger::StatusValueTimestamp), status::Good},
        {"absolute on a Double", 1, kValue, filter(DataChangeTrigger::StatusValue, 1, 0.5), status::Good},
        {"absolute on an Int32", 2, kValue, filter(DataChangeTrigger::StatusValue, 1, 2), status::Good},
        {"absolute of zero", 1, kValue, filter(DataChangeTrigger::StatusValue, 1, 0), status::Good},
        {"absolute on a Boolean", 3, kValue, filter(DataChangeTrigger::StatusValue, 1, 1), status::BadFilterNotAllowed},
        {"absolute on a String", 4, kValue, filter(DataChangeTrigger::StatusValue, 1, 1), status::BadFilterNotAllowed},
        {"absolute on BaseDataType", 5, kValue, filter(DataChangeTrigger::StatusValue, 1, 1),
         status::BadFilterNotAllowed},
        {"absolute on a UtcTime", 6, kValue, filter(DataChangeTrigger::StatusValue, 1, 1), status::BadFilterNotAllowed},
        {"negative absolute", 1, kValue, filter(DataChangeTrigger::StatusValue, 1, -1),
         status::BadDeadbandFilterInvalid},
        {"NaN absolute", 1, kValue, filter(DataChangeTrigger::StatusValue, 1, kNaN), status::BadDeadbandFilterInvalid},
        {"percent: no EURange", 1, kValue, filter(DataChangeTrigger::StatusValue, 2, 10),
         status::BadMonitoredItemFilterUnsupported},
        {"unknown deadband type", 1, kValue, filter(DataChangeTrigger::StatusValue, 3, 1),
         status::BadDeadbandFilterInvalid},
        {"unknown trigger", 1, kValue, filter(static_cast<DataChangeTrigger>(3)),
         status::BadMonitoredItemFilterInvalid},
        {"on another attribute", 1, 3, filter(DataChangeTrigger::StatusValue), status::BadFilterNotAllowed},
        {"an event filter", 1, kValue, ExtensionObject::fromDecoded(events), status::BadMonitoredItemFilterUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh result for each case, so a refused filter cannot be judged by what an earlier
        // case left behind.
        DataChangeCriteria out;
        EXPECT_EQ(detail::acceptDataChangeFilter(space, node(c.node), c.attribute, c.filter, out), c.expected);
    }
    // Besides the status, an accepted filter must hand its trigger and absolute deadband over to
    // the criteria it fills.
    DataChangeCriteria out;
    ASSERT_EQ(detail::acceptDataChangeFilter(space, node(1), kValue,
                                             filter(DataChangeTrigger::StatusValueTimestamp, 1, 0.25), out),
              status::Good);
    EXPECT_EQ(out.trigger, DataChangeTrigger::StatusValueTimestamp);
    EXPECT_EQ(out.absoluteDeadband, 0.25);
}

// Every value gets the same source timestamp, tick 1, by default, so a case differs from its last
// value only where it passes another status or timestamp.
DataValue value(Variant v, StatusCode status = status::Good, int64_t sourceTime = 1) {
    DataValue dv(std::move(v));
    dv.setStatus(status);
    dv.setSourceTimestamp(DateTime(sourceTime));
    return dv;
}
DataValue number(double v, StatusCode status = status::Good, int64_t sourceTime = 1) {
    return value(Variant::fromScalar(v), status, sourceTime);
}
// An array value, used to show that the deadband applies to each element and that a change in
// length counts as a change.
DataValue numbers(std::vector<double> v) {
    return value(Variant::fromArray(std::move(v)));
}

// Status sees only status changes, StatusValue adds value changes and StatusValueTimestamp adds
// source timestamp changes. A deadband reports only a difference strictly greater than it, so 10
// to 11 with a deadband of 1 stays silent.
TEST(DataChangeCriteria, ReportsWhatTheTriggerAndTheDeadbandSee) {
    const DataChangeCriteria statusOnly(DataChangeTrigger::Status);
    const DataChangeCriteria byValue(DataChangeTrigger::StatusValue);
    const DataChangeCriteria byTimestamp(DataChangeTrigger::StatusValueTimestamp);
    const DataChangeCriteria deadband(DataChangeTrigger::StatusValue, 1.0);
    // With a deadband set, a new timestamp inside the deadband is not reported even under
    // StatusValueTimestamp, as the "timestamp unseen" case expects.
    const DataChangeCriteria deadbandTimestamp(DataChangeTrigger::StatusValueTimestamp, 1.0);
    // A zero deadband still reports any difference at all, such as 10 to 10.001.
    const DataChangeCriteria zeroDeadband(DataChangeTrigger::StatusValue, 0.0);
    // At 2^62 neighbouring doubles lie 1024 apart, so big, big + 1 and big + 2 all become one
    // double. The within and beyond cases can differ only if the difference is not taken after
    // converting each value to double.
    const int64_t big = int64_t{1} << 62;
    struct Case {
        const char* name;
        // A reference to one of the criteria declared above, which live as long as the array.
        const DataChangeCriteria& criteria;
        DataValue last, current;
        bool reported;
    } const cases[] = {
        {"status: value change unseen", statusOnly, number(1), number(5), false},
        {"status: status change", statusOnly, number(1), number(1, status::BadSensorFailure), true},
        {"value: same", byValue, number(1), number(1), false},
        {"value: changed", byValue, number(1), number(1.5), true},
        {"value: timestamp unseen", byValue, number(1), number(1, status::Good, 2), false},
        {"timestamp: seen", byTimestamp, number(1), number(1, status::Good, 2), true},
        {"value: NaN entered", byValue, number(1), number(kNaN), true},
        {"value: NaN stays", byValue, number(kNaN), number(kNaN), false},
        {"value: NaN left", byValue, number(kNaN), number(1), true},
        {"deadband: within", deadband, number(10), number(10.9), false},
        {"deadband: exactly on it", deadband, number(10), number(11), false},
        {"deadband: beyond", deadband, number(10), number(11.5), true},
        {"deadband: beyond downwards", deadband, number(10), number(8.5), true},
        {"deadband: status change within", deadband, number(10), number(10, status::UncertainLastUsableValue), true},
        {"deadband: timestamp unseen", deadbandTimestamp, number(10), number(10.5, status::Good, 2), false},
        {"deadband: NaN entered", deadband, number(10), number(kNaN), true},
        {"deadband: NaN stays", deadband, number(kNaN), number(kNaN), false},
        {"deadband: infinity entered", deadband, number(10), number(INFINITY), true},
        {"deadband: infinity stays", deadband, number(INFINITY), number(INFINITY), false},
        {"deadband: another type", deadband, number(10), value(Variant::fromScalar(10.0F)), true},
        {"deadband: value lost", deadband, number(10), DataValue(), true},
        {"deadband of zero: any change", zeroDeadband, number(10), number(10.001), true},
        {"deadband of zero: same", zeroDeadband, number(10), number(10), false},
        {"deadband: integers within", deadband, value(Variant::fromScalar(int32_t{7})),
         value(Variant::fromScalar(int32_t{8})), false},
        {"deadband: integers beyond", deadband, value(Variant::fromScalar(int32_t{7})),
         value(Variant::fromScalar(int32_t{9})), true},
        {"deadband: unsigned downwards", deadband, value(Variant::fromScalar(uint16_t{9})),
         value(Variant::fromScalar(uint16_t{7})), true},
        {"deadband: large Int64 within", deadband, value(Variant::fromScalar(big)), value(Variant::fromScalar(big + 1)),
         false},
        {"deadband: large Int64 beyond", deadband, value(Variant::fromScalar(big)), value(Variant::fromScalar(big + 2)),
         true},
        {"deadband: array within", deadband, numbers({1, 2, 3}), numbers({1.5, 2.5, 3.5}), false},
        {"deadband: one element beyond", deadband, numbers({1, 2, 3}), numbers({1, 2, 4.5}), true},
        {"deadband: array grew", deadband, numbers({1, 2}), numbers({1, 2, 3}), true},
        {"deadband: strings", deadband, value(Variant::fromScalar(std::string("a"))),
         value(Variant::fromScalar(std::string("b"))), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // NaN to NaN and infinity to infinity count as unchanged, even though NaN never compares
        // equal. A change of type, a lost value, a string change and 9 to 7 in uint16 are all
        // reported without unsigned wraparound.
        EXPECT_EQ(detail::dataChanged(c.criteria, c.last, c.current), c.reported);
    }
}

}  // namespace
}  // namespace opcua
