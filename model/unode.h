#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace ostrel {

// A node of the configuration tree. A node owns its children and deletes them with itself; the
// parent link is not owned. Everything that reads children, counts or names goes through the
// virtual operations, so that overrides (the root's fixed name, a folder's view of tags) are seen.
class UNode {
public:
    UNode() = default;
    UNode(UNode const&) = delete;
    UNode& operator=(UNode const&) = delete;

    virtual ~UNode();
    virtual std::string GetXmlElement() const = 0;
    virtual void Load(pugi::xml_node const& element);
    virtual void Save(pugi::xml_node& element);
    virtual size_t children_count() const;
    virtual UNode* child(size_t i);
    virtual UNode* child(size_t i) const;
    virtual void add_child(UNode* node);
    virtual std::string name() const;
    virtual void set_name(std::string const& name);

    UNode* parent() const { return parent_; }
    void set_parent(UNode* parent) { parent_ = parent; }

    long index() const;
    UNode* find_child(std::string const& name);
    UNode* find_child(std::function<bool(UNode const&)> pred);
    void clear_children();
    // Hands the children to the caller, who owns them from then on; the node is left without.
    std::vector<std::unique_ptr<UNode>> take_children();
    bool remove(UNode* node);
    void remove();
    std::string path();
    std::string path_recursive() const;
    void IncName();
    // True when a child other than `self` carries `name`.
    bool sibling_has_name(UNode const* self, std::string const& name) const;

protected:
    UNode* parent_ = nullptr;
    std::vector<UNode*> children_;
    std::string name_;
};

}  // namespace ostrel
