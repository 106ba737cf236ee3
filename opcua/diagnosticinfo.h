#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "opcua/statuscode.h"

namespace opcua {

/// Vendor diagnostics of an operation (IEC 62541-4 clause 7.12); the ints index a string table.
class DiagnosticInfo {
public:
    std::optional<int32_t> symbolicId;
    std::optional<int32_t> namespaceUri;
    std::optional<int32_t> localizedText;
    std::optional<int32_t> locale;
    std::optional<std::string> additionalInfo;
    std::optional<StatusCode> innerStatusCode;
    /// Shared and never changed after it is set, so copies stay independent values.
    std::shared_ptr<const DiagnosticInfo> innerDiagnosticInfo;

    friend bool operator==(const DiagnosticInfo& a, const DiagnosticInfo& b);
    friend bool operator!=(const DiagnosticInfo& a, const DiagnosticInfo& b) { return !(a == b); }
};

}  // namespace opcua
