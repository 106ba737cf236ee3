#pragma once
// Before and after side by side in one run: the server of this tree and the server of an older
// build of the same benchmark, each run as a child process that serves the benchmark tree, and
// measured alike, one after the other.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct CompareOptions {
    std::string before;  ///< the older benchmark binary (its --serve mode)
    /// `NAME=VALUE` settings of the older server's environment alone (its allocator's, say).
    std::vector<std::string> beforeEnvironment;
    std::vector<std::size_t> sizes{1'000, 10'000, 100'000};
    std::size_t connections = 4;    ///< batch Read clients side by side
    std::size_t perRequest = 1000;  ///< batch Read: values a request (at most the space's size)
    std::size_t rounds = 5;         ///< batch Read: the median of this many rounds
    bool batch = true;  ///< the batch Read figures (false: the single Read alone, for a profile)
    bool whole = true;  ///< beside them, one Read of every variable a request
    std::size_t singleReads = 10'000;  ///< single Read: round trips a round (0: no figure)
    std::size_t sessions = 50;         ///< the sampling load (0: none)
    std::size_t sampled = 7'400;       ///< variables each session monitors
    double windowSeconds = 5;
};

/// The tree a --serve child builds: `count` variables, counting up at every read or, with
/// `changing`, changing every 3 s (staggered), as polled tags do.
struct ServeOptions {
    std::size_t count = 0;
    bool changing = false;
};

/// Serves the tree on 127.0.0.1, port 0; prints "READY <port>" and serves until stdin closes.
int serve(const ServeOptions& options);

/// Runs the comparison; `self` is this program's own path. Prints its tables.
void compare(const std::string& self, const CompareOptions& options);

}  // namespace bench
