#include "model/numeric_variant.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/tag.h"

namespace ostrel {

using opcua::ua::DataTypeId;

namespace {

template <class T>
bool take(opcua::Variant const& v, DataTypeId id, std::optional<Number>& out) {
    if (!v.isType<T>())
        return false;
    out = Number{id, static_cast<double>(v.getScalar<T>())};
    return true;
}

template <class T>
opcua::Variant integer(double x) {
    if (std::isnan(x))
        x = 0;
    double const lo = static_cast<double>(std::numeric_limits<T>::lowest());
    double const hi = static_cast<double>(std::numeric_limits<T>::max());
    // Above 2^53 the upper bound itself may round up past the type's range.
    if (x >= hi)
        return opcua::Variant::fromScalar(std::numeric_limits<T>::max());
    if (x <= lo)
        return opcua::Variant::fromScalar(std::numeric_limits<T>::lowest());
    return opcua::Variant::fromScalar(static_cast<T>(x));
}

}  // namespace

bool is_numeric(DataTypeId type) {
    return type >= DataTypeId::Boolean && type <= DataTypeId::Double;
}

std::optional<Number> scalar_number(opcua::Variant const& v) {
    std::optional<Number> n;
    if (!v.isScalar())
        return n;
    if (v.isType<bool>()) {
        n = Number{DataTypeId::Boolean, v.getScalar<bool>() ? 1.0 : 0.0};
        return n;
    }
    take<int8_t>(v, DataTypeId::SByte, n) || take<uint8_t>(v, DataTypeId::Byte, n) ||
        take<int16_t>(v, DataTypeId::Int16, n) || take<uint16_t>(v, DataTypeId::UInt16, n) ||
        take<int32_t>(v, DataTypeId::Int32, n) || take<uint32_t>(v, DataTypeId::UInt32, n) ||
        take<int64_t>(v, DataTypeId::Int64, n) || take<uint64_t>(v, DataTypeId::UInt64, n) ||
        take<float>(v, DataTypeId::Float, n) || take<double>(v, DataTypeId::Double, n);
    return n;
}

opcua::Variant as_data_type(DataTypeId type, opcua::Variant const& v) {
    std::optional<Number> const n = scalar_number(v);
    if (!n || n->type == type || !is_numeric(type))
        return v;
    double const x = n->value;
    switch (type) {
        case DataTypeId::Boolean:
            return opcua::Variant::fromScalar(x != 0 && !std::isnan(x));
        case DataTypeId::SByte:
            return integer<int8_t>(x);
        case DataTypeId::Byte:
            return integer<uint8_t>(x);
        case DataTypeId::Int16:
            return integer<int16_t>(x);
        case DataTypeId::UInt16:
            return integer<uint16_t>(x);
        case DataTypeId::Int32:
            return integer<int32_t>(x);
        case DataTypeId::UInt32:
            return integer<uint32_t>(x);
        case DataTypeId::Int64:
            return integer<int64_t>(x);
        case DataTypeId::UInt64:
            return integer<uint64_t>(x);
        case DataTypeId::Float: {
            // Held to the finite range; infinities and NaN stay what they are.
            float const max = std::numeric_limits<float>::max();
            double const held = std::isfinite(x) ? std::fmax(-max, std::fmin(max, x)) : x;
            return opcua::Variant::fromScalar(static_cast<float>(held));
        }
        case DataTypeId::Double:
            return opcua::Variant::fromScalar(x);
        default:
            return v;
    }
}

// The number a client wrote, when it is a scalar of the type the command takes or of the tag's
// own declared type (the type it is published in, so that a client can write back what it read).
std::optional<double> written_number(Tag const& tag, opcua::Variant const& v,
                                     opcua::ua::DataTypeId expected) {
    std::optional<Number> const n = scalar_number(v);
    if (!n || (n->type != expected && n->type != tag.data_type_id_))
        return std::nullopt;
    return n->value;
}

std::optional<uint8_t> written_byte(Tag const& tag, opcua::Variant const& v) {
    std::optional<double> const x = written_number(tag, v, opcua::ua::DataTypeId::Byte);
    if (!x || !(*x >= 0 && *x <= 255) || std::trunc(*x) != *x)
        return std::nullopt;
    return static_cast<uint8_t>(*x);
}

std::optional<float> written_float(Tag const& tag, opcua::Variant const& v) {
    std::optional<double> const x = written_number(tag, v, opcua::ua::DataTypeId::Float);
    if (!x)
        return std::nullopt;
    float const max = std::numeric_limits<float>::max();
    if (std::isfinite(*x) && std::fabs(*x) > max)
        return std::nullopt;
    return static_cast<float>(*x);
}

}  // namespace ostrel
