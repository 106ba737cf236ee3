#include "runtime/transmitter.h"

#include <chrono>
#include <thread>

#include "model/device.h"
#include "runtime/log.h"

namespace ostrel {

const std::map<Transmitter::ErrorCode, std::string> Transmitter::error_codes_ = {
    {Success, "Success"},
    {WriteFailed, "WriteFailed"},
    {ReadFailed, "ReadFailed"},
    {Timeout, "Timeout"},
    {BadCRC, "BadCRC"},
    {BadFormat, "BadFormat"},
    {CmdResWriting, "CmdResWriting"},
    {CmdFailed, "CmdFailed"},
};

namespace {

constexpr std::chrono::milliseconds kPauseAfterFailure{50};

std::string bytes_text(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += std::to_string(bytes[i]);
    }
    return text;
}

// "Result %s Try %d UseReserve %s CurrentReserve %s Send %s Receive %s"
std::string journal_text(Transmitter::ErrorCode result, size_t attempt, const Device* device,
                         const std::vector<uint8_t>& sent, const std::vector<uint8_t>& received) {
    bool use_reserve = false;
    int current_reserve = -1;
    if (device != nullptr) {
        DeviceRoute::State route = device->route_.get();
        use_reserve = route.use_reserve;
        current_reserve = use_reserve ? route.current_reserve : -1;
    }
    auto name = Transmitter::error_codes_.find(result);
    std::string text = "Result ";
    text += name != Transmitter::error_codes_.end() ? name->second : std::to_string(result);
    text += " Try " + std::to_string(attempt);
    text += use_reserve ? " UseReserve 1" : " UseReserve 0";
    text += " CurrentReserve " + std::to_string(current_reserve);
    text += " Send " + bytes_text(sent);
    text += " Receive " + bytes_text(received);
    return text;
}

}  // namespace

Transmitter::Transmitter(std::unique_ptr<Link> link) : link_(std::move(link)) {}

Transmitter::~Transmitter() = default;

void Transmitter::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    link_->open();
}

void Transmitter::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    link_->close();
}

std::string Transmitter::name() const {
    return link_->name();
}

bool Transmitter::execute(Device* device, std::vector<uint8_t>& data, size_t tries) {
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = data;
    if (tries == 0 && device != nullptr && device->error_try_count_ > 0) {
        tries = static_cast<size_t>(device->error_try_count_);
    }
    bool ok = transmit(device, tries);
    data.clear();
    if (ok) {
        data = response_;
    }
    return ok && !data.empty();
}

bool Transmitter::transmit(Device* device, size_t tries) {
    encode();
    const UNode* journal = device;
    for (size_t attempt = 0; attempt < tries; ++attempt) {
        // Whatever is still on the line belongs to an earlier request: drop it before asking.
        link_->discard_input();
        // A failed write shows as a failed receive.
        link_->write(frame_.data(), frame_.size());
        ErrorCode result = receive();
        Log::write(journal, journal_text(result, attempt, device, request_, response_));
        if (result == Success) {
            return true;
        }
        link_->reset();
        std::this_thread::sleep_for(kPauseAfterFailure);
    }
    return false;
}

std::vector<uint8_t> Transmitter::time_request(const std::tm& local) {
    return Device::TimeRequest(local);
}

void Transmitter::synchronize_time() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::vector<uint8_t> request = time_request(local);
    // No controller answers a broadcast: the one try ends in a failed receive.
    execute(nullptr, request, 1);
}

}  // namespace ostrel
