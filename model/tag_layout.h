#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/tag.h"
#include "model/tag_item.h"

namespace ostrel {

// A model's tag layout, stated once: its points in the order its tag set lists them, each the
// template rows its tags are made from, its number and its point text. A model builds it in its
// constructor (Device::set_layout); CreateTags makes the tag set from it, and NamesPoint and
// HasPoint answer from it.
class TagLayout {
public:
    struct Point {
        TagItems const* rows;  // a shared template list, never empty
        Tag::Type kind;        // the rows' kind
        unsigned number;
        std::string name;   // the point text; empty: the number in decimal
        std::string descr;  // the description text; empty: the point text
    };
    // Names point n of a range.
    using Namer = std::function<std::string(unsigned n)>;

    // Point `number` made from `rows`.
    TagLayout& add(TagItems const& rows, unsigned number, std::string name = {},
                   std::string descr = {});
    // Points first..last made from `rows`, point n named `name(n)` (its number when there is no
    // namer).
    TagLayout& add_range(TagItems const& rows, unsigned first, unsigned last,
                         Namer const& name = {});

    // The `count` channels of one module, points first..first + count - 1 made from `rows`, the
    // k-th (from 1) named `name(k)`.
    TagLayout& add_channels(TagItems const& rows, unsigned first, unsigned count,
                            Namer const& name);

    std::vector<Point> const& points() const { return points_; }

private:
    std::vector<Point> points_;
};

}  // namespace ostrel
