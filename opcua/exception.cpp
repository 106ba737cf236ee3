#include "opcua/exception.h"

namespace opcua {

// The names come from a table of string literals, so data() is null-terminated.
const char* BadStatus::what() const noexcept {
    return code_.name().data();
}

}  // namespace opcua
