#include "runtime/link.h"

namespace ostrel {

void Link::begin_reply() {
    reply_deadline_ = Clock::now() + read_timeout();
}

void Link::end_reply() {
    reply_deadline_.reset();
}

void Link::cancel() {
    cancelled_ = true;
    interrupt();
}

Link::Clock::time_point Link::read_deadline() const {
    return reply_deadline_ ? *reply_deadline_ : Clock::now() + read_timeout();
}

void Link::delivered(size_t n) {
    if (reply_deadline_)
        *reply_deadline_ += byte_time() * static_cast<Clock::rep>(n);
}

}  // namespace ostrel
