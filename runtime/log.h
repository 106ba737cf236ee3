#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>

namespace ostrel {
class UNode;
}

// The debug journals: one file per controller whose journal is on, one line per exchange try,
// plus "Start" and "Stop". Callers on any thread only queue a line under a mutex; one worker
// writes the queue every 300 ms, rotates a file that grew past `max_file_size_`, and drops lines
// while the journal files of the directory together exceed `max_full_size_`. The queue holds at
// most kMaxQueuedLines: a worker held up by its disk drops what comes beyond them, and once it
// writes again one line of each journal says how many. No journal file is ever deleted.
class Log {
public:
    struct message_point {
        const ostrel::UNode* node = nullptr;
        std::chrono::system_clock::time_point time;
        std::string text;
    };

    struct log_stream {
        std::ofstream stream;
        std::filesystem::path path;
        std::chrono::system_clock::time_point created;  // names the file when it is rotated
    };

    Log() = delete;

    // Opens the journal "<directory>/<name>.log" of `node` for appending; only while journals
    // are enabled and not running. Path separators and ".." in `name` are replaced, so a journal
    // always lies in the journal directory itself. A file that cannot be opened leaves the
    // journal registered and silent.
    static void register_file(const ostrel::UNode* node, const std::string& name);
    // Queues "Start" for every journal and starts the worker; only when enabled and not running.
    static void start();
    // Queues "Stop" for every journal, lets the worker write what is left, joins it and closes
    // the files; whenever the worker runs.
    static void stop();
    // Queues one line for the journal of `node`; only while enabled and running, and only for a
    // registered journal. Any thread; never waits for the disk.
    static void write(const ostrel::UNode* node, std::string text);
    // Whether a line for `node` would be queued now: callers build a costly line only then.
    static bool journalled(const ostrel::UNode* node);
    // Lines queued and not yet taken by the worker.
    static size_t queued();

    // The most lines the queue holds.
    static constexpr size_t kMaxQueuedLines = 10000;

    static std::atomic<bool> enabled_;
    static std::atomic<bool> running_;
    // The journal directory as configured. Read by register_file and start, on the thread that
    // sets it; see journal_directory().
    static std::filesystem::path default_save_path_;
    // The sizes and the check period a journal service starts with.
    static constexpr uint64_t kDefaultMaxFileSize = 268435456ULL;   // 256 MiB
    static constexpr uint64_t kDefaultMaxFullSize = 4294967296ULL;  // 4 GiB
    static constexpr int32_t kDefaultFilesCheckTimeoutSec = 60;
    // The limits as configured; file_limit() and full_limit() are what the worker applies.
    static std::atomic<uint64_t> max_file_size_;
    static std::atomic<uint64_t> max_full_size_;
    static std::atomic<uint64_t> current_full_size_;
    static std::atomic<int32_t> files_check_timeout_sec_;

    // Where the journals go: the configured directory; the per-user data directory when that is
    // empty, and below it when it is relative, never the working directory or the root. The
    // directory is made by register_file when it is missing.
    static std::filesystem::path journal_directory();
    // The per-file limit, 1 MiB at least: a smaller one would rotate after every line.
    static uint64_t file_limit();
    // The total limit, never below the per-file limit.
    static uint64_t full_limit();

private:
    static void process_logs();
    static void write(log_stream& s, const message_point& m);
    static void rotate(log_stream& s);

    static std::mutex messages_mutex_;
    static std::condition_variable wake_;
    static std::queue<message_point> messages_;
    // Lines refused since the worker last took the queue, by journal.
    static std::unordered_map<const ostrel::UNode*, size_t> dropped_;
    static std::unordered_map<const ostrel::UNode*, log_stream> logs_;
    static std::thread worker_thread_;
    static std::chrono::system_clock::time_point last_checked_time_;
    // The directory the running worker measures, taken at start().
    static std::filesystem::path working_directory_;
};

// Total size of the regular ".log" files (any letter case) below `dir`, sub-directories
// included, symbolic links not followed; 0 when `dir` does not exist.
uint64_t directory_size(const std::filesystem::path& dir);

// `t` in local time formatted with `format`; with ":" and three digits of milliseconds appended
// when `with_ms` is set.
std::string time_point_as_string(std::chrono::system_clock::time_point t, const char* format,
                                 bool with_ms);

// The rotated name of journal `p` created at `created`: "<dir>/<stem>_%Y%m%d_%H%M%S<ext>";
// empty for a path without a file name.
std::filesystem::path file_name_with_created_date(const std::filesystem::path& p,
                                                  std::chrono::system_clock::time_point created);
