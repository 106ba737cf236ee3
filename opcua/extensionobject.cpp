/*
 * Builds and compares ExtensionObjects: a decoded one holds a boxed value and reports its type's
 * binary encoding id in namespace 0; an encoded one keeps id and body as given. takeDecoded hands
 * the box out and leaves the object empty.
 */
#include "opcua/extensionobject.h"

namespace opcua {

ExtensionObject ExtensionObject::fromDecoded(detail::Box box) {
    ExtensionObject e;
    e.encoding_ = Encoding::Decoded;
    e.box_ = std::move(box);
    return e;
}

ExtensionObject ExtensionObject::fromEncoded(NodeId encodingId, ByteString body, Encoding encoding) {
    ExtensionObject e;
    e.typeId_ = std::move(encodingId);
    e.body_ = std::move(body);
    // Decoded, or NoBody with a body, is stored as EncodedByteString, so an encoded object never
    // claims a box.
    e.encoding_ = encoding == Encoding::Decoded || (encoding == Encoding::EncodedNoBody && !e.body_.empty())
                      ? Encoding::EncodedByteString
                      : encoding;
    return e;
}

NodeId ExtensionObject::getEncodedTypeId() const {
    if (isDecoded()) return box_.type() != nullptr ? NodeId(0, box_.type()->binaryEncodingId) : NodeId();
    return typeId_;
}

detail::Box ExtensionObject::takeDecoded() noexcept {
    detail::Box out = std::move(box_);
    *this = ExtensionObject();
    return out;
}

bool operator==(const ExtensionObject& a, const ExtensionObject& b) {
    // A decoded object never equals an encoded one of the same structure.
    return a.encoding_ == b.encoding_ && a.typeId_ == b.typeId_ && a.body_ == b.body_ && a.box_ == b.box_;
}

}  // namespace opcua
