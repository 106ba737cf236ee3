// The address space built from the configuration tree: node ids, names, references, types and
// access levels, the data-source back end, the progress and cancel, and refused node ids.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/device_data_source.h"
#include "opcua/server.h"
#include "opcua/services/attribute.h"
#include "opcua/ua/nodeids.h"
#include "server_object_fixture.h"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using opcua::NodeId;

// The expected parent of the root node, which the cases mark with an empty parent.
NodeId const kObjects(opcua::ua::ObjectId::ObjectsFolder);
NodeId const kHasComponent(opcua::ua::ReferenceTypeId::HasComponent);
NodeId const kHasTypeDefinition(opcua::ua::ReferenceTypeId::HasTypeDefinition);
auto const kRW = opcua::AccessLevel::CurrentRead | opcua::AccessLevel::CurrentWrite;

// Builds an Input tag in the given folder with the given status; Float and read-write unless the
// caller says otherwise.
std::unique_ptr<Tag> make_tag(std::string const& folder, std::string const& name,
                              Tag::Status status,
                              opcua::ua::DataTypeId type = opcua::ua::DataTypeId::Float,
                              opcua::AccessLevel access = kRW) {
    return std::make_unique<Tag>(Tag::Input, 1, type, access, 1, folder, name, "", status);
}

// Records every call; cancels at the given call of wasCanceled (counting from 1).
class RecordingProgress : public ProgressIndicator {
public:
    explicit RecordingProgress(int cancel_at = 0) : cancel_at_(cancel_at) {}
    void setValue(int v) override {
        calls.push_back("value " + std::to_string(v));
        value_ = v;
    }
    int value() const override { return value_; }
    void setRange(int lo, int hi) override {
        calls.push_back("range " + std::to_string(lo) + " " + std::to_string(hi));
    }
    // Counts every call, even through const via the mutable counter, and cancels only on call
    // number cancel_at_; the default 0 is never reached, since the first call already makes the
    // count 1.
    bool wasCanceled() const override { return ++asked_ == cancel_at_; }
    std::vector<std::string> calls;
    int asked() const { return asked_; }

private:
    int cancel_at_;
    int value_ = 0;
    mutable int asked_ = 0;
};

class AddressSpace : public ::testing::Test {
protected:
    AddressSpace() {
        Channel* line = add_channel(root, "Line1", Channel::Ethernet);
        boiler = add_device(*line, "Boiler", Device::Type::ZGK);
        // Leaves slot 0 empty; the progress test still sees it as a slot that moves the progress.
        boiler->remove_tag(0);
        // ZGK's own tags stay unpublished; these come after them.
        first_own = boiler->tags_count();
        boiler->add_tag(make_tag("IN-01", "CV", Tag::Active));
        boiler->add_tag(make_tag("IN-01", "STATUS", Tag::Active, opcua::ua::DataTypeId::Byte,
                                 opcua::AccessLevel::CurrentRead));
        boiler->add_tag(make_tag("IN-02", "CV", Tag::Chosen));
        // An empty folder gives the id "Merovan.Line1.Boiler..FLAT" and puts the variable directly
        // under the device.
        boiler->add_tag(make_tag("", "FLAT", Tag::Active));
        root.configureServer(0);
    }
    opcua::Server& server() { return *root.server_; }
    // Nodes live in namespace 1 with the dotted full name as their string id.
    opcua::Node<opcua::Server> node(std::string const& id) {
        return opcua::Node<opcua::Server>(server(), NodeId(1, id));
    }
    // Returns the single HasComponent parent, or a null NodeId when there is none or more than
    // one, so a doubled parent fails the comparison.
    NodeId parent_of(std::string const& id) {
        auto refs =
            node(id).browseReferences(opcua::BrowseDirection::Inverse, kHasComponent, false);
        return refs.size() == 1 ? refs[0].nodeId.getNodeId() : NodeId();
    }

    OpcUAServer root;
    Device* boiler = nullptr;
    size_t first_own = 0;
};

TEST_F(AddressSpace, NodesIdsNamesReferencesAndTypes) {
    ASSERT_TRUE(root.create_address_space(nullptr)) << root.last_error();
    struct Case {
        char const* id;
        char const* parent;  // empty: the Objects folder
        char const* display;
        uint32_t type_definition;
    };
    // Folders, channels and devices share one type definition and tag variables another; "Merovan"
    // is checked with no display name.
    Case const cases[] = {
        {"Merovan", "", "", 58},
        {"Merovan.Line1", "Merovan", "Line1", 58},
        {"Merovan.Line1.Boiler", "Merovan.Line1", "Boiler", 58},
        {"Merovan.Line1.Boiler.IN-01", "Merovan.Line1.Boiler", "IN-01", 58},
        {"Merovan.Line1.Boiler.IN-01.CV", "Merovan.Line1.Boiler.IN-01", "CV", 63},
        {"Merovan.Line1.Boiler.IN-01.STATUS", "Merovan.Line1.Boiler.IN-01", "STATUS", 63},
        {"Merovan.Line1.Boiler..FLAT", "Merovan.Line1.Boiler", "FLAT", 63},
    };
    for (Case const& c : cases) {
        auto n = node(c.id);
        ASSERT_TRUE(n.exists()) << c.id;
        EXPECT_EQ(n.readBrowseName().getNamespaceIndex(), 1) << c.id;
        // The browse name is the whole dotted id, while the display name is only its last part.
        EXPECT_EQ(n.readBrowseName().getName(), c.id);
        // An empty parent means the node hangs under the Objects folder.
        EXPECT_EQ(parent_of(c.id), *c.parent ? NodeId(1, std::string(c.parent)) : kObjects) << c.id;
        auto types = n.browseReferences(opcua::BrowseDirection::Forward, kHasTypeDefinition);
        ASSERT_EQ(types.size(), 1U) << c.id;
        EXPECT_EQ(types[0].nodeId.getNodeId(), NodeId(0, c.type_definition)) << c.id;
        if (*c.display) {
            EXPECT_EQ(n.readDisplayName().getText(), c.display) << c.id;
            EXPECT_EQ(n.readDisplayName().getLocale(), "ru-RU") << c.id;
        }
    }
    auto cv = node("Merovan.Line1.Boiler.IN-01.CV");
    EXPECT_EQ(cv.readDataType(), NodeId(opcua::ua::DataTypeId::Float));
    EXPECT_EQ(cv.readAccessLevel(), kRW);
    EXPECT_EQ(cv.readValueRank(), -1);
    // A value changes no faster than its channel polls (300 ms by default).
    EXPECT_EQ(cv.readMinimumSamplingInterval(), 300.0);
    auto status = node("Merovan.Line1.Boiler.IN-01.STATUS");
    EXPECT_EQ(status.readDataType(), NodeId(opcua::ua::DataTypeId::Byte));
    EXPECT_EQ(status.readAccessLevel(), opcua::AccessLevel::CurrentRead);
    // Unpublished tags get no variable; the folder objects are made once.
    EXPECT_FALSE(node("Merovan.Line1.Boiler.IN-02.CV").exists());
    EXPECT_FALSE(node("Merovan.Line1.Boiler.IN-02").exists());
    // Only CV and STATUS: the Chosen IN-02 tag adds nothing here.
    EXPECT_EQ(node("Merovan.Line1.Boiler.IN-01").browseChildren().size(), 2U);
}

TEST_F(AddressSpace, VariablesServeTheDataSourceValue) {
    ASSERT_TRUE(root.create_address_space(nullptr));
    Tag* cv = boiler->tag(first_own);
    opcua::DataValue published(opcua::Variant::fromScalar(21.5f));
    published.setStatus(opcua::StatusCode(0x808C0000));  // BadSensorFailure
    // The read through the server returns the status and value just put into the data source, so
    // the variable serves the data source rather than a copy made at build time.
    boiler->data_source().update(cv, published);
    opcua::DataValue const read =
        opcua::services::readDataValue(server(), NodeId(1, "Merovan.Line1.Boiler.IN-01.CV"));
    EXPECT_EQ(read.getStatus(), opcua::StatusCode(0x808C0000));
    EXPECT_EQ(read.getValue().getScalarCopy<float>(), 21.5f);
}

TEST_F(AddressSpace, ProgressCoversEverySlotAndCancelStopsAtOnce) {
    // Counts every slot: the empty slot 0, the ZGK's own tags and the four added ones.
    size_t const slots = boiler->tags_count();
    ASSERT_EQ(root.valid_tag_count(), slots);
    {
        RecordingProgress progress;
        ASSERT_TRUE(root.create_address_space(&progress));
        ASSERT_FALSE(progress.calls.empty());
        EXPECT_EQ(progress.calls.front(), "range 0 " + std::to_string(slots));
        // The empty slot 0 and the three published tags move the progress; unpublished do not.
        std::vector<std::string> const expected = {
            "range 0 " + std::to_string(slots), "value 0", "value " + std::to_string(first_own),
            "value " + std::to_string(first_own + 1), "value " + std::to_string(first_own + 3)};
        EXPECT_EQ(progress.calls, expected);
        // wasCanceled is asked once per slot, published or not.
        EXPECT_EQ(progress.asked(), static_cast<int>(slots));
    }
    // Cancels on the first and on the third check; the build then fails and asks no more.
    for (int cancel_at : {1, 3}) {
        OpcUAServer fresh;
        Channel* line = add_channel(fresh, "Line1", Channel::Ethernet);
        // The predicate accepts every tag, so the whole tag set is published.
        Device* device =
            add_device(*line, "Boiler", Device::Type::ZGK, [](Tag const&) { return true; });
        fresh.configureServer(0);
        RecordingProgress progress(cancel_at);
        EXPECT_FALSE(fresh.create_address_space(&progress)) << cancel_at;
        EXPECT_EQ(progress.asked(), cancel_at);
        // Slots from the cancelled one on are not built.
        Tag* first_skipped = device->tag(static_cast<size_t>(cancel_at - 1));
        EXPECT_FALSE(
            opcua::Node<opcua::Server>(*fresh.server_, NodeId(1, first_skipped->full_name()))
                .exists())
            << cancel_at;
    }
}

TEST_F(AddressSpace, EqualNodeIdsFailTheBuildNamingTheId) {
    // A second CV in IN-01 repeats an existing node id; the build fails and the error names that
    // id.
    boiler->add_tag(make_tag("IN-01", "CV", Tag::Active));
    EXPECT_FALSE(root.create_address_space(nullptr));
    EXPECT_NE(root.last_error().find("Merovan.Line1.Boiler.IN-01.CV"), std::string::npos)
        << root.last_error();

    OpcUAServer twins;
    add_channel(twins, "Line1", Channel::Ethernet);
    // Two channels with one name collide at the channel level already.
    add_channel(twins, "Line1", Channel::Ethernet);
    twins.configureServer(0);
    EXPECT_FALSE(twins.create_address_space(nullptr));
    EXPECT_NE(twins.last_error().find("Merovan.Line1"), std::string::npos);
}

// Every model's whole tag set, all of it published: node ids never collide, and every tag gets
// its variable below its folder (the 300 family has well over a thousand folders).
TEST(AddressSpaceOfEveryModel, PublishesTheWholeTagSet) {
    // Each device type from 0 to 28 gets a fresh server of its own.
    for (int32_t type = 0; type <= 28; ++type) {
        OpcUAServer root;
        Channel* line = add_channel(root, "Line1", Channel::Ethernet);
        Device* device = add_device(*line, "C", static_cast<Device::Type>(type),
                                    [](Tag const&) { return true; });
        root.configureServer(0);
        ASSERT_TRUE(root.create_address_space(nullptr)) << type << ": " << root.last_error();
        for (size_t k = 0; k < device->tags_count(); ++k) {
            Tag const* tag = device->tag(k);
            // Empty slots and tags that are not Active have no variable to look for.
            if (!tag || tag->status_ != Tag::Active)
                continue;
            EXPECT_TRUE(
                opcua::Node<opcua::Server>(*root.server_, NodeId(1, tag->full_name())).exists())
                << type << ": " << tag->full_name();
        }
    }
}

}  // namespace
}  // namespace ostrel
