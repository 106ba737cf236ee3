#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "opcua/datetime.h"
#include "opcua/diagnosticinfo.h"
#include "opcua/extensionobject.h"
#include "opcua/nodeid.h"
#include "opcua/statuscode.h"
#include "opcua/typedescriptor.h"
#include "opcua/types.h"

namespace opcua {

class Decoder;

namespace detail {
[[noreturn]] void throwNotScalar();
[[noreturn]] void throwNotArray();
[[noreturn]] void throwTypeMismatch();
}  // namespace detail

/// Empty, or a scalar or array of any described type (IEC 62541-6 clause 5.2.2.16). Structures are
/// held as themselves and go on the wire as ExtensionObjects.
class Variant {
public:
    Variant() = default;

    template <typename T>
    static Variant fromScalar(T value) {
        return Variant(detail::Box::scalar(std::move(value)));
    }
    static Variant fromScalar(const char* value) { return fromScalar(std::string(value)); }
    static Variant fromScalar(std::string_view value) { return fromScalar(std::string(value)); }
    template <typename T>
    static Variant fromArray(std::vector<T> values) {
        return Variant(detail::Box::array(std::move(values)));
    }
    template <typename It>
    static Variant fromArray(It first, It last) {
        using T = typename std::iterator_traits<It>::value_type;
        return fromArray(std::vector<T>(first, last));
    }
    /// Takes a value boxed by the codec.
    explicit Variant(detail::Box box) noexcept : box_(std::move(box)) {}

    bool isEmpty() const noexcept { return box_.empty(); }
    bool isScalar() const noexcept { return !box_.empty() && !box_.isArray(); }
    bool isArray() const noexcept { return !box_.empty() && box_.isArray(); }

    template <typename T>
    bool isType() const {
        return box_.type() == &typeOf<T>();
    }
    bool isType(const TypeDescriptor& type) const noexcept { return box_.type() == &type; }
    /// Null when empty.
    const TypeDescriptor* getType() const noexcept { return box_.type(); }
    /// The data type id (ns=0) of the value; the null id when empty.
    NodeId getDataType() const noexcept;

    /// Throws BadVariantAccess: "Variant is not a scalar", or "Variant does not contain a value
    /// convertible to template type".
    template <typename T>
    const T& getScalar() const& {
        checkScalar<T>();
        return *static_cast<const T*>(box_.data());
    }
    template <typename T>
    T& getScalar() & {
        checkScalar<T>();
        return *static_cast<T*>(box_.data());
    }
    template <typename T>
    T getScalar() && {
        checkScalar<T>();
        return std::move(*static_cast<T*>(box_.data()));
    }
    template <typename T>
    T getScalarCopy() const {
        return getScalar<T>();
    }

    /// Throws BadVariantAccess: "Variant is not an array", or the type mismatch text.
    template <typename T>
    const std::vector<T>& getArray() const {
        checkArray<T>();
        return *static_cast<const std::vector<T>*>(box_.data());
    }
    template <typename T>
    std::vector<T> getArrayCopy() const {
        return getArray<T>();
    }
    std::size_t getArrayLength() const noexcept;
    const std::vector<uint32_t>& getArrayDimensions() const noexcept { return dimensions_; }
    void setArrayDimensions(std::vector<uint32_t> dimensions) { dimensions_ = std::move(dimensions); }

    /// The value with its type erased (T or std::vector<T>); null when empty. For the codec.
    const void* data() const noexcept { return box_.data(); }
    void* data() noexcept { return box_.data(); }

    friend bool operator==(const Variant& a, const Variant& b) {
        return a.box_ == b.box_ && a.dimensions_ == b.dimensions_;
    }
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

private:
    friend class Decoder;  // decodes into the box in place

    template <typename T>
    void checkScalar() const {
        if (!isScalar()) detail::throwNotScalar();
        if (!isType<T>()) detail::throwTypeMismatch();
    }
    template <typename T>
    void checkArray() const {
        if (!isArray()) detail::throwNotArray();
        if (!isType<T>()) detail::throwTypeMismatch();
    }

    detail::Box box_;
    std::vector<uint32_t> dimensions_;
};

}  // namespace opcua
