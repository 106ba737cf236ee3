// Fuzz target: the binary decoder on arbitrary bytes, as a message body (encoding id and
// structure) and as the built-in values that nest (variant, data value, extension object,
// diagnostic info), under the server's decode budget. Any outcome but a crash is fine.
#include <cstddef>
#include <cstdint>

#include "opcua/diagnosticinfo.h"
#include "opcua/encoding.h"

namespace {

template <typename T>
void decodeOne(const uint8_t* data, std::size_t size, const opcua::DecodeLimits& limits) {
    T value{};
    (void)opcua::decodeBinary(data, size, &value, opcua::typeOf<T>(), limits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    opcua::DecodeLimits limits;
    limits.maxDecodedBytes = size * 16 + (1U << 20);
    opcua::DecodedMessage message = opcua::decodeMessage(data, size, limits);
    if (message.status.isGood()) {
        // What decodes must encode again.
        std::vector<uint8_t> out;
        opcua::encodeMessage(message.value.data(), *message.type, out);
    }
    decodeOne<opcua::Variant>(data, size, limits);
    decodeOne<opcua::DataValue>(data, size, limits);
    decodeOne<opcua::ExtensionObject>(data, size, limits);
    decodeOne<opcua::DiagnosticInfo>(data, size, limits);
    return 0;
}
