/*
 * Tests BranchesModel over a server tree filled by build_sample, together with BranchesProxyModel,
 * which filters that model down to channels, controllers and folders that publish. ModelCheck
 * watches whichever model a test changes. The proxy only re-evaluates its filter on invalidate().
 * find() goes from a node to its proxy index, and mapToSource plus BranchesModel::node lead back
 * to the node.
 */
#include <gtest/gtest.h>

#include "branchesmodel.h"
#include "branchesproxymodel.h"
#include "config_fixture.h"
#include "model/device.h"
#include "model/tags_folder.h"
#include "model/zgk.h"
#include "model_check.h"
#include "server_root.h"

namespace {

// Members are built in declaration order, so root exists before model takes its address. The
// sample is built before the proxy is given its source.
struct Tree {
    Tree() : model(nullptr, &root), proxy(nullptr) {
        build_sample(root);
        proxy.setSourceModel(&model);
    }
    ostrel::Device* zgk() { return first_device(root); }
    ostrel::UNode* folder(std::string const& name) { return zgk()->find_child(name); }

    ostrel::OpcUAServer root;
    BranchesModel model;
    BranchesProxyModel proxy;
};

}  // namespace

TEST(BranchesModel, ShowsChannelsControllersAndPublishingFoldersOnly) {
    Tree t;
    ModelCheck check_model(&t.model);
    ModelCheck check_proxy(&t.proxy);
    EXPECT_EQ(shown_tree(t.proxy),
              QStringList({"Line", "Line/ZGK", "Line/ZGK/IN-01", "Line/ZGK/IN-02",
                           "Line/ZGK/COMMON", "Line-2", "Line-2/Quiet"}));
    // The source model reaches one level deeper: a folder lists its tags.
    QModelIndex const in01 = t.model.index(0, 0, t.model.index(0, 0, t.model.index(0, 0)));
    EXPECT_EQ(t.model.data(in01).toString(), "IN-01");
    EXPECT_EQ(t.model.rowCount(in01), 2);
}

TEST(BranchesModel, EmptyRootShowsNothing) {
    ostrel::OpcUAServer root;
    BranchesModel model(nullptr, &root);
    ModelCheck check(&model);
    // An empty root gives zero top rows, and index(0, 0) is therefore invalid.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.index(0, 0).isValid());
}

TEST(BranchesModel, OnlyTheDisplayRoleOfAValidIndexHasData) {
    Tree t;
    QModelIndex const line = t.model.index(0, 0);
    EXPECT_EQ(t.model.data(line).toString(), "Line");
    for (int role : {int(Qt::DecorationRole), int(Qt::ToolTipRole), int(Qt::EditRole)})
        EXPECT_FALSE(t.model.data(line, role).isValid()) << role;
    EXPECT_FALSE(t.model.data(QModelIndex()).isValid());
    // The item is selectable and enabled but not editable. An invalid index gets no flags.
    EXPECT_EQ(t.model.flags(line), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_EQ(t.model.flags(QModelIndex()), Qt::NoItemFlags);
}

// Changing a tag's status does not refilter by itself. OUT-SND stays hidden until invalidate(),
// shows while its tag is Active, and hides again once the tag is Chosen.
TEST(BranchesModel, FolderVisibilityFollowsPublishingAfterReevaluation) {
    Tree t;
    ModelCheck check(&t.proxy);
    ostrel::Tag* out = dynamic_cast<ostrel::TagsFolder*>(t.folder("OUT-SND"))->tags().front();
    ASSERT_FALSE(t.proxy.find(t.folder("OUT-SND")).isValid());

    out->status_ = ostrel::Tag::Active;
    EXPECT_FALSE(t.proxy.find(t.folder("OUT-SND")).isValid()) << "shown before re-evaluation";
    t.proxy.invalidate();
    EXPECT_TRUE(t.proxy.find(t.folder("OUT-SND")).isValid());

    out->status_ = ostrel::Tag::Chosen;
    t.proxy.invalidate();
    EXPECT_FALSE(t.proxy.find(t.folder("OUT-SND")).isValid());
}

// "Line" and "Line-2" share a prefix. Each node must map back to exactly itself, not to a sibling
// whose name begins the same way.
TEST(BranchesModel, FindTellsPrefixSiblingsApart) {
    Tree t;
    for (ostrel::UNode* node : {t.root.child(0), t.root.child(1), t.root.child(1)->child(0),
                                static_cast<ostrel::UNode*>(t.zgk())}) {
        QModelIndex const found = t.proxy.find(node);
        ASSERT_TRUE(found.isValid()) << node->name();
        EXPECT_EQ(BranchesModel::node(t.proxy.mapToSource(found)), node);
    }
}

TEST(BranchesModel, RemoveNodeDeletesTheSubtree) {
    Tree t;
    ModelCheck check(&t.model);
    // This index is ZGK under Line, so removing it leaves Line with no children. Row 1 at the top
    // level is Line-2.
    t.model.remove_node(t.model.index(0, 0, t.model.index(0, 0)), true);
    EXPECT_EQ(t.root.child(0)->children_count(), 0u);
    t.model.remove_node(t.model.index(1, 0), true);
    EXPECT_EQ(t.root.children_count(), 1u);
    EXPECT_EQ(shown_tree(t.model), QStringList({"Line"}));
    t.model.remove_node(QModelIndex(), true);  // no node: nothing
    EXPECT_EQ(t.root.children_count(), 1u);
}
