#include "model/unode.h"

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <set>
#include <string>

namespace {

using ostrel::UNode;

// Counts live nodes so that destruction of whole subtrees can be checked.
int g_alive = 0;

class Node : public ostrel::UNode {
public:
    explicit Node(std::string const& name = {}) {
        set_name(name);
        ++g_alive;
    }
    ~Node() override { --g_alive; }
    std::string GetXmlElement() const override { return "Node"; }
};

// Stands in for the server root: its name is fixed whatever name_ holds.
class Root : public Node {
public:
    Root() : Node("ignored") {}
    std::string name() const override { return "Merovan"; }
};

Node* add(ostrel::UNode& parent, std::string const& name) {
    auto* n = new Node(name);
    parent.add_child(n);
    return n;
}

TEST(UNode, PathsJoinNamesFromTheRoot) {
    Node r("R");
    Node* c = add(r, "C");
    Node* d = add(*c, "D");
    EXPECT_EQ(d->path(), "R.C.D");
    EXPECT_EQ(d->path_recursive(), "R.C.D");
    EXPECT_EQ(r.path(), "R");

    Root root;
    Node* dev = add(*add(root, "Channel"), "ZGK_1");
    EXPECT_EQ(dev->path(), "Merovan.Channel.ZGK_1");
    EXPECT_EQ(dev->path_recursive(), "Merovan.Channel.ZGK_1");
}

TEST(UNode, IndexAndFind) {
    Node r("R");
    add(r, "a");
    Node* b = add(r, "b");
    add(r, "b");
    EXPECT_EQ(b->index(), 1);
    EXPECT_EQ(r.index(), -1);
    Node stray("stray");
    stray.set_parent(&r);  // parent link without being listed, like a tag
    EXPECT_EQ(stray.index(), -1);
    EXPECT_EQ(r.find_child("b"), b);
    EXPECT_EQ(r.find_child("B"), nullptr);
    EXPECT_EQ(r.find_child([](ostrel::UNode const& n) { return n.name() == "b"; }), b);
    EXPECT_THROW(r.find_child(std::function<bool(ostrel::UNode const&)>{}), std::bad_function_call);
}

// The name index follows every change of the children and of their names.
TEST(UNode, FindByNameFollowsEveryChange) {
    struct Case {
        char const* what;
        std::function<void(Node& r, std::vector<Node*>& kids)> change;
        char const* name;
        int expected;  // index into kids, -1 for none
    } const cases[] = {
        {"first of two with one name", [](Node&, std::vector<Node*>&) {}, "b", 1},
        {"added after a lookup", [](Node& r, std::vector<Node*>& k) { k.push_back(add(r, "e")); },
         "e", 4},
        {"renamed", [](Node&, std::vector<Node*>& k) { k[0]->set_name("z"); }, "z", 0},
        {"old name after a rename", [](Node&, std::vector<Node*>& k) { k[0]->set_name("z"); }, "a",
         -1},
        {"renamed by IncName", [](Node&, std::vector<Node*>& k) { k[3]->IncName(); }, "d_4", 3},
        {"second after the first is removed",
         [](Node& r, std::vector<Node*>& k) { r.remove(k[1]); }, "b", 2},
        {"loaded name",
         [](Node&, std::vector<Node*>& k) {
             pugi::xml_document doc;
             doc.load_string(R"(<N Name="loaded"/>)");
             k[3]->Load(doc.first_child());
         },
         "loaded", 3},
        {"after clear", [](Node& r, std::vector<Node*>&) { r.clear_children(); }, "a", -1},
        {"after take", [](Node& r, std::vector<Node*>&) { r.take_children(); }, "a", -1},
    };
    for (auto const& c : cases) {
        Node r("R");
        std::vector<Node*> kids;
        for (char const* n : {"a", "b", "b", "d"})
            kids.push_back(add(r, n));
        ASSERT_EQ(r.find_child("a"), kids[0]);  // the index is built before the change
        c.change(r, kids);
        UNode* const expected = c.expected < 0 ? nullptr : kids[static_cast<size_t>(c.expected)];
        EXPECT_EQ(r.find_child(c.name), expected) << c.what;
    }
}

TEST(UNode, SiblingHasNameCountsOthersOnly) {
    Node r("R");
    Node* a = add(r, "a");
    Node* b1 = add(r, "b");
    add(r, "b");
    EXPECT_FALSE(r.sibling_has_name(a, "a"));
    EXPECT_TRUE(r.sibling_has_name(b1, "b"));
    EXPECT_TRUE(r.sibling_has_name(nullptr, "a"));
    EXPECT_FALSE(r.sibling_has_name(nullptr, "c"));
}

TEST(UNode, RemoveDeletesOnlyListedChildren) {
    g_alive = 0;
    {
        Node r("R");
        Node* a = add(r, "a");
        add(*a, "a1");
        Node* b = add(r, "b");
        Node other("other");
        EXPECT_FALSE(r.remove(&other));
        EXPECT_FALSE(r.remove(nullptr));
        EXPECT_EQ(r.children_count(), 2u);

        EXPECT_TRUE(r.remove(a));
        EXPECT_EQ(r.children_count(), 1u);
        EXPECT_EQ(r.child(0), b);
        EXPECT_EQ(g_alive, 3);  // r, b, other

        auto* tagLike = new Node("tag");
        tagLike->set_parent(&r);  // not listed: remove() must leave it alone
        tagLike->remove();
        EXPECT_EQ(tagLike->name(), "tag");
        delete tagLike;

        b->remove();
        EXPECT_EQ(r.children_count(), 0u);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST(UNode, ClearChildrenDestroysTheSubtree) {
    g_alive = 0;
    Node r("R");
    for (int i = 0; i < 3; ++i) {
        Node* c = add(r, "c" + std::to_string(i));
        add(*add(*c, "x"), "y");
    }
    EXPECT_EQ(g_alive, 10);
    r.clear_children();
    EXPECT_EQ(r.children_count(), 0u);
    EXPECT_EQ(g_alive, 1);
}

TEST(UNode, IncNameNeverRepeatsASibling) {
    Node lone("Channel");
    lone.IncName();
    EXPECT_EQ(lone.name(), "Channel");

    Node r("R");
    add(r, "x");
    add(r, "y");
    Node fresh("Channel");
    fresh.set_parent(&r);  // named before it is added, as the configurator does
    fresh.IncName();
    EXPECT_EQ(fresh.name(), "Channel_2");

    // After a deletion the count repeats an existing name; the next free number is used.
    Node r2("R");
    Node* first = add(r2, "Channel_0");
    add(r2, "Channel_1");
    r2.remove(first);
    Node next("Channel");
    next.set_parent(&r2);
    next.IncName();
    EXPECT_EQ(next.name(), "Channel_2");
}

TEST(UNode, NameAttribute) {
    struct Case {
        char const* xml;
        char const* expected;
    } const cases[] = {
        {R"(<N Other="1"/>)", "old"},
        {R"(<N Name=""/>)", ""},
        {R"(<N Name="a" Name="b"/>)", "b"},
    };
    for (auto const& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml)) << c.xml;
        Node n("old");
        n.Load(doc.first_child());
        EXPECT_EQ(n.name(), c.expected) << c.xml;
    }
    pugi::xml_document out;
    pugi::xml_node e = out.append_child("N");
    Node n("abc");
    n.Save(e);
    EXPECT_STREQ(e.first_attribute().name(), "Name");
    EXPECT_STREQ(e.attribute("Name").value(), "abc");
}

}  // namespace
