#include "runtime/link.h"

#include <algorithm>

namespace ostrel {

void Link::begin_reply() {
    reply_deadline_ = Clock::now() + reply_cap();
}

void Link::end_reply() {
    reply_deadline_.reset();
}

void Link::cancel() {
    cancelled_ = true;
    interrupt();
}

Link::Clock::time_point Link::read_deadline() const {
    Clock::time_point const silence = Clock::now() + read_timeout();
    return reply_deadline_ ? std::min(silence, *reply_deadline_) : silence;
}

void Link::delivered(size_t n) {
    if (reply_deadline_)
        *reply_deadline_ += byte_time() * static_cast<Clock::rep>(n);
}

}  // namespace ostrel
