#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/link.h"
#include "runtime/transmitter.h"

using Bytes = std::vector<uint8_t>;

// A transmitter without a line: every try records the request payload and takes its answer
// from a script, so tests see exactly what a controller was asked and decide what it says.
// No answer (nullopt) makes the try fail.
class ScriptedTransmitter : public ostrel::Transmitter {
public:
    using Script = std::function<std::optional<Bytes>(Bytes const& request)>;

    explicit ScriptedTransmitter(Script script = {})
        : Transmitter(std::make_unique<NullLink>()), script_(std::move(script)) {}

    void set_script(Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }
    // Every try so far, in order.
    std::vector<Bytes> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

protected:
    void encode() override { frame_ = request_; }
    ErrorCode receive() override {
        response_.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request_);
        std::optional<Bytes> answer = script_ ? script_(request_) : std::nullopt;
        if (!answer)
            return ostrel::FrameError::ReadFailed;
        response_ = *answer;
        return ostrel::FrameError::Success;
    }

private:
    struct NullLink : ostrel::Link {
        void open() override {}
        void close() override {}
        void reset() override {}
        bool write(void const*, size_t) override { return true; }
        bool read(void*, size_t) override { return false; }
    };

    mutable std::mutex mutex_;
    Script script_;
    std::vector<Bytes> requests_;
};
