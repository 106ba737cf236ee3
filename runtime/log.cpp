#include "runtime/log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "model/paths.h"

namespace fs = std::filesystem;
using std::chrono::system_clock;

std::atomic<bool> Log::enabled_{false};
std::atomic<bool> Log::running_{false};
std::filesystem::path Log::default_save_path_ = local_appdata_path();
std::atomic<uint64_t> Log::max_file_size_{kDefaultMaxFileSize};
std::atomic<uint64_t> Log::max_full_size_{kDefaultMaxFullSize};
// Not measured yet: nothing can be written before start() has measured the directory.
std::atomic<uint64_t> Log::current_full_size_{UINT64_MAX};
std::atomic<int32_t> Log::files_check_timeout_sec_{kDefaultFilesCheckTimeoutSec};

std::mutex Log::messages_mutex_;
std::condition_variable Log::wake_;
std::queue<Log::message_point> Log::messages_;
std::unordered_map<const ostrel::UNode*, size_t> Log::dropped_;
std::unordered_map<const ostrel::UNode*, Log::log_stream> Log::logs_;
std::thread Log::worker_thread_;
system_clock::time_point Log::last_checked_time_ = system_clock::now();
std::filesystem::path Log::working_directory_;

namespace {

constexpr std::chrono::milliseconds kWorkerCycle{300};
constexpr const char* kLineTimeFormat = "%d.%m.%Y %H:%M:%S";

// A controller or link name never reaches outside the journal directory.
std::string safe_file_name(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at)) {
        name.replace(at, 2, "__");
    }
    return name;
}

bool path_taken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// `target`, or the first of "<stem>_1<ext>", "<stem>_2<ext>", ... that does not exist yet, so a
// second rotation within one second never replaces the first one's file.
fs::path free_rotation_target(const fs::path& target) {
    if (target.empty() || !path_taken(target)) {
        return target;
    }
    const std::string base = (target.parent_path() / target.stem()).string();
    const std::string ext = target.extension().string();
    for (unsigned n = 1;; ++n) {
        fs::path candidate = base + "_" + std::to_string(n) + ext;
        if (!path_taken(candidate)) {
            return candidate;
        }
    }
}

constexpr uint64_t kMinFileLimit = 1048576;  // the settings dialog's lower bound, 1 MiB

// Makes the journal directory when it is missing; a directory that cannot be made is reported
// once, and its journals stay silent.
void make_directory(const fs::path& dir) {
    static std::mutex reported_mutex;
    static fs::path reported;
    std::error_code ec;
    if (fs::is_directory(dir, ec) || fs::create_directories(dir, ec)) {
        return;
    }
    std::lock_guard<std::mutex> lock(reported_mutex);
    if (reported != dir) {
        reported = dir;
        std::fprintf(stderr, "journal directory %s cannot be made: %s\n", dir.c_str(),
                     ec.message().c_str());
    }
}

}  // namespace

fs::path Log::journal_directory() {
    const fs::path base = local_appdata_path();
    if (default_save_path_.empty()) {
        return base;
    }
    return default_save_path_.is_relative() ? base / default_save_path_ : default_save_path_;
}

uint64_t Log::file_limit() {
    return std::max<uint64_t>(max_file_size_, kMinFileLimit);
}

uint64_t Log::full_limit() {
    return std::max<uint64_t>(max_full_size_, file_limit());
}

void Log::register_file(const ostrel::UNode* node, const std::string& name) {
    if (!enabled_ || running_ || node == nullptr) {
        return;
    }
    const fs::path dir = journal_directory();
    make_directory(dir);
    fs::path path = dir.string() + "/" + safe_file_name(name) + ".log";
    std::lock_guard<std::mutex> lock(messages_mutex_);
    log_stream& journal = logs_[node];
    journal.stream.close();
    journal.stream.clear();
    journal.stream.open(path, std::ios::out | std::ios::app);
    journal.path = path;
    journal.created = system_clock::time_point{};
}

void Log::start() {
    if (!enabled_ || running_ || worker_thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(messages_mutex_);
        const auto now = system_clock::now();
        for (auto& [node, journal] : logs_) {
            journal.created = now;
            messages_.push({node, now, "Start"});
        }
        working_directory_ = journal_directory();
    }
    current_full_size_ = directory_size(working_directory_);
    running_ = true;
    worker_thread_ = std::thread(process_logs);
}

void Log::stop() {
    if (!worker_thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(messages_mutex_);
        const auto now = system_clock::now();
        for (auto& entry : logs_) {
            messages_.push({entry.first, now, "Stop"});
        }
        running_ = false;
    }
    wake_.notify_all();
    worker_thread_.join();
    std::lock_guard<std::mutex> lock(messages_mutex_);
    for (auto& entry : logs_) {
        entry.second.stream.close();
    }
}

void Log::write(const ostrel::UNode* node, std::string text) {
    if (!enabled_ || !running_) {
        return;
    }
    std::lock_guard<std::mutex> lock(messages_mutex_);
    // logs_ changes only in register_file, under this lock and never while running.
    if (logs_.find(node) == logs_.end()) {
        return;
    }
    if (messages_.size() >= kMaxQueuedLines) {
        ++dropped_[node];
        return;
    }
    messages_.push({node, system_clock::now(), std::move(text)});
}

bool Log::journalled(const ostrel::UNode* node) {
    if (!enabled_ || !running_ || node == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(messages_mutex_);
    return logs_.find(node) != logs_.end();
}

size_t Log::queued() {
    std::lock_guard<std::mutex> lock(messages_mutex_);
    return messages_.size();
}

void Log::process_logs() {
    if (!enabled_) {
        return;
    }
    std::unique_lock<std::mutex> lock(messages_mutex_);
    for (;;) {
        const auto cycle_start = std::chrono::steady_clock::now();
        std::queue<message_point> batch;
        batch.swap(messages_);
        // The lines refused while the worker was held up came after those it takes now.
        const auto now = system_clock::now();
        for (const auto& [node, count] : dropped_) {
            batch.push(
                {node, now,
                 "Dropped " + std::to_string(count) + " lines: the journal could not keep up"});
        }
        dropped_.clear();
        if (!running_ && batch.empty()) {
            return;
        }
        lock.unlock();
        // logs_ changes only in register_file, which does nothing while the worker runs.
        for (; !batch.empty(); batch.pop()) {
            auto journal = logs_.find(batch.front().node);
            if (journal != logs_.end()) {
                write(journal->second, batch.front());
            }
        }
        current_full_size_ = directory_size(working_directory_);
        lock.lock();
        wake_.wait_until(lock, cycle_start + kWorkerCycle, [] { return !running_; });
    }
}

void Log::write(log_stream& s, const message_point& m) {
    if (current_full_size_ > full_limit()) {
        const auto now = system_clock::now();
        auto since = std::chrono::duration_cast<std::chrono::seconds>(now - last_checked_time_);
        if (since.count() < files_check_timeout_sec_) {
            return;
        }
        last_checked_time_ = now;
        current_full_size_ = directory_size(working_directory_);
        if (current_full_size_ > full_limit()) {
            return;
        }
    }
    if (!s.stream.is_open()) {
        return;
    }
    s.stream << time_point_as_string(m.time, kLineTimeFormat, true) << ' ' << m.text << '\n';
    s.stream.flush();

    std::error_code ec;
    const uintmax_t size = fs::file_size(s.path, ec);
    // A file removed while open cannot be measured: it is left as it is.
    if (!ec && size > file_limit()) {
        rotate(s);
    }
}

void Log::rotate(log_stream& s) {
    s.stream.close();
    const fs::path target = free_rotation_target(file_name_with_created_date(s.path, s.created));
    std::error_code ec;
    if (target.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
    } else {
        fs::rename(s.path, target, ec);
    }
    std::string failure;
    if (ec) {
        failure = time_point_as_string(system_clock::now(), kLineTimeFormat, true) +
                  " Fail rename '" + s.path.string() + "' to '" + target.string() + "'\n";
    }
    s.stream.clear();
    s.stream.open(s.path, std::ios::out | std::ios::app);
    if (!s.stream.is_open() || !s.stream.good()) {
        s.stream.close();  // silent until registered again
        return;
    }
    if (ec) {
        // The journal stays silent until the next server start registers it again.
        s.stream << failure;
        s.stream.close();
    } else {
        s.created = system_clock::now();
    }
}

uint64_t directory_size(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        return 0;
    }
    uint64_t total = 0;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        const fs::file_status status = it->symlink_status(entry_ec);
        if (entry_ec) {
            break;
        }
        if (!fs::is_regular_file(status)) {
            continue;
        }
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext != ".log") {
            continue;
        }
        const uintmax_t size = it->file_size(entry_ec);
        if (entry_ec) {
            break;
        }
        total += size;
    }
    return total;
}

std::string time_point_as_string(system_clock::time_point t, const char* format, bool with_ms) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(t.time_since_epoch());
    const auto secs = floor<seconds>(since_epoch);
    const auto ms = (since_epoch - secs).count();
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&tt, &local);
    char buffer[32];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    std::string text(buffer, length);
    if (with_ms) {
        char millis[8];
        std::snprintf(millis, sizeof millis, ":%03d", static_cast<int>(ms));
        text += millis;
    }
    return text;
}

fs::path file_name_with_created_date(const fs::path& p, system_clock::time_point created) {
    if (p.empty() || !p.has_filename()) {
        return {};
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(p, ec);
    if (ec) {
        absolute = p;
    }
    return absolute.parent_path().string() + "/" + p.stem().string() +
           time_point_as_string(created, "_%Y%m%d_%H%M%S", false) + p.extension().string();
}

namespace {
// A worker still running at exit is stopped and joined before the statics above go away.
struct StopJournalsAtExit {
    ~StopJournalsAtExit() { Log::stop(); }
} stop_journals_at_exit;
}  // namespace
