/*
 * Starts a program with posix_spawn, sending its standard output and standard error into two
 * pipes. Two reader threads split each pipe into lines under one mutex, and a waiter thread stores
 * the status returned by waitpid. All three notify one condition variable, on which wait_line and
 * wait_exit sleep up to their deadlines. The destructor kills a program that has not ended, then
 * joins every thread.
 */
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the program inherits the test's environment.
extern char** environ;

// A program started by a test, with its standard output and standard error collected line by
// line as they come and its end noticed when it comes; every wait has a deadline. The program is
// killed with the object if it still runs.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    ChildProcess(std::string const& program, std::vector<std::string> const& args) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            throw std::runtime_error("pipe failed");
        // The program name is also argv[0]. posix_spawn takes it as a path and does no PATH
        // search.
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The char pointers point into argv_text, which must stay alive until posix_spawn returns.
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the write ends are copied onto descriptors 1 and 2 first, then all four
        // pipe ends are closed. The order matters: closing first would leave nothing to copy.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&actions, fd);
        int const rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) {
            ::close(out[0]);
            ::close(err[0]);
            throw std::runtime_error("cannot start " + program);
        }
        // The readers start only after a successful spawn; each owns one read end and closes it
        // itself.
        readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
        waiter_ = std::thread([this] {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            std::lock_guard<std::mutex> lock(mutex_);
            status_ = status;
            changed_.notify_all();
        });
    }

    // Kills only while no status is recorded, checked under the lock. Once the waiter has reaped
    // the program, its pid may belong to another process. The kill makes waitpid return and the
    // pipes close, so the joins can finish.
    ~ChildProcess() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!status_)
                ::kill(pid_, SIGKILL);
        }
        waiter_.join();
        for (auto& t : readers_)
            t.join();
    }

    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    void signal(int number) { ::kill(pid_, number); }

    // The first line of standard output starting with `prefix`, waiting up to `timeout`.
    std::optional<std::string> wait_line(std::string const& prefix,
                                         std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::string> found;
        // The whole of out_ is scanned on each wake, so a line that arrived before the call is
        // found too. The wait also ends once the program has ended and both pipes are drained,
        // since no more lines can come. On timeout, found stays empty.
        changed_.wait_for(lock, timeout, [&] {
            for (auto const& line : out_)
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            return status_.has_value() && open_pipes_ == 0;
        });
        return found;
    }

    // The exit code once the program has ended, waiting up to `timeout`; none when it still runs
    // or was ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for both the exit and the drained pipes, so all output is collected when it
        // returns.
        changed_.wait_for(lock, timeout, [&] { return status_.has_value() && open_pipes_ == 0; });
        // A program ended by a signal has no exit code, so that case also gives none.
        if (!status_ || !WIFEXITED(*status_))
            return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    // Standard error so far, one line each.
    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return err_;
    }

private:
    // Reads until end of file or an error, splitting on '\n' and dropping it; other bytes,
    // including '\r', stay in the line. A last line without a newline is kept. Each reader then
    // lowers open_pipes_, which tells the waits that all output is in.
    void collect(int fd, std::vector<std::string>& lines) {
        std::string partial;
        char buffer[4096];
        for (;;) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            // The lock is taken only after read returns, so a blocked read never holds the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines.push_back(partial);
                    partial.clear();
                } else {
                    partial += buffer[i];
                }
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!partial.empty())
            lines.push_back(partial);
        --open_pipes_;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    std::vector<std::thread> readers_;
    std::thread waiter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    // Starts at 2, one per reader thread; it reaches 0 when both pipes are drained.
    int open_pipes_ = 2;
    // The raw status from waitpid, empty until the waiter has it; read it with WIFEXITED and
    // WEXITSTATUS.
    std::optional<int> status_;
};
