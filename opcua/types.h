#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace opcua {

class Decoder;

/// OPC UA String. A null string and an empty one are not told apart (both are encoded as null).
using String = std::string;

/// 16-byte GUID (IEC 62541-6 clause 5.2.2.7).
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    /// "72962B91-FA75-4AE6-8D28-B404DC7DAF63"
    std::string toString() const;
    /// Parses the form toString() gives (hex digits in either case); false on malformed text.
    static bool parse(std::string_view text, Guid& out) noexcept;
    bool isNull() const noexcept { return *this == Guid{}; }

    friend bool operator==(const Guid& a, const Guid& b) noexcept {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && a.data4 == b.data4;
    }
    friend bool operator!=(const Guid& a, const Guid& b) noexcept { return !(a == b); }
    friend bool operator<(const Guid& a, const Guid& b) noexcept {
        return std::tie(a.data1, a.data2, a.data3, a.data4) < std::tie(b.data1, b.data2, b.data3, b.data4);
    }
};

/// Opaque bytes. An empty ByteString is encoded as the null ByteString.
class ByteString {
public:
    ByteString() = default;
    explicit ByteString(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit ByteString(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

    const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
    std::vector<uint8_t>& bytes() noexcept { return bytes_; }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    std::string toBase64() const;
    static bool fromBase64(std::string_view text, ByteString& out);

    friend bool operator==(const ByteString& a, const ByteString& b) noexcept { return a.bytes_ == b.bytes_; }
    friend bool operator!=(const ByteString& a, const ByteString& b) noexcept { return a.bytes_ != b.bytes_; }
    friend bool operator<(const ByteString& a, const ByteString& b) noexcept { return a.bytes_ < b.bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

/// An XML fragment, kept as text.
class XmlElement {
public:
    XmlElement() = default;
    explicit XmlElement(std::string xml) : xml_(std::move(xml)) {}

    const std::string& get() const noexcept { return xml_; }

    friend bool operator==(const XmlElement& a, const XmlElement& b) noexcept { return a.xml_ == b.xml_; }
    friend bool operator!=(const XmlElement& a, const XmlElement& b) noexcept { return a.xml_ != b.xml_; }

private:
    std::string xml_;
};

/// A name qualified by a namespace index (browse names).
class QualifiedName {
public:
    QualifiedName() = default;
    QualifiedName(uint16_t namespaceIndex, std::string name) : ns_(namespaceIndex), name_(std::move(name)) {}

    uint16_t getNamespaceIndex() const noexcept { return ns_; }
    const std::string& getName() const noexcept { return name_; }
    /// "1:Name", or "Name" in namespace 0.
    std::string toString() const;

    friend bool operator==(const QualifiedName& a, const QualifiedName& b) noexcept {
        return a.ns_ == b.ns_ && a.name_ == b.name_;
    }
    friend bool operator!=(const QualifiedName& a, const QualifiedName& b) noexcept { return !(a == b); }
    friend bool operator<(const QualifiedName& a, const QualifiedName& b) noexcept {
        return std::tie(a.ns_, a.name_) < std::tie(b.ns_, b.name_);
    }

private:
    friend class Decoder;  // decodes the name in place

    uint16_t ns_ = 0;
    std::string name_;
};

/// Human-readable text with its locale ("en-US"); either may be empty.
class LocalizedText {
public:
    LocalizedText() = default;
    LocalizedText(std::string locale, std::string text) : locale_(std::move(locale)), text_(std::move(text)) {}

    const std::string& getLocale() const noexcept { return locale_; }
    const std::string& getText() const noexcept { return text_; }

    friend bool operator==(const LocalizedText& a, const LocalizedText& b) noexcept {
        return a.locale_ == b.locale_ && a.text_ == b.text_;
    }
    friend bool operator!=(const LocalizedText& a, const LocalizedText& b) noexcept { return !(a == b); }

private:
    std::string locale_;
    std::string text_;
};

}  // namespace opcua
