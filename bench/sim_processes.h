// Simulator processes for the benchmarks that poll simulated controllers, and the number parsing
// of their command lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

inline std::string read_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A whole decimal number of at most nine digits, or nothing.
inline std::optional<unsigned long> parse_number(std::string const& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return std::nullopt;
    return std::stoul(text);
}

// `args` as the argument vector posix_spawn takes; it points into `args`, which must outlive it.
inline std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The command line of a bench: `--help` prints `help`; every other argument is a name with its
// value, handed to `take` with the value as a number where it is one; `take` answers false for a
// name it does not know or a value out of its range. Exit code 0 for --help, 2 for a bad line,
// -1 to go on.
inline int parse_options(int argc, char** argv, char const* help,
                         std::function<bool(std::string const& name, std::string const& value,
                                            std::optional<unsigned long> number)> const& take) {
    for (int i = 1; i < argc; ++i) {
        std::string const name = argv[i];
        if (name == "--help" || name == "-h") {
            std::fputs(help, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s: unknown or missing its value (see --help)\n", name.c_str());
            return 2;
        }
        std::string const value = argv[++i];
        if (!take(name, value, parse_number(value))) {
            std::fprintf(stderr, "bad argument %s %s (see --help)\n", name.c_str(), value.c_str());
            return 2;
        }
    }
    return -1;
}

// Simulator processes, each printing to its own file in a temporary directory (a pipe would have
// to be drained by the bench, and its CPU would count). The destructor stops every one that was
// started.
class SimProcesses {
public:
    explicit SimProcesses(std::string program) : program_(std::move(program)) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ostrel-bench-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        dir_ = pattern;
    }

    ~SimProcesses() {
        for (Sim const& sim : sims_)
            if (sim.running)
                ::kill(sim.pid, SIGTERM);
        for (Sim const& sim : sims_)
            if (sim.running)
                reap(sim.pid);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    SimProcesses(SimProcesses const&) = delete;
    SimProcesses& operator=(SimProcesses const&) = delete;

    // Starts the simulator with `args`; returns its index.
    size_t spawn(std::vector<std::string> args) {
        size_t const index = sims_.size();
        std::string const out = output(index).string();
        args.insert(args.begin(), program_);
        std::vector<char*> argv = argv_of(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        int const rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::system_error(rc, std::generic_category(), "cannot start " + program_);
        sims_.push_back({pid, true});
        return index;
    }

    // The first line of simulator `index`'s output that starts with `prefix`, awaited for up to
    // 10 s; a simulator that ends or stays silent raises with what it printed.
    std::string wait_line(size_t index, std::string const& prefix) {
        using namespace std::chrono_literals;
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::istringstream text(read_text(output(index)));
            for (std::string line; std::getline(text, line);)
                if (line.rfind(prefix, 0) == 0)
                    return line;
            int status = 0;
            Sim& sim = sims_[index];
            bool const ended = ::waitpid(sim.pid, &status, WNOHANG) == sim.pid;
            if (ended)
                sim.running = false;
            if (ended || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("simulator " + std::to_string(index + 1) +
                                         " printed no \"" + prefix +
                                         "...\" line; its output: " + read_text(output(index)));
            std::this_thread::sleep_for(2ms);
        }
    }

private:
    std::filesystem::path output(size_t index) const {
        return dir_ / ("sim-" + std::to_string(index + 1) + ".out");
    }

    // Waits up to 5 s for a simulator asked to end, then kills it.
    static void reap(pid_t pid) {
        using namespace std::chrono_literals;
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    std::string program_;
    std::filesystem::path dir_;
    // A simulator's pid is signalled and awaited only while it runs: it may have been reaped
    // already, and its number reused.
    struct Sim {
        pid_t pid;
        bool running;
    };
    std::vector<Sim> sims_;
};

}  // namespace bench
