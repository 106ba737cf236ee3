/*
 * Defines the bit flags for a variable's access level and a node's write mask. The IsBitmaskEnum
 * trait gives these two enums bitwise operators, so flags combine without casts, while every other
 * enum stays without the operators.
 */
#pragma once

#include <cstdint>
#include <type_traits>

namespace opcua {

/// Access-level bits of a variable node (IEC 62541-3 clause 8.57).
enum class AccessLevel : uint8_t {
    None = 0,
    CurrentRead = 1U << 0,
    CurrentWrite = 1U << 1,
    HistoryRead = 1U << 2,
    HistoryWrite = 1U << 3,
    SemanticChange = 1U << 4,
    StatusWrite = 1U << 5,
    TimestampWrite = 1U << 6,
};

/// Write-mask bits of a node (IEC 62541-3 clause 8.60).
enum class WriteMask : uint32_t {
    None = 0,
    AccessLevel = 1U << 0,
    ArrayDimensions = 1U << 1,
    BrowseName = 1U << 2,
    ContainsNoLoops = 1U << 3,
    DataType = 1U << 4,
    Description = 1U << 5,
    DisplayName = 1U << 6,
    EventNotifier = 1U << 7,
    Executable = 1U << 8,
    Historizing = 1U << 9,
    InverseName = 1U << 10,
    IsAbstract = 1U << 11,
    MinimumSamplingInterval = 1U << 12,
    NodeClass = 1U << 13,
    NodeId = 1U << 14,
    Symmetric = 1U << 15,
    UserAccessLevel = 1U << 16,
    UserExecutable = 1U << 17,
    UserWriteMask = 1U << 18,
    ValueRank = 1U << 19,
    WriteMask = 1U << 20,
    ValueForVariableType = 1U << 21,
};

// This is an opt-in trait: only enums specialised to true get the operators below. The enable_if
// default argument removes the operators from overload resolution for every other type.
template <typename E>
struct IsBitmaskEnum : std::false_type {};
template <>
struct IsBitmaskEnum<AccessLevel> : std::true_type {};
template <>
struct IsBitmaskEnum<WriteMask> : std::true_type {};

template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr E operator|(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    // The result is cast back to the underlying type before the enum cast, because uint8_t
    // operands are promoted to int.
    return static_cast<E>(static_cast<U>(static_cast<U>(a) | static_cast<U>(b)));
}
template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr E operator&(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(static_cast<U>(a) & static_cast<U>(b)));
}
template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr E operator^(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(static_cast<U>(a) ^ static_cast<U>(b)));
}
template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr E operator~(E a) noexcept {
    using U = std::underlying_type_t<E>;
    // Flips every bit of the underlying type, including bits no enumerator names. For example,
    // ~AccessLevel::None has all eight bits set.
    return static_cast<E>(static_cast<U>(~static_cast<U>(a)));
}
template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr E& operator|=(E& a, E b) noexcept {
    // The compound forms reuse the binary operators, so the result stays within the underlying
    // type.
    return a = a | b;
}
template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr E& operator&=(E& a, E b) noexcept {
    return a = a & b;
}
/// True when every bit of `bits` is set in `value`.
template <typename E, typename = std::enable_if_t<IsBitmaskEnum<E>::value>>
constexpr bool hasAll(E value, E bits) noexcept {
    // An empty bits value yields true for any value.
    return (value & bits) == bits;
}

}  // namespace opcua
