#include "model/unode.h"

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

namespace ostrel {

UNode::~UNode() {
    for (UNode* c : children_)
        delete c;
}

void UNode::Load(pugi::xml_node const& element) {
    for (pugi::xml_attribute a : element.attributes())
        if (std::strcmp(a.name(), "Name") == 0)
            name_ = a.value();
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
}

std::string UNode::name() const {
    return name_;
}

void UNode::set_name(std::string const& name) {
    name_ = name;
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
    size_t const n = children_count();
    for (size_t i = 0; i < n; ++i) {
        UNode* c = child(i);
        if (c && c->name() == name)
            return c;
    }
    return nullptr;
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
    return taken;
}

bool UNode::remove(UNode* node) {
    auto it = std::find(children_.begin(), children_.end(), node);
    if (it == children_.end() || !node)
        return false;
    children_.erase(it);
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
}

}  // namespace ostrel
