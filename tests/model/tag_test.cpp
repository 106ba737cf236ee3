/*
 * Tests how Tag writes its attributes to an XML element in a fixed order, how it reads them back
 * under the parsing rules listed case by case, that a save-load-save round trip gives the same
 * text, and how it builds its full name from its parents and folder. The tests read the tag's
 * fields directly, and each XML document lives in the test's own scope.
 */
#include "model/tag.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using opcua::AccessLevel;
using opcua::ua::DataTypeId;
using ostrel::Tag;

// The returned node belongs to doc and is only usable while doc lives; a parse failure is recorded
// as a test failure, not thrown.
pugi::xml_node parse(pugi::xml_document& doc, char const* xml) {
    EXPECT_TRUE(doc.load_string(xml)) << xml;
    return doc.first_child();
}

// Pairs come out in document order, so comparing the whole vector checks both the values and their
// order.
std::vector<std::pair<std::string, std::string>> attributes(pugi::xml_node e) {
    std::vector<std::pair<std::string, std::string>> out;
    for (pugi::xml_attribute a : e.attributes())
        out.emplace_back(a.name(), a.value());
    return out;
}

TEST(Tag, SaveWritesAttributesInOrder) {
    Tag t(1, 0, DataTypeId::Byte, AccessLevel::CurrentRead, 7, "IN-07", "STATUS", "Статус входа 07",
          Tag::Available);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("Tag");
    t.Save(e);
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"Name", "STATUS"},   {"Folder", "IN-07"}, {"Type", "1"},
        {"Status", "0"},      {"Variable", "0"},   {"DataTypeId", "3"},
        {"AccessLevel", "1"}, {"Number", "7"},     {"Description", "Статус входа 07"},
    };
    EXPECT_EQ(attributes(e), expected);
}

// Each case loads one element into a default Tag and checks every field. Name is always X, so only
// the other fields differ between cases. Example: AccessLevel="259" is 0x103, and keeping its low
// 8 bits gives 3.
TEST(Tag, LoadCases) {
    struct Case {
        char const* what;
        char const* xml;
        int type, status, variable;
        unsigned data_type, access, number;
        char const* folder;
    } const cases[] = {
        {"legacy placeholder keeps only its name",
         R"(<Tag Name="X" Type="5" Id="1" Folder="F" Status="1" Number="4"/>)", 0, 0, 0, 0, 0, 0,
         ""},
        {"another Id loads normally, Id ignored",
         R"(<Tag Name="X" Type="5" Id="2" Folder="F" Status="1" Number="4"/>)", 5, 1, 0, 0, 0, 4,
         "F"},
        {"missing folder becomes the name", R"(<Tag Name="X" Type="1"/>)", 1, 0, 0, 0, 0, 0, "X"},
        {"access level keeps its low 8 bits", R"(<Tag Name="X" Folder="F" AccessLevel="259"/>)", 0,
         0, 0, 0, 3, 0, "F"},
        {"numbers are base 10 and stop at the first non-digit",
         R"(<Tag Name="X" Folder="F" Type=" 4x" Variable="010" DataTypeId="0x10" Number="+12"/>)",
         4, 0, 10, 0, 0, 12, "F"},
        {"the later duplicate wins", R"(<Tag Name="X" Folder="F" Type="1" Type="2"/>)", 2, 0, 0, 0,
         0, 0, "F"},
        {"text that is not a number reads 0", R"(<Tag Name="X" Folder="F" Number="abc"/>)", 0, 0, 0,
         0, 0, 0, "F"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        pugi::xml_document doc;
        Tag t;
        t.Load(parse(doc, c.xml));
        EXPECT_EQ(t.name(), "X");
        EXPECT_EQ(t.type_, c.type);
        EXPECT_EQ(t.status_, c.status);
        EXPECT_EQ(t.variable_, c.variable);
        EXPECT_EQ(static_cast<unsigned>(t.data_type_id_), c.data_type);
        EXPECT_EQ(static_cast<unsigned>(t.access_level_), c.access);
        EXPECT_EQ(t.number_, c.number);
        EXPECT_EQ(t.folder_, c.folder);
    }
}

// Comparing the text of the second save checks that Load restores every field Save writes,
// including the escaped & and < and the non-ASCII description.
TEST(Tag, SaveLoadSaveIsIdentical) {
    Tag t(3, 5, DataTypeId::Float, AccessLevel::CurrentRead | AccessLevel::CurrentWrite, 2, "REG-2",
          "Ko", "K\u043e регулятора 2 & <x>", Tag::Active);
    pugi::xml_document a, b;
    pugi::xml_node ea = a.append_child("Tag");
    t.Save(ea);
    Tag loaded;
    loaded.Load(ea);
    pugi::xml_node eb = b.append_child("Tag");
    loaded.Save(eb);
    std::ostringstream sa, sb;
    a.save(sa);
    b.save(sb);
    EXPECT_EQ(sa.str(), sb.str());
}

// A minimal UNode subclass, used only for its name in a parent chain.
class Node : public ostrel::UNode {
public:
    explicit Node(char const* n) { set_name(n); }
    std::string GetXmlElement() const override { return "Node"; }
};

// Without a parent the full name is the tag name alone; with one, the ancestors' names, then the
// folder, then the tag name are joined by dots.
TEST(Tag, FullName) {
    Tag t(1, 0, DataTypeId::Byte, AccessLevel::CurrentRead, 7, "IN-07", "STATUS", "",
          Tag::Available);
    EXPECT_EQ(t.full_name(), "STATUS");
    Node a("A");
    auto* b = new Node("B");
    auto* c = new Node("C");
    a.add_child(b);
    b->add_child(c);
    t.set_parent(c);
    EXPECT_EQ(t.full_name(), "A.B.C.IN-07.STATUS");
}

}  // namespace
