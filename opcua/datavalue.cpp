#include "opcua/datavalue.h"

namespace opcua {

DataValue::DataValue(Variant value, std::optional<DateTime> sourceTimestamp, std::optional<DateTime> serverTimestamp,
                     std::optional<uint16_t> sourcePicoseconds, std::optional<uint16_t> serverPicoseconds,
                     std::optional<StatusCode> status)
    : DataValue(std::move(value)) {
    if (sourceTimestamp) setSourceTimestamp(*sourceTimestamp);
    if (serverTimestamp) setServerTimestamp(*serverTimestamp);
    if (sourcePicoseconds) setSourcePicoseconds(*sourcePicoseconds);
    if (serverPicoseconds) setServerPicoseconds(*serverPicoseconds);
    if (status) setStatus(*status);
}

void DataValue::clearValue() noexcept {
    value_ = Variant();
    mask_ &= static_cast<uint8_t>(~kValue);
}

void DataValue::clearStatus() noexcept {
    status_ = StatusCode();
    mask_ &= static_cast<uint8_t>(~kStatus);
}

void DataValue::clearSourceTimestamp() noexcept {
    sourceTimestamp_ = DateTime();
    sourcePicoseconds_ = 0;
    mask_ &= static_cast<uint8_t>(~(kSourceTimestamp | kSourcePicoseconds));
}

void DataValue::clearServerTimestamp() noexcept {
    serverTimestamp_ = DateTime();
    serverPicoseconds_ = 0;
    mask_ &= static_cast<uint8_t>(~(kServerTimestamp | kServerPicoseconds));
}

bool operator==(const DataValue& a, const DataValue& b) {
    if (a.mask_ != b.mask_) return false;
    const uint8_t m = a.mask_;
    return (!(m & DataValue::kValue) || a.value_ == b.value_) &&
           (!(m & DataValue::kStatus) || a.status_ == b.status_) &&
           (!(m & DataValue::kSourceTimestamp) || a.sourceTimestamp_ == b.sourceTimestamp_) &&
           (!(m & DataValue::kServerTimestamp) || a.serverTimestamp_ == b.serverTimestamp_) &&
           (!(m & DataValue::kSourcePicoseconds) || a.sourcePicoseconds_ == b.sourcePicoseconds_) &&
           (!(m & DataValue::kServerPicoseconds) || a.serverPicoseconds_ == b.serverPicoseconds_);
}

}  // namespace opcua
