#pragma once

#include <cstdint>
#include <utility>

#include "opcua/nodeid.h"
#include "opcua/typedescriptor.h"
#include "opcua/types.h"

namespace opcua {

/// A structure wrapped with its encoding id (IEC 62541-6 clause 5.2.2.15). Structures the codec
/// knows are held decoded; unknown ones keep their encoded body.
class ExtensionObject {
public:
    enum class Encoding : uint8_t { EncodedNoBody = 0, EncodedByteString = 1, EncodedXml = 2, Decoded = 3 };

    ExtensionObject() = default;

    template <typename T>
    static ExtensionObject fromDecoded(T value) {
        ExtensionObject e;
        e.encoding_ = Encoding::Decoded;
        e.box_ = detail::Box::scalar(std::move(value));
        return e;
    }
    /// Takes a value boxed by the codec (a scalar of a structure type).
    static ExtensionObject fromDecoded(detail::Box box);
    static ExtensionObject fromEncoded(NodeId encodingId, ByteString body,
                                       Encoding encoding = Encoding::EncodedByteString);

    bool isEmpty() const noexcept { return encoding_ == Encoding::EncodedNoBody && typeId_.isNull(); }
    bool isEncoded() const noexcept { return encoding_ != Encoding::Decoded; }
    bool isDecoded() const noexcept { return encoding_ == Encoding::Decoded; }
    Encoding getEncoding() const noexcept { return encoding_; }

    /// The encoding id: as received for encoded objects, the type's binary encoding for decoded ones.
    NodeId getEncodedTypeId() const;
    const ByteString& getEncodedBody() const noexcept { return body_; }

    const TypeDescriptor* getDecodedDataType() const noexcept { return box_.type(); }
    const void* getDecodedData() const noexcept { return box_.data(); }
    void* getDecodedData() noexcept { return box_.data(); }
    template <typename T>
    const T* getDecodedData() const {
        return box_.type() == &typeOf<T>() ? static_cast<const T*>(box_.data()) : nullptr;
    }
    template <typename T>
    T* getDecodedData() {
        return box_.type() == &typeOf<T>() ? static_cast<T*>(box_.data()) : nullptr;
    }

    /// Moves the decoded value out, leaving this object empty. For the codec.
    detail::Box takeDecoded() noexcept;

    friend bool operator==(const ExtensionObject& a, const ExtensionObject& b);
    friend bool operator!=(const ExtensionObject& a, const ExtensionObject& b) { return !(a == b); }

private:
    Encoding encoding_ = Encoding::EncodedNoBody;
    NodeId typeId_;
    ByteString body_;
    detail::Box box_;
};

}  // namespace opcua
