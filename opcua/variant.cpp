/*
 * Variant's out-of-line members: the BadVariantAccess throwers that the accessor templates call,
 * and the data type id and array length, both read through the box's descriptor.
 */
#include "opcua/variant.h"

#include "opcua/exception.h"

namespace opcua {

namespace detail {
void throwNotScalar() {
    throw BadVariantAccess("Variant is not a scalar");
}
void throwNotArray() {
    throw BadVariantAccess("Variant is not an array");
}
void throwTypeMismatch() {
    throw BadVariantAccess("Variant does not contain a value convertible to template type");
}
}  // namespace detail

NodeId Variant::getDataType() const noexcept {
    return box_.type() != nullptr ? NodeId(0, box_.type()->typeId) : NodeId();
}

std::size_t Variant::getArrayLength() const noexcept {
    // Empty and scalar variants both give 0.
    return isArray() ? box_.type()->ops->arraySize(box_.data()) : 0;
}

}  // namespace opcua
