#pragma once

#include <type_traits>

namespace opcua::ua {

/// True for the enums of the standard's namespace-0 node ids, which convert to NodeId.
template <typename E>
struct IsNodeIdEnum : std::false_type {};

}  // namespace opcua::ua
