#include "model/tags_folder.h"

#include <stdexcept>

#include "model/device.h"
#include "model/tag.h"

namespace ostrel {

TagsFolder::~TagsFolder() = default;

std::vector<Tag*> TagsFolder::tags() const {
    std::vector<Tag*> out;
    if (!device_)
        return out;
    auto const it = device_->folders().find(name());
    if (it == device_->folders().end())
        return out;
    for (size_t idx : it->second) {
        if (idx >= device_->tags_count())
            continue;
        if (Tag* t = device_->tag(idx))
            out.push_back(t);
    }
    return out;
}

size_t TagsFolder::children_count() const {
    return tags().size();
}

UNode* TagsFolder::child(size_t i) {
    return static_cast<TagsFolder const*>(this)->child(i);
}

UNode* TagsFolder::child(size_t i) const {
    std::vector<Tag*> const list = tags();
    if (i >= list.size())
        throw std::out_of_range("child index out of range");
    return list[i];
}

UNode* TagsFolder::find_child(std::string const& name) {
    for (Tag* t : tags())
        if (t->name() == name)
            return t;
    return nullptr;
}

void TagsFolder::add_child(UNode* node) {
    if (auto* tag = dynamic_cast<Tag*>(node))
        tag->folder_ = name();
}

void TagsFolder::set_name(std::string const& name) {
    if (!device_ || name_.empty()) {
        name_ = name;
        renamed();
        return;
    }
    if (device_->RenameFolder(name_, name)) {
        name_ = name;
        renamed();
    }
}

}  // namespace ostrel
