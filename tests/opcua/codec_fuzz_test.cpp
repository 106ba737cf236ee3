/*
 * Feeds the binary decoder random and corrupted input to check that it never crashes. Each input
 * goes to decodeMessage, which picks a structure from the encoding id at the front of the bytes.
 * Whatever decodes Good is encoded again, and the same bytes are also decoded as a bare Variant,
 * DataValue and ExtensionObject. One test makes short random byte strings, most of them headed by
 * a real type's encoding id. The other encodes a filled sample of each generated structure and
 * overwrites a few of its bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "sample_values.h"

namespace opcua {
namespace {

// Whatever the bytes, decoding ends with a status; what decodes also encodes again.
void decodeAndReencode(const std::vector<uint8_t>& bytes) {
    // decodeMessage is noexcept, so every failure comes back in m.status; a bad input only has to
    // end with a status that is not Good.
    DecodedMessage m = decodeMessage(bytes.data(), bytes.size());
    if (m.status == status::Good) {
        std::vector<uint8_t> out;
        EXPECT_NO_THROW(encodeMessage(m.value.data(), *m.type, out));
    }
    // These three types hold arbitrary nested content, so they are also tried on the raw bytes.
    // The status is ignored: only a crash or a sanitizer report counts as a failure.
    for (const TypeDescriptor* type : {&typeOf<Variant>(), &typeOf<DataValue>(), &typeOf<ExtensionObject>()}) {
        detail::Box value(type, false, type->ops->create());
        (void)decodeBinary(bytes.data(), bytes.size(), value.data(), *type);
    }
}

TEST(CodecFuzz, RandomBytesNeverCrashTheDecoder) {
    // A fixed seed makes a failing round come back the same on every run.
    std::mt19937 rng(20240229);
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 63 bytes, so the empty input is among them.
        std::vector<uint8_t> bytes(rng() % 64);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        // Start most inputs with a known encoding id, so that the structures' decoders are reached.
        if (bytes.size() >= 4 && round % 4 != 0) {
            const auto types = generatedDataTypes();
            const TypeDescriptor* t = types[rng() % types.size()];
            // A four-byte NodeId in namespace 0 carrying the low 16 bits of the chosen encoding
            // id, little-endian; higher bits of a larger id are dropped.
            bytes[0] = 0x01;
            bytes[1] = 0x00;
            bytes[2] = static_cast<uint8_t>(t->binaryEncodingId);
            bytes[3] = static_cast<uint8_t>(t->binaryEncodingId >> 8);
        }
        decodeAndReencode(bytes);
    }
}

TEST(CodecFuzz, MutatedMessagesNeverCrashTheDecoder) {
    std::mt19937 rng(4840);
    for (const TypeDescriptor* type : generatedDataTypes()) {
        // Only structures are encoded as messages; every other kind of type is skipped.
        if (type->kind != TypeKind::Structure) continue;
        detail::Box sample(type, false, type->ops->create());
        testing::fillSample(sample.data(), *type, 1);
        std::vector<uint8_t> valid;
        encodeMessage(sample.data(), *type, valid);
        for (int round = 0; round < 40; ++round) {
            std::vector<uint8_t> bytes = valid;
            // One to four bytes are overwritten per round; a random byte may equal the one it
            // replaces, so a round can leave the message valid.
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            decodeAndReencode(bytes);
        }
    }
}

}  // namespace
}  // namespace opcua
