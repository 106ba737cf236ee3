#include "runtime/transmitter.h"

#include <chrono>
#include <utility>

#include "runtime/log.h"

namespace ostrel {

const std::map<Transmitter::ErrorCode, std::string> Transmitter::error_codes_ = {
    {FrameError::Success, "Success"},
    {FrameError::WriteFailed, "WriteFailed"},
    {FrameError::ReadFailed, "ReadFailed"},
    {FrameError::Timeout, "Timeout"},
    {FrameError::BadCRC, "BadCRC"},
    {FrameError::BadFormat, "BadFormat"},
    {FrameError::CmdResWriting, "CmdResWriting"},
    {FrameError::CmdFailed, "CmdFailed"},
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
std::string journal_text(const std::string& result, size_t attempt, const DeviceRoute* on,
                         const std::vector<uint8_t>& sent, const std::vector<uint8_t>& received) {
    bool use_reserve = false;
    int current_reserve = -1;
    if (on != nullptr) {
        DeviceRoute::State route = on->get();
        use_reserve = route.use_reserve;
        current_reserve = use_reserve ? route.current_reserve : -1;
    }
    std::string text = "Result " + result;
    text += " Try " + std::to_string(attempt);
    text += use_reserve ? " UseReserve 1" : " UseReserve 0";
    text += " CurrentReserve " + std::to_string(current_reserve);
    text += " Send " + bytes_text(sent);
    text += " Receive " + bytes_text(received);
    return text;
}

std::string result_name(Transmitter::ErrorCode result) {
    auto name = Transmitter::error_codes_.find(result);
    return name != Transmitter::error_codes_.end() ? name->second
                                                   : std::to_string(static_cast<int>(result));
}

}  // namespace

Transmitter::Transmitter(std::unique_ptr<Link> link) : link_(std::move(link)) {}

Transmitter::~Transmitter() = default;

void Transmitter::start() {
    std::lock_guard<FifoMutex> lock(mutex_);
    cancelled_ = false;
    peers_.reopen();
    link_->resume();
    link_->open();
}

void Transmitter::stop() {
    std::lock_guard<FifoMutex> lock(mutex_);
    link_->close();
}

void Transmitter::cancel() {
    {
        std::lock_guard<std::mutex> lock(pause_mutex_);
        cancelled_ = true;
    }
    pause_.notify_all();
    // A stop waits for no write: every parked one fails now, and a later one is refused.
    peers_.cancel();
    link_->cancel();
}

void Transmitter::pause(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(pause_mutex_);
    pause_.wait_for(lock, time, [this] { return cancelled_.load(); });
}

std::string Transmitter::name() const {
    return link_->name();
}

bool Transmitter::execute(std::vector<uint8_t>& data, size_t tries,
                          const ExchangeJournal& journal) {
    return run(data, tries, journal, false);
}

bool Transmitter::execute_write(std::vector<uint8_t>& data, size_t tries,
                                ExchangeJournal const& journal) {
    return run(data, tries, journal, true);
}

WriteTurn Transmitter::admit_write(UNode const* node, size_t tries, std::chrono::milliseconds limit,
                                   std::function<void(bool go)> settle) {
    return peers_.park(node, tries, clock_->now(), limit, std::move(settle));
}

void Transmitter::expire_parked_writes() {
    peers_.expire(clock_->now());
}

size_t Transmitter::parked_writes() const {
    return peers_.parked();
}

bool Transmitter::run(std::vector<uint8_t>& data, size_t tries, const ExchangeJournal& journal,
                      bool write) {
    std::vector<uint8_t> const request = data;
    data.clear();
    // Ends after the line is let go (declared before it): one of the controller's own that ends
    // unanswered fails the writes parked on it.
    LinePeers::Exchange exchange = peers_.begin(journal.node, tries, write);
    // One try with its recovery holds the line, and the next queues behind whoever asked
    // meanwhile; but once a try went unanswered on a guarded line, the exchange keeps the line
    // for the rest of its tries: nobody else may be asked before the guard ends, and a request
    // let in between would only put a guard of its own before the station's next try. So a
    // silent station costs the line its tries and one guard, whoever else waits.
    std::unique_lock<FifoMutex> line(mutex_, std::defer_lock);
    for (size_t index = 0; !exchange.spent(); ++index) {
        if (!line.owns_lock())
            line.lock();
        if (cancelled_ || exchange.spent())
            break;
        bool const answered = attempt(request, index, journal) == FrameError::Success;
        // The writes it settles are told now, the line still held: one that a guarded exchange's
        // first try failed is not kept waiting for the rest of its tries.
        exchange.record(answered, clock_->now());
        if (answered) {
            data = response_;
            return !data.empty();
        }
        if (cancelled_)
            break;  // a stop: the link is closed next, so neither a reset nor a pause
        recover();
        if (!guarded_for(request))
            line.unlock();
    }
    return false;
}

void Transmitter::recover() {
    // The rest of a late or cut answer must not run into the next request's answer.
    link_->drain_input();
    link_->reset();
    pause(kPauseAfterFailure);
}

Transmitter::ErrorCode Transmitter::attempt(const std::vector<uint8_t>& request, size_t index,
                                            const ExchangeJournal& journal) {
    request_ = request;
    encode();
    bool const retry = keep_guard(request);
    // Whatever is still on the line belongs to an earlier request: drop it before asking.
    link_->discard_input();
    auto const sent = clock_->now();
    // A failed write shows as a failed receive.
    link_->write(frame_.data(), frame_.size());
    link_->begin_reply();
    ErrorCode result = receive();
    link_->end_reply();
    // A reply to another command is a late one, meant for another request: nobody's answer.
    if (result == FrameError::Success && journal.answers && !journal.answers(request, response_))
        result = FrameError::CmdFailed;
    if (result == FrameError::Success && retry) {
        // The answer to a retry within the guard may be the late answer to the try before: then
        // the answer to this one follows it before this try's guard ends.
        auto const guard_end = sent + 2 * guard_time();
        auto const now = clock_->now();
        size_t const after = now < guard_end ? link_->drain_for(guard_end - now) : 0;
        guard_until_ = {};
        if (after > reply_tail())
            result = FrameError::Timeout;
    }
    if (guard_time() > std::chrono::milliseconds::zero() && result != FrameError::Success &&
        !request.empty()) {
        guard_until_ = sent + 2 * guard_time();
        guarded_request_ = request;
    }
    if (Log::journalled(journal.node)) {
        Log::write(journal.node,
                   journal_text(result_name(result), index, journal.route, request_, response_));
    }
    return result;
}

bool Transmitter::guarded_for(std::vector<uint8_t> const& request) const {
    return clock_->now() < guard_until_ && !request.empty() && request == guarded_request_;
}

bool Transmitter::keep_guard(std::vector<uint8_t> const& request) {
    if (guarded_for(request))
        return true;
    // A station's late answer may still come: any other request waits for the guard to pass.
    if (auto const now = clock_->now(); now < guard_until_) {
        link_->drain_for(guard_until_ - now);
        guard_until_ = {};  // kept: whatever was late has been dropped
    }
    return false;
}

bool Transmitter::broadcast(std::vector<uint8_t> request) {
    std::lock_guard<FifoMutex> lock(mutex_);
    request_ = std::move(request);
    response_.clear();
    if (cancelled_) {
        return false;
    }
    // A link that failed (a TCP route whose peer was away) would fail this write at once, and
    // every later broadcast with it: the one try reconnects it first, as the recovery after an
    // exchange's failed try does, within the link's own connect deadline.
    if (link_->broken()) {
        link_->reset();
    }
    encode();
    keep_guard(request_);
    link_->discard_input();
    bool const sent = link_->write(frame_.data(), frame_.size());
    if (Log::journalled(nullptr)) {
        Log::write(nullptr, journal_text(sent ? "Sent" : result_name(FrameError::WriteFailed), 0,
                                         nullptr, request_, response_));
    }
    // Nobody answers; the stations are given their time to take the frame before the line
    // carries the next request (still under the lock).
    if (sent && broadcast_pause() > std::chrono::milliseconds::zero()) {
        pause(broadcast_pause());
    }
    return sent;
}

}  // namespace ostrel
