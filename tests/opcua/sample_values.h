#pragma once

#include "opcua/typedescriptor.h"

namespace opcua::testing {

/// Fills a value of any described type with non-default contents that depend on `seed`: every
/// member set, arrays of two elements, variants and extension objects of several kinds.
void fillSample(void* value, const TypeDescriptor& type, int seed, int depth = 0);

}  // namespace opcua::testing
