#include "model/tag_layout.h"

#include <utility>

namespace ostrel {

TagLayout& TagLayout::add(TagItems const& rows, unsigned number, std::string name,
                          std::string descr) {
    Tag::Type const kind = rows.empty() ? Tag::All : static_cast<Tag::Type>(rows.front().type);
    points_.push_back({&rows, kind, number, std::move(name), std::move(descr)});
    return *this;
}

TagLayout& TagLayout::add_range(TagItems const& rows, unsigned first, unsigned last,
                                Namer const& name) {
    for (unsigned n = first; n <= last; ++n)
        add(rows, n, name ? name(n) : std::string());
    return *this;
}

TagLayout& TagLayout::add_channels(TagItems const& rows, unsigned first, unsigned count,
                                   Namer const& name) {
    for (unsigned k = 1; k <= count; ++k)
        add(rows, first + k - 1, name(k));
    return *this;
}

}  // namespace ostrel
