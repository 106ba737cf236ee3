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

extern char** environ;

// A program started by a test, with its standard output (and, unless told to leave it to the
// test's own, its standard error) collected line by line as they come and its end noticed when it
// comes; every wait has a deadline. The program gets `stop_signal` with the object if it still
// runs, and the object waits for its end.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        int stop_signal = SIGKILL;
        bool collect_errors = true;
    };

    ChildProcess(std::string const& program, std::vector<std::string> const& args)
        : ChildProcess(program, args, Options{}) {}
    ChildProcess(std::string const& program, std::vector<std::string> const& args, Options options)
        : stop_signal_(options.stop_signal), open_pipes_(options.collect_errors ? 2 : 1) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (options.collect_errors)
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
        readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
        if (options.collect_errors)
            readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
        else
            ::close(err[0]);
        waiter_ = std::thread([this] {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            std::lock_guard<std::mutex> lock(mutex_);
            status_ = status;
            changed_.notify_all();
        });
    }

    ~ChildProcess() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!status_)
                ::kill(pid_, stop_signal_);
        }
        waiter_.join();
        for (auto& t : readers_)
            t.join();
    }

    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    void signal(int number) { ::kill(pid_, number); }

    // The first line of standard output (from line `from` on) that starts with `prefix`, waiting
    // up to `timeout`.
    std::optional<std::string> wait_line(
        std::string const& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10),
        size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < out_.size(); ++i)
                if (out_[i].rfind(prefix, 0) == 0) {
                    found = out_[i];
                    return true;
                }
            return output_ended();
        });
        return found;
    }

    // The lines of standard output that start with `prefix`, once there are `count` of them, the
    // output has ended or `timeout` has passed. A test names the lines it expects, so that it
    // never reads them before the program has printed them; count 0 takes what is there now.
    std::vector<std::string> wait_lines(
        std::string const& prefix, size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        changed_.wait_for(lock, timeout, [&] {
            result.clear();
            for (auto const& line : out_)
                if (line.rfind(prefix, 0) == 0)
                    result.push_back(line);
            return result.size() >= count || output_ended();
        });
        return result;
    }

    // How many lines start with `prefix`, waiting for `count` of them as wait_lines does.
    size_t wait_count(std::string const& prefix, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_lines(prefix, count, timeout).size();
    }

    // The exit code once the program has ended, waiting up to `timeout`; none when it still runs
    // or was ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return status_.has_value() && open_pipes_ == 0; });
        if (!status_ || !WIFEXITED(*status_))
            return std::nullopt;
        return WEXITSTATUS(*status_);
    }

    // The first line of standard error that contains `part`, waiting up to `timeout`: a line is
    // read some time after the program wrote it, whatever it wrote on standard output since.
    std::optional<std::string> wait_error(
        std::string const& part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            for (auto const& line : err_)
                if (line.find(part) != std::string::npos) {
                    found = line;
                    return true;
                }
            return output_ended();
        });
        return found;
    }

    // Standard error so far, one line each: all of it once wait_exit has seen the end.
    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return err_;
    }

private:
    // Under the mutex: nothing more will come, every collected stream being closed.
    bool output_ended() const { return open_pipes_ == 0; }

    void collect(int fd, std::vector<std::string>& lines) {
        std::string partial;
        char buffer[4096];
        for (;;) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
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

    int stop_signal_;
    pid_t pid_ = -1;
    std::vector<std::thread> readers_;
    std::thread waiter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    int open_pipes_;
    std::optional<int> status_;
};
