#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pugi {
class xml_node;
}

namespace ostrel {

// A node of the configuration tree. A node owns its children and deletes them with itself; the
// parent link is not owned. Everything that reads children, counts or names goes through the
// virtual operations, so that overrides (the root's fixed name, a folder's view of tags) are seen.
//
// A node keeps an index of its own children by name, so that finding one by name costs the same
// for a controller of 100,000 folders as for one of ten. The index is a cache of the GUI and load
// threads, like the tree itself: it is not safe to search one node from two threads at once.
class UNode {
public:
    // The longest name, in characters, a channel, controller, folder or tag may carry: every
    // node id of the address space repeats the names of the path above it.
    static constexpr size_t kMaxNameLength = 255;
    // The characters of a UTF-8 name: every byte that does not continue a sequence.
    static size_t name_length(std::string const& name);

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
    // The first child carrying `name`; a node whose children are a view (a tag folder) overrides
    // it.
    virtual UNode* find_child(std::string const& name);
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
    // To be called after name_ changed: the parent's index no longer holds.
    void renamed();

    UNode* parent_ = nullptr;
    std::vector<UNode*> children_;
    std::string name_;

private:
    // The first child of each name, and how many children carry it.
    struct NameEntry {
        UNode* first;
        size_t count;
    };
    void index_child(UNode* node) const;
    void build_index() const;

    mutable std::unordered_map<std::string, NameEntry> by_name_;
    mutable bool by_name_valid_ = false;
};

}  // namespace ostrel
