#pragma once

#include <string>

namespace ostrel {

// Queues one line for standard output. A background thread prints the lines, so a caller never
// waits for a slow or stalled terminal or pipe; when too many lines are waiting, new ones are
// dropped rather than held.
void trace_line(std::string line);
// Lines handed to trace_line so far, printed or dropped.
unsigned long long trace_count();

}  // namespace ostrel
