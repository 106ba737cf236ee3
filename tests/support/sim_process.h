#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// ostrel-sim started by a test: its printed lines are collected as they come, a test waits for
// the ones it needs (with a deadline), and the simulator is stopped with the object.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> argv_text{OSTREL_SIM_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + argv_text[0]);
        }
        reader_ = std::thread([this, fd = out[0]] { collect(fd); });
    }

    ~SimProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reader_.join();
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first printed line (from `from` on) that starts with `prefix`, waiting up to `timeout`.
    std::optional<std::string> wait_line(
        const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10),
        size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < lines_.size(); ++i) {
                if (lines_[i].rfind(prefix, 0) == 0) {
                    found = lines_[i];
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }

    // The printed lines that start with `prefix`, once there are `count` of them, the simulator
    // has ended or `timeout` has passed. A test names the lines it expects, so that it never
    // reads them before the simulator has printed them; count 0 takes what is there now.
    std::vector<std::string> wait_lines(
        const std::string& prefix, size_t count,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::vector<std::string> result;
        changed_.wait_for(lock, timeout, [&] {
            result.clear();
            for (const auto& line : lines_) {
                if (line.rfind(prefix, 0) == 0) {
                    result.push_back(line);
                }
            }
            return result.size() >= count || ended_;
        });
        return result;
    }

    // How many lines start with `prefix`, waiting for `count` of them as wait_lines does.
    size_t wait_count(const std::string& prefix, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return wait_lines(prefix, count, timeout).size();
    }

    // The TCP port of "listening 127.0.0.1:PORT", or the path of "pty PATH", once "ready".
    uint16_t port() {
        auto line = wait_line("listening ");
        wait_line("ready");
        if (!line) {
            throw std::runtime_error("simulator did not start listening");
        }
        return static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
    std::string pty() {
        auto line = wait_line("pty ");
        wait_line("ready");
        if (!line) {
            throw std::runtime_error("simulator did not offer a pty");
        }
        return line->substr(4);
    }

private:
    void collect(int fd) {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n') {
                    lines_.push_back(partial);
                    partial.clear();
                } else {
                    partial += buffer[i];
                }
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};
