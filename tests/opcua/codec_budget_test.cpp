// The decode budget: elements that take far more memory decoded than on the wire are charged
// against it, so that a message is refused before it can take a multiple of itself.
#include <gtest/gtest.h>

#include <vector>

#include "opcua/diagnosticinfo.h"
#include "opcua/encoding.h"
#include "opcua/requests.h"

namespace opcua {
namespace {

// An array of `count` elements, each encoded as `element`.
std::vector<uint8_t> arrayOf(uint32_t count, std::vector<uint8_t> element) {
    std::vector<uint8_t> out{uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
    for (uint32_t i = 0; i < count; ++i) out.insert(out.end(), element.begin(), element.end());
    return out;
}

template <typename T>
StatusCode decodeWithBudget(const std::vector<uint8_t>& bytes, std::size_t budget) {
    std::vector<T> values;
    DecodeLimits limits;
    limits.maxDecodedBytes = budget;
    try {
        Decoder decoder(bytes, limits);
        decoder.decode(values);
        return decoder.atEnd() ? StatusCode(status::Good) : StatusCode(status::BadDecodingError);
    } catch (const BadStatus& e) {
        return e.code();
    }
}

TEST(DecodeBudget, CostlyElementsAreChargedByTheirDecodedSize) {
    struct Case {
        const char* name;
        StatusCode (*decode)(const std::vector<uint8_t>&, std::size_t);
        std::vector<uint8_t> element;  // the smallest encoding of one element
    };
    const Case cases[] = {
        {"DiagnosticInfo", decodeWithBudget<DiagnosticInfo>, {0x00}},
        {"nested DiagnosticInfo", decodeWithBudget<DiagnosticInfo>, {0x40, 0x40, 0x00}},
        {"Variant", decodeWithBudget<Variant>, {0x00}},
        {"boxed Boolean Variant", decodeWithBudget<Variant>, {0x01, 0x01}},
        {"ExtensionObject", decodeWithBudget<ExtensionObject>, {0x00, 0x00, 0x00}},
    };
    constexpr uint32_t kCount = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = arrayOf(kCount, c.element);
        EXPECT_TRUE(c.decode(bytes, SIZE_MAX).isGood());
        // Decoded, each element takes more than ten times its bytes: a budget of ten times the
        // message refuses it, and says so.
        EXPECT_EQ(c.decode(bytes, 10 * bytes.size()), status::BadEncodingLimitsExceeded);
    }
}

TEST(DecodeBudget, AnExtensionObjectBodyDrawsOnTheSameBudget) {
    // The body of a known structure is decoded by an inner decoder, which must not start afresh.
    WriteRequest request;
    request.nodesToWrite.resize(1);
    request.nodesToWrite[0].value = DataValue(Variant::fromArray(std::vector<Variant>(2000)));
    const auto bytes = encodeBinary(ExtensionObject::fromDecoded(std::move(request)));
    ExtensionObject decoded;
    DecodeLimits limits;
    EXPECT_TRUE(decodeBinary(bytes, decoded, limits).isGood());
    limits.maxDecodedBytes = 10 * bytes.size();
    EXPECT_EQ(decodeBinary(bytes, decoded, limits), status::BadEncodingLimitsExceeded);
}

}  // namespace
}  // namespace opcua
