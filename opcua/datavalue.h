#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "opcua/datetime.h"
#include "opcua/statuscode.h"
#include "opcua/variant.h"

namespace opcua {

class Decoder;

/// A value with its status and time stamps (IEC 62541-4 clause 7.11); every part is optional.
class DataValue {
public:
    DataValue() = default;
    explicit DataValue(Variant value) : value_(std::move(value)), mask_(kValue) {}
    DataValue(Variant value, std::optional<DateTime> sourceTimestamp, std::optional<DateTime> serverTimestamp,
              std::optional<uint16_t> sourcePicoseconds, std::optional<uint16_t> serverPicoseconds,
              std::optional<StatusCode> status);

    template <typename T>
    static DataValue fromScalar(T value) {
        return DataValue(Variant::fromScalar(std::move(value)));
    }

    bool hasValue() const noexcept { return (mask_ & kValue) != 0; }
    bool hasStatus() const noexcept { return (mask_ & kStatus) != 0; }
    bool hasSourceTimestamp() const noexcept { return (mask_ & kSourceTimestamp) != 0; }
    bool hasServerTimestamp() const noexcept { return (mask_ & kServerTimestamp) != 0; }
    bool hasSourcePicoseconds() const noexcept { return (mask_ & kSourcePicoseconds) != 0; }
    bool hasServerPicoseconds() const noexcept { return (mask_ & kServerPicoseconds) != 0; }

    /// An empty Variant when there is no value.
    const Variant& getValue() const noexcept { return value_; }
    Variant& getValue() noexcept { return value_; }
    /// Good when no status is set.
    StatusCode getStatus() const noexcept { return status_; }
    DateTime getSourceTimestamp() const noexcept { return sourceTimestamp_; }
    DateTime getServerTimestamp() const noexcept { return serverTimestamp_; }
    uint16_t getSourcePicoseconds() const noexcept { return sourcePicoseconds_; }
    uint16_t getServerPicoseconds() const noexcept { return serverPicoseconds_; }

    void setValue(Variant value) {
        value_ = std::move(value);
        mask_ |= kValue;
    }
    void setStatus(StatusCode status) noexcept {
        status_ = status;
        mask_ |= kStatus;
    }
    void setSourceTimestamp(DateTime t) noexcept {
        sourceTimestamp_ = t;
        mask_ |= kSourceTimestamp;
    }
    void setServerTimestamp(DateTime t) noexcept {
        serverTimestamp_ = t;
        mask_ |= kServerTimestamp;
    }
    void setSourcePicoseconds(uint16_t ps) noexcept {
        sourcePicoseconds_ = ps;
        mask_ |= kSourcePicoseconds;
    }
    void setServerPicoseconds(uint16_t ps) noexcept {
        serverPicoseconds_ = ps;
        mask_ |= kServerPicoseconds;
    }
    /// Back to the empty data value, as a fresh one is; cheaper than assigning one.
    void clear() noexcept {
        if (mask_ & kValue) value_ = Variant();
        status_ = StatusCode();
        sourceTimestamp_ = DateTime();
        serverTimestamp_ = DateTime();
        sourcePicoseconds_ = 0;
        serverPicoseconds_ = 0;
        mask_ = 0;
    }
    void clearValue() noexcept;
    void clearStatus() noexcept;
    void clearSourceTimestamp() noexcept;
    void clearServerTimestamp() noexcept;

    /// Bits of the binary encoding mask (IEC 62541-6 clause 5.2.2.17), for the codec.
    enum : uint8_t {
        kValue = 0x01,
        kStatus = 0x02,
        kSourceTimestamp = 0x04,
        kServerTimestamp = 0x08,
        kSourcePicoseconds = 0x10,
        kServerPicoseconds = 0x20,
    };
    uint8_t mask() const noexcept { return mask_; }

    /// Equal when the same parts are set and equal.
    friend bool operator==(const DataValue& a, const DataValue& b);
    friend bool operator!=(const DataValue& a, const DataValue& b) { return !(a == b); }

private:
    friend class Decoder;  // decodes into the parts in place

    Variant value_;
    StatusCode status_;
    DateTime sourceTimestamp_;
    DateTime serverTimestamp_;
    uint16_t sourcePicoseconds_ = 0;
    uint16_t serverPicoseconds_ = 0;
    uint8_t mask_ = 0;
};

}  // namespace opcua
