#pragma once

#include <cstddef>

#include "model/tag.h"

namespace ostrel {

// The point numbers first..last that a model has of one kind.
struct PointSpan {
    Tag::Type type;
    unsigned first, last;
};

// Whether `tag`'s number lies within the span of its kind; a kind without a span has no points.
// The index mappings add offsets to a number unchecked: a number outside its kind's span would
// land on another point's cell, so only numbers these spans allow are ever polled.
template <size_t N>
bool InPointSpans(Tag const& tag, PointSpan const (&spans)[N]) {
    for (PointSpan const& s : spans)
        if (s.type == tag.type_)
            return tag.number_ >= s.first && tag.number_ <= s.last;
    return false;
}

}  // namespace ostrel
