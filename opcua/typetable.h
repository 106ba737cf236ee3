#pragma once

// The descriptor tables behind typeOf<T>(); for the generated sources and the codec.
#include <cstddef>
#include <cstring>

#include "opcua/typedescriptor.h"

namespace opcua::detail {

extern const TypeDescriptor kBuiltinTypes[25];  ///< indexed by built-in type id - 1
extern const TypeDescriptor kGeneratedTypes[];  ///< enumerations, then structures
extern const std::size_t kGeneratedTypeCount;

/// The bits of a float or double as an integer of the same size, and back.
template <typename To, typename From>
To bitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

/// The accessor of member P of structure C, for the generated member tables.
template <typename C, typename M, M C::*P>
void* member(void* object) {
    return &(static_cast<C*>(object)->*P);
}

}  // namespace opcua::detail

#define OPCUA_MEMBER(C, field, type, array) \
    { #field, type, &::opcua::detail::member < C, decltype(C::field), &C::field>, array }
