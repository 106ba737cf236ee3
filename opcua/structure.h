#pragma once

#include "opcua/typedescriptor.h"

namespace opcua {

namespace detail {
/// Member-wise equality of two values of a described structure.
bool equalStructures(const TypeDescriptor& type, const void* a, const void* b);
}  // namespace detail

// Equality of every generated structure (those that declare DescribedStructure), member by member.
template <typename T, typename = typename T::DescribedStructure>
bool operator==(const T& a, const T& b) {
    return detail::equalStructures(typeOf<T>(), &a, &b);
}
template <typename T, typename = typename T::DescribedStructure>
bool operator!=(const T& a, const T& b) {
    return !(a == b);
}

}  // namespace opcua
