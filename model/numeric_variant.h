#pragma once

#include <cstdint>
#include <optional>

#include "opcua/ua/datatypeid.h"
#include "opcua/variant.h"

namespace ostrel {

// The number a scalar of a built-in numeric type holds (Boolean as 0 or 1), with its type;
// nothing for any other variant.
struct Number {
    opcua::ua::DataTypeId type;
    double value;
};
std::optional<Number> scalar_number(opcua::Variant const& v);

// `v` as a scalar of the numeric type `type`, so that a value reaches clients in its tag's
// declared type. Integers are held to the target's range (NaN becomes 0). A variant that is not
// a numeric scalar, or a type that is not numeric, leaves `v` as it is.
opcua::Variant as_data_type(opcua::ua::DataTypeId type, opcua::Variant const& v);

bool is_numeric(opcua::ua::DataTypeId type);

class Tag;
// What a client wrote to `tag`, for a write command: a scalar of the type the command takes
// (`expected`) or of the tag's declared type, else nothing (and nothing is sent). A Byte is a
// whole number 0..255; a Float must fit the type.
std::optional<double> written_number(Tag const& tag, opcua::Variant const& v,
                                     opcua::ua::DataTypeId expected);
std::optional<uint8_t> written_byte(Tag const& tag, opcua::Variant const& v);
std::optional<float> written_float(Tag const& tag, opcua::Variant const& v);

}  // namespace ostrel
