#pragma once

#include <vector>

#include "model/unode.h"

namespace ostrel {

class Device;
class Tag;

// A named view over the tags of one controller filed under one folder name. It owns nothing:
// its children are the controller's tags listed in the controller's folder index.
class TagsFolder : public UNode {
public:
    explicit TagsFolder(Device* device) : device_(device) {}
    ~TagsFolder() override;

    std::string GetXmlElement() const override { return "TagsFolder"; }
    size_t children_count() const override;
    UNode* child(size_t i) override;
    UNode* child(size_t i) const override;
    // The first tag of the folder carrying `name`.
    UNode* find_child(std::string const& name) override;
    // Moves a tag into this folder by its folder name; the controller's index is not updated.
    void add_child(UNode* node) override;
    // Renames the folder and moves its index entry; refused when the name is taken.
    void set_name(std::string const& name) override;

    std::vector<Tag*> tags() const;

private:
    Device* const device_;
};

}  // namespace ostrel
