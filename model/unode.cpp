#include "model/unode.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

namespace ostrel {

size_t UNode::name_length(std::string const& name) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    return static_cast<size_t>(std::count_if(name.begin(), name.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

UNode::~UNode() {
    for (UNode* c : children_)
        delete c;
}

void UNode::Load(pugi::xml_node const& element) {
    for (pugi::xml_attribute a : element.attributes())
        if (std::strcmp(a.name(), "Name") == 0)
            name_ = a.value();
    renamed();
}

void UNode::Save(pugi::xml_node& element) {
    element.append_attribute("Name").set_value(name_.c_str());
}

size_t UNode::children_count() const {
    return children_.size();
}

UNode* UNode::child(size_t i) {
    return children_[i];
}

UNode* UNode::child(size_t i) const {
    return children_[i];
}

void UNode::add_child(UNode* node) {
    children_.push_back(node);
    node->parent_ = this;
    if (by_name_valid_)
        index_child(node);
}

std::string UNode::name() const {
    return name_;
}

void UNode::set_name(std::string const& name) {
    name_ = name;
    renamed();
}

void UNode::renamed() {
    if (parent_)
        parent_->by_name_valid_ = false;
}

void UNode::index_child(UNode* node) const {
    if (!node)
        return;
    auto const [it, added] = by_name_.try_emplace(node->name(), NameEntry{node, 1});
    if (!added)
        ++it->second.count;
}

void UNode::build_index() const {
    by_name_.clear();
    by_name_.reserve(children_.size());
    for (UNode* c : children_)
        index_child(c);
    by_name_valid_ = true;
}

long UNode::index() const {
    if (!parent_)
        return -1;
    size_t const n = parent_->children_count();
    for (size_t i = 0; i < n; ++i)
        if (parent_->child(i) == this)
            return static_cast<long>(i);
    return -1;
}

UNode* UNode::find_child(std::string const& name) {
    if (!by_name_valid_)
        build_index();
    auto const it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second.first;
}

UNode* UNode::find_child(std::function<bool(UNode const&)> pred) {
    size_t const n = children_count();
    for (size_t i = 0; i < n; ++i) {
        UNode* c = child(i);
        if (c && pred(*c))
            return c;
    }
    return nullptr;
}

void UNode::clear_children() {
    // Detach the list first, so that a child's destructor never sees a half-cleared parent.
    std::vector<UNode*> children;
    children.swap(children_);
    by_name_valid_ = false;
    for (UNode* c : children) {
        if (!c)
            continue;
        c->parent_ = nullptr;
        c->clear_children();
        delete c;
    }
}

std::vector<std::unique_ptr<UNode>> UNode::take_children() {
    std::vector<std::unique_ptr<UNode>> taken;
    for (UNode* c : children_) {
        if (!c)
            continue;
        c->parent_ = nullptr;
        taken.emplace_back(c);
    }
    children_.clear();
    by_name_valid_ = false;
    return taken;
}

bool UNode::remove(UNode* node) {
    auto it = std::find(children_.begin(), children_.end(), node);
    if (it == children_.end() || !node)
        return false;
    children_.erase(it);
    by_name_valid_ = false;
    node->clear_children();
    delete node;
    return true;
}

void UNode::remove() {
    if (parent_)
        parent_->remove(this);
    else
        delete this;
}

std::string UNode::path() {
    std::string p = name();
    for (UNode const* n = parent_; n; n = n->parent_)
        p = n->name() + "." + p;
    return p;
}

std::string UNode::path_recursive() const {
    return parent_ ? parent_->path_recursive() + "." + name() : name();
}

bool UNode::sibling_has_name(UNode const* self, std::string const& name) const {
    if (children_count() == children_.size()) {
        // Plain children: the index answers.
        if (!by_name_valid_)
            build_index();
        auto const it = by_name_.find(name);
        return it != by_name_.end() && (it->second.count > 1 || it->second.first != self);
    }
    size_t const n = children_count();
    for (size_t i = 0; i < n; ++i) {
        UNode const* c = child(i);
        if (c && c != self && c->name() == name)
            return true;
    }
    return false;
}

void UNode::IncName() {
    if (!parent_)
        return;
    // The suffix counts the siblings; after a deletion that count can repeat a name still in
    // use, so move on to the next free number.
    size_t k = parent_->children_count();
    std::string const base = name_;
    while (parent_->sibling_has_name(this, base + "_" + std::to_string(k)))
        ++k;
    name_ = base + "_" + std::to_string(k);
    renamed();
}

}  // namespace ostrel
