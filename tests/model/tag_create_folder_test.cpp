// The folder objects that the tags of one controller hang below, in a server that is not
// running.

#include <gtest/gtest.h>

#include "model/tag.h"
#include "opcua/exception.h"
#include "opcua/server.h"
#include "opcua/services/nodemanagement.h"
#include "opcua/ua/nodeids.h"

namespace {

using opcua::NodeId;
using opcua::QualifiedName;
using ostrel::Tag;
using Node = opcua::Node<opcua::Server>;

NodeId const kBaseObjectType(opcua::ua::ObjectTypeId::BaseObjectType);
NodeId const kHasComponent(opcua::ua::ReferenceTypeId::HasComponent);
NodeId const kHasTypeDefinition(opcua::ua::ReferenceTypeId::HasTypeDefinition);
char const* const kDevice = "Merovan.Line.Boiler";

class CreateFolder : public ::testing::Test {
protected:
    size_t children() const { return device.browseChildren().size(); }

    opcua::Server server{uint16_t{0}};
    Node device = server.getObjectsNode().addObject(NodeId(1, kDevice), kDevice);
};

TEST_F(CreateFolder, EmptyFolderIsTheParentItself) {
    EXPECT_EQ(Tag::CreateFolder(device, ""), device);
    EXPECT_EQ(children(), 0U);
}

TEST_F(CreateFolder, MakesOneObjectPerFolderBelowTheParent) {
    struct Case {
        char const* folder;
        char const* id;
    } const cases[] = {
        {"IN-01", "Merovan.Line.Boiler.IN-01"},
        {"REG.1", "Merovan.Line.Boiler.REG.1"},  // a dot makes no chain of objects
    };
    for (Case const& c : cases) {
        Node const made = Tag::CreateFolder(device, c.folder);
        EXPECT_EQ(made.id(), NodeId(1, c.id));
        EXPECT_EQ(made.readNodeClass(), opcua::NodeClass::Object) << c.folder;
        EXPECT_EQ(made.readBrowseName(), QualifiedName(1, c.id));
        EXPECT_EQ(made.readDisplayName().getText(), c.folder);
        EXPECT_EQ(made.readDisplayName().getLocale(), "ru-RU") << c.folder;
        auto const types =
            made.browseReferences(opcua::BrowseDirection::Forward, kHasTypeDefinition, false);
        ASSERT_EQ(types.size(), 1U) << c.folder;
        EXPECT_EQ(types[0].nodeId.getNodeId(), kBaseObjectType) << c.folder;
        auto const parents =
            made.browseReferences(opcua::BrowseDirection::Inverse, kHasComponent, false);
        ASSERT_EQ(parents.size(), 1U) << c.folder;
        EXPECT_EQ(parents[0].nodeId.getNodeId(), device.id()) << c.folder;

        EXPECT_EQ(Tag::CreateFolder(device, c.folder), made) << "asked for again";
    }
    EXPECT_EQ(children(), 2U);
}

// Only the text of a child's browse name is compared, and the child found is taken as it is.
TEST_F(CreateFolder, FindsAChildByTheTextOfItsBrowseName) {
    NodeId const other = opcua::services::addNode(
        server, opcua::NodeClass::Object, device.id(), NodeId(1, "elsewhere"),
        QualifiedName(0, "Merovan.Line.Boiler.IN-01"), opcua::ObjectAttributes(), kBaseObjectType,
        kHasComponent);
    EXPECT_EQ(Tag::CreateFolder(device, "IN-01").id(), other);
    EXPECT_EQ(children(), 1U);
}

// The server answers from an index of the parent's children; it must follow what is added
// after the first lookup, in the order the references were made, hierarchical ones only.
TEST_F(CreateFolder, FollowsChildrenAddedAfterTheFirstLookup) {
    Node const first = Tag::CreateFolder(device, "IN-01");  // the device gets its index here
    NodeId const unrelated =
        server.getObjectsNode().addObject(NodeId(1, "u"), "Merovan.Line.Boiler.IN-03").id();
    opcua::services::addReference(server, device.id(), unrelated,
                                  NodeId(opcua::ua::ReferenceTypeId::GeneratesEvent), true);
    NodeId const organized =
        server.getObjectsNode().addObject(NodeId(1, "o"), "Merovan.Line.Boiler.IN-04").id();
    opcua::services::addReference(server, device.id(), organized,
                                  NodeId(opcua::ua::ReferenceTypeId::Organizes), true);
    NodeId const second = opcua::services::addObject(
        server, device.id(), NodeId(1, "twin"), "Merovan.Line.Boiler.IN-01",
        opcua::ObjectAttributes(), kBaseObjectType, kHasComponent);

    EXPECT_EQ(Tag::CreateFolder(device, "IN-01"), first) << "the first child of a name stays";
    EXPECT_NE(Tag::CreateFolder(device, "IN-03").id(), unrelated) << "not a hierarchical reference";
    EXPECT_EQ(Tag::CreateFolder(device, "IN-04").id(), organized);
    EXPECT_NE(second, first.id());
}

TEST_F(CreateFolder, RefusedServiceCallsRaise) {
    // The folder's id taken by a node that is not among the controller's children.
    server.getObjectsNode().addObject(NodeId(1, "Merovan.Line.Boiler.IN-02"), "taken");
    Node missing(server, NodeId(1, "missing"));
    struct Case {
        Node* parent;
        char const* folder;
        opcua::StatusCode code;
    } const cases[] = {
        {&missing, "IN-01", opcua::status::BadNodeIdUnknown},
        {&device, "IN-02", opcua::status::BadNodeIdExists},
    };
    for (Case const& c : cases) {
        try {
            Tag::CreateFolder(*c.parent, c.folder);
            ADD_FAILURE() << c.folder << " was made";
        } catch (opcua::BadStatus const& e) {
            EXPECT_EQ(e.code(), c.code) << c.folder << ": " << e.what();
        }
    }
}

}  // namespace
