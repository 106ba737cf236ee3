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
    {
        // A write about to wait beside another sees the flag, or is woken here.
        std::lock_guard<std::mutex> lock(tally_mutex_);
    }
    tally_changed_.notify_all();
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

bool Transmitter::run(std::vector<uint8_t>& data, size_t tries, const ExchangeJournal& journal,
                      bool write) {
    std::vector<uint8_t> const request = data;
    data.clear();
    // What the controller's other exchanges have seen so far; what they see from now on while
    // this one runs counts for it, and an exchange of its own takes over what writes left
    // unanswered before it.
    Tally* tally = nullptr;
    Tally seen;
    size_t carried = 0;
    // An exchange of the controller's own counts the writes' tries from its start until its
    // outcome is settled (under the tally's lock); the tries after that are kept for the next.
    bool counting = false;
    if (journal.node != nullptr) {
        std::lock_guard<std::mutex> lock(tally_mutex_);
        tally = &tallies_[journal.node];
        seen = *tally;
        if (tally->under_way++ == 0)
            tally->unanswered_before = tally->unanswered;
        if (!write) {
            ++tally->own_under_way;
            counting = true;
            carried = std::exchange(tally->write_misses, 0);
        }
    }
    tally_changed_.notify_all();
    auto const settled = [&] {  // under the tally's lock
        if (counting) {
            --tally->own_under_way;
            counting = false;
        }
    };
    // Whatever way the exchange ends, the writes waiting beside are told.
    struct UnderWay {
        Transmitter& tx;
        Tally* tally;
        bool& counting;
        ~UnderWay() {
            if (tally != nullptr) {
                std::lock_guard<std::mutex> lock(tx.tally_mutex_);
                --tally->under_way;
                if (counting)
                    --tally->own_under_way;
            }
            tx.tally_changed_.notify_all();
        }
    } const under_way{*this, tally, counting};
    size_t own = 0;        // this exchange's unanswered tries
    size_t own_since = 0;  // of them, those after `seen`
    // The tries this exchange has had: those carried over, its own, and the others' unanswered
    // since the controller last answered anyone.
    auto const spent = [&] {
        if (tally == nullptr) {
            return own;
        }
        std::lock_guard<std::mutex> lock(tally_mutex_);
        if (tally->answered != seen.answered) {
            seen = *tally;  // it answered meanwhile: only the own tries stand
            own_since = 0;
            carried = 0;
        }
        size_t const total =
            carried + own + static_cast<size_t>(tally->unanswered - seen.unanswered - own_since);
        if (total >= tries)
            settled();
        return total;
    };
    size_t index = 0;
    while (spent() < tries) {
        // One try with its recovery holds the line; the next queues behind whoever asked
        // meanwhile.
        std::unique_lock<FifoMutex> line(mutex_);
        // The guarded station's own exchange goes first, once: the guard is served once for
        // the rest of its tries, not once for each of them.
        if (yields_to_guarded(journal.node)) {
            line.unlock();
            line.lock();
        }
        if (cancelled_ || spent() >= tries) {
            break;
        }
        bool const answered = attempt(request, index++, journal) == FrameError::Success;
        if (tally != nullptr) {
            std::lock_guard<std::mutex> lock(tally_mutex_);
            ++(answered ? tally->answered : tally->unanswered);
            tally->last_answered = answered;
            if (answered) {
                tally->write_misses = 0;
                settled();
            } else if (write && tally->own_under_way == 0) {
                ++tally->write_misses;
            }
        }
        tally_changed_.notify_all();
        if (answered) {
            data = response_;
            return !data.empty();
        }
        ++own;
        ++own_since;
        if (cancelled_) {
            break;  // a stop: the link is closed next, so neither a reset nor a pause
        }
        // The rest of a late or cut answer must not run into the next request's answer.
        link_->drain_input();
        link_->reset();
        pause(kPauseAfterFailure);
    }
    return false;
}

bool Transmitter::execute_beside(std::vector<uint8_t>& data, size_t tries,
                                 ExchangeJournal const& journal, std::chrono::milliseconds limit) {
    if (journal.node != nullptr) {
        auto const until = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(tally_mutex_);
        Tally const& tally = tallies_[journal.node];
        ++waiting_beside_;
        struct Waiting {
            size_t& count;
            ~Waiting() { --count; }
        } const counted{waiting_beside_};
        // The tally and the flag change under this lock, and are told on the condition.
        tally_changed_.wait_until(
            lock, until, [&] { return tally.last_answered || tally.under_way != 0 || cancelled_; });
        if (!tally.last_answered && tally.under_way != 0) {
            // The controller's own exchange asks it now: the write learns from that one's tries,
            // as many as it would have made itself, whether it answers, and takes the line
            // itself only once it has.
            uint64_t const answered = tally.answered;
            tally_changed_.wait(lock, [&] {
                return tally.under_way == 0 || tally.answered != answered ||
                       tally.unanswered - tally.unanswered_before >= tries || cancelled_;
            });
            if (cancelled_ || tally.answered == answered) {
                data.clear();
                return false;
            }
        }
    }
    return run(data, tries, journal, true);
}

size_t Transmitter::waiting_beside() const {
    std::lock_guard<std::mutex> lock(tally_mutex_);
    return waiting_beside_;
}

Transmitter::ErrorCode Transmitter::attempt(const std::vector<uint8_t>& request, size_t index,
                                            const ExchangeJournal& journal) {
    request_ = request;
    encode();
    bool const same_station = keep_guard(request);
    // Whatever is still on the line belongs to an earlier request: drop it before asking.
    link_->discard_input();
    auto const sent = clock_->now();
    // A failed write shows as a failed receive.
    link_->write(frame_.data(), frame_.size());
    link_->begin_reply();
    ErrorCode const result = receive();
    link_->end_reply();
    if (guard_time() > std::chrono::milliseconds::zero() &&
        (result != FrameError::Success || same_station) && !request.empty()) {
        guard_until_ = sent + 2 * guard_time();
        guarded_station_ = request[0];
        guarded_node_ = journal.node;
    }
    if (Log::journalled(journal.node)) {
        Log::write(journal.node,
                   journal_text(result_name(result), index, journal.route, request_, response_));
    }
    return result;
}

bool Transmitter::yields_to_guarded(UNode const* node) const {
    if (guarded_node_ == nullptr || node == guarded_node_ || clock_->now() >= guard_until_)
        return false;
    std::lock_guard<std::mutex> lock(tally_mutex_);
    auto const tally = tallies_.find(guarded_node_);
    return tally != tallies_.end() && tally->second.under_way != 0;
}

bool Transmitter::keep_guard(std::vector<uint8_t> const& request) {
    // A station's late answer may still come: a request to another waits for the guard to pass.
    bool const guarded = clock_->now() < guard_until_;
    bool const same = guarded && !request.empty() && request[0] == guarded_station_;
    if (guarded && !same) {
        link_->drain_for(guard_until_ - clock_->now());
        guard_until_ = {};  // kept: whatever was late has been dropped
    }
    return same;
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
