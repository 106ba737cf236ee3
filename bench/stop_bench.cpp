// ostrel-stop-bench: how long ostrel-serve takes to end after SIGTERM with a large Ethernet
// plant. It writes a plant of N controllers on K Ethernet channels, serves it with one or more
// ostrel-serve programs in turn (this tree's, or another tree's to compare), signals each once
// every link has connected and the channels have polled a while, and times the "stopped" line
// and the process's end. A figure to read and compare, never an assertion.
//
// Every channel's controllers are served by one ostrel-sim of their own on 127.0.0.<channel>,
// all simulators on one port (the controllers' port is one setting of ostrel-serve).

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sim_processes.h"

namespace {

using RealTime = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Printed whole by parse_options for --help or -h. The figures in parentheses are the defaults
// that Options starts with.
constexpr char const* kHelp =
    "Usage: ostrel-stop-bench [--controllers N] [--channels K] [--runs R] [--settle MS]\n"
    "                         [--period MS] [--serve PATH]... [--sim PATH]\n"
    "\n"
    "Writes a plant of N ZGK controllers spread evenly over K Ethernet channels (channel k's\n"
    "controllers on 127.0.0.k, one ostrel-sim each), serves it with each --serve program in\n"
    "turn, R rounds, and signals SIGTERM once every link has connected and the channels have\n"
    "polled for --settle ms. Prints, per run, the time from the signal to the \"stopped\" line\n"
    "and to the process's end, then the median and range per program.\n"
    "\n"
    "  --controllers N  controllers in all, 1..100000 (13514); ostrel-serve needs a descriptor\n"
    "                   each, within its hard limit\n"
    "  --channels K     Ethernet channels, 1..250 (14)\n"
    "  --runs R         rounds, each program once a round, 1..1000 (5)\n"
    "  --settle MS      polling after the last link connected, before the signal (2000)\n"
    "  --period MS      the channels' poll period (100, the shortest)\n"
    "  --serve PATH     an ostrel-serve program; repeatable (this tree's)\n"
    "  --sim PATH       the simulator program (this tree's)\n"
    "  --help           this text\n";

struct Options {
    size_t controllers = 13514;
    size_t channels = 14;
    size_t runs = 5;
    unsigned settle_ms = 2000;
    unsigned period_ms = 100;
    std::vector<std::string> serves;
    std::string sim = OSTREL_SIM_PATH;
};

// Exit code 0 for --help, 2 for a bad line, -1 to go on.
int parse(int argc, char** argv, Options& options) {
    // The lambda answers false for an unknown name, a non-numeric value where a number is needed,
    // or a number outside its range. parse_options then prints the pair and returns 2. A repeated
    // --sim or numeric option keeps the last value given, while each --serve appends.
    int const done = bench::parse_options(
        argc, argv, kHelp,
        [&](std::string const& arg, std::string const& value, std::optional<unsigned long> n) {
            if (arg == "--serve") {
                options.serves.push_back(value);
            } else if (arg == "--sim") {
                options.sim = value;
            } else if (arg == "--controllers" && n && *n >= 1 && *n <= 100000) {
                options.controllers = *n;
            } else if (arg == "--channels" && n && *n >= 1 && *n <= 250) {
                options.channels = *n;
            } else if (arg == "--runs" && n && *n >= 1 && *n <= 1000) {
                options.runs = *n;
            } else if (arg == "--settle" && n) {
                options.settle_ms = static_cast<unsigned>(*n);
            } else if (arg == "--period" && n) {
                options.period_ms = static_cast<unsigned>(*n);
            } else {
                return false;
            }
            return true;
        });
    if (done != -1)
        return done;
    // This tree's server is used only when no --serve was given. Passing one --serve therefore
    // replaces it rather than adding to it.
    if (options.serves.empty())
        options.serves.push_back(OSTREL_SERVE_PATH);
    // Either path can be empty when given as "" on the command line or left empty by the build.
    // Only the first --serve is checked.
    if (options.sim.empty() || options.serves.front().empty()) {
        std::fputs("no simulator or server: pass --sim PATH and --serve PATH\n", stderr);
        return 2;
    }
    return -1;
}

std::string host(size_t channel) {
    return "127.0.0." + std::to_string(channel + 1);
}

void write_plant(std::filesystem::path const& file, Options const& options) {
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"0\" IsLog=\"0\" />\n";
    for (size_t c = 0; c < options.channels; ++c) {
        // The remainder goes one apiece to the first channels. With 13514 controllers on 14
        // channels, 13514 / 14 = 965 remainder 4, so channels 0 to 3 get 966 and the other ten get
        // 965 (3864 + 9650 = 13514).
        size_t const count = options.controllers / options.channels +
                             (c < options.controllers % options.channels ? 1 : 0);
        out << "\t<Channel Name=\"Net" << c << "\" Type=\"1\" UpdatePeriod=\"" << options.period_ms
            << "\">\n";
        // Device names restart at C0 in every channel; every device of a channel carries that
        // channel's address.
        for (size_t d = 0; d < count; ++d)
            out << "\t\t<Device Name=\"C" << d << "\" Type=\"0\" EthernetName=\"" << host(c)
                << "\" />\n";
        out << "\t</Channel>\n";
    }
    out << "</Root>\n";
    // flush reports the stream's state, so a file that could not be opened fails here too.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

// One ostrel-serve process, its standard output read line by line through a pipe.
class Serve {
public:
    // The child gets the pipe's write end as standard output and closes both original ends. The
    // parent then closes its own write end, so a read returns end of file once the server's copies
    // are gone. Standard error is left as the bench's own.
    Serve(std::string const& program, std::string const& plant, uint16_t controller_port) {
        int pipe_ends[2];
        if (::pipe(pipe_ends) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        std::string const port = std::to_string(controller_port);
        std::vector<std::string> args{program, plant, "--port", "0", "--controller-port", port};
        std::vector<char*> argv = bench::argv_of(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
        int const rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[1]);
        out_ = pipe_ends[0];
        if (rc != 0) {
            ::close(out_);
            throw std::system_error(rc, std::generic_category(), "cannot start " + program);
        }
    }
    // Reached with a live pid only when measure leaves before wait_exit, for instance by throwing.
    // wait_exit clears pid_ so a reaped, possibly reused pid is never killed.
    ~Serve() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Serve(Serve const&) = delete;
    Serve& operator=(Serve const&) = delete;

    // The next line that starts with `prefix`, or nothing when the output ends or the deadline
    // passes first.
    std::optional<std::string> wait_line(std::string const& prefix, RealTime::time_point deadline) {
        // Lines that do not match are consumed and lost. The rest of the buffer is kept, so output
        // read while awaiting "ready" can still answer a later wait for "stopped". A final line
        // without a newline is never matched.
        for (;;) {
            for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            // The truncation to milliseconds means that under 1 ms left counts as none, which
            // keeps the poll timeout from being 0 while time remains.
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RealTime::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // Timeouts and interrupted polls loop back to recheck the buffer and the deadline.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            ssize_t const n = ::read(out_, chunk, sizeof chunk);
            // Zero means every write end is closed; a read error ends the wait the same way.
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Its open descriptors now.
    size_t descriptors() const {
        // Counts the entries of the Linux /proc fd directory, stopping at the first error. A
        // process that is gone or unreadable counts 0 or a partial number.
        std::error_code ec;
        size_t n = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec),
             end;
             !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }

    void signal(int number) const { ::kill(pid_, number); }
    // Waits for the end; the exit code, or -1 for a signal.
    int wait_exit() {
        // WEXITSTATUS is read only for a normal exit; a process ended by a signal gives -1.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

struct Run {
    size_t links = 0;     // descriptors beyond the idle process's when signalled
    // Stays -1 when no "stopped" line came within the 60 s after the signal.
    double stopped = -1;  // seconds from the signal; -1: none
    double exited = -1;
    int exit_code = -1;
};

double seconds(RealTime::duration d) {
    return std::chrono::duration<double>(d).count();
}

Run measure(std::string const& program, std::string const& plant, uint16_t port,
            Options const& options) {
    Run run;
    Serve serve(program, plant, port);
    if (!serve.wait_line("ready", RealTime::now() + 120s))
        throw std::runtime_error(program + " did not print \"ready\"");
    // Each link connects at its controller's first poll.
    auto const give_up = RealTime::now() + 60s;
    // The count covers all the server's descriptors, not only links, so it can reach `controllers`
    // with a few links still unconnected. After 60 s the run goes on anyway, and the descriptors
    // column shows how far it got.
    while (serve.descriptors() < options.controllers && RealTime::now() < give_up)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.settle_ms));
    run.links = serve.descriptors();
    // The clock starts just before the signal. Both times therefore include the pipe read or
    // waitpid latency after the event itself.
    auto const signalled = RealTime::now();
    serve.signal(SIGTERM);
    if (serve.wait_line("stopped", RealTime::now() + 60s))
        run.stopped = seconds(RealTime::now() - signalled);
    run.exit_code = serve.wait_exit();
    run.exited = seconds(RealTime::now() - signalled);
    return run;
}

std::string load_average() {
    std::string text = bench::read_text("/proc/loadavg");
    // Keeps the first three space-separated fields, the 1, 5 and 15 minute averages. For example,
    // "0.52 0.48 0.40 1/123 4567" gives "0.52 0.48 0.40".
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

// Takes the values by value, so sorting leaves the caller's vector alone.
void print_summary(std::string const& label, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // After sorting, a front below 0 means at least one run recorded -1, so no median is printed.
    if (values.empty() || values.front() < 0) {
        std::printf("  %-10s  (a run without it)\n", label.c_str());
        return;
    }
    size_t const n = values.size();
    // With 5 runs the median is values[2]; with 4 it is the mean of values[1] and values[2].
    double const median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("  %-10s  median %.3f s (%.3f to %.3f)\n", label.c_str(), median, values.front(),
                values.back());
}

int run(Options const& options) {
    bench::SimProcesses sims(options.sim);
    // Port 0 lets the system choose the first simulator's port. The port is then read after the
    // last ':' of its "listening " line, and the other simulators bind that same port on their own
    // addresses, so a single --controller-port reaches every channel.
    sims.spawn({"--tcp", host(0) + ":0"});
    std::string const first = sims.wait_line(0, "listening ");
    uint16_t const port = static_cast<uint16_t>(std::stoul(first.substr(first.rfind(':') + 1)));
    for (size_t c = 1; c < options.channels; ++c)
        sims.spawn({"--tcp", host(c) + ":" + std::to_string(port)});
    // Every simulator must print "ready" before the plant is served, or its channel's first polls
    // could fail.
    for (size_t c = 0; c < options.channels; ++c)
        sims.wait_line(c, "ready");

    // The process id in the name keeps concurrent benches from sharing a plant file.
    std::filesystem::path const plant =
        std::filesystem::temp_directory_path() /
        ("ostrel-stop-bench-" + std::to_string(::getpid()) + ".xml");
    write_plant(plant, options);

    std::printf(
        "%zu controllers on %zu Ethernet channels, poll period %u ms, SIGTERM %u ms "
        "after every link connected; load average %s\n",
        options.controllers, options.channels, options.period_ms, options.settle_ms,
        load_average().c_str());
    std::printf("program  round  descriptors  \"stopped\"  exit    code\n");
    std::vector<std::vector<Run>> runs(options.serves.size());
    try {
        // Programs alternate within each round, so drift in machine load falls on every program
        // alike.
        for (size_t r = 0; r < options.runs; ++r) {
            for (size_t s = 0; s < options.serves.size(); ++s) {
                Run const run = measure(options.serves[s], plant.string(), port, options);
                runs[s].push_back(run);
                // A missing "stopped" line prints as -1.000 s, and a signal death as code -1.
                std::printf("%-7zu  %5zu  %11zu  %7.3f s  %5.3f s  %d\n", s + 1, r + 1, run.links,
                            run.stopped, run.exited, run.exit_code);
                std::fflush(stdout);
            }
        }
    } catch (...) {
        std::filesystem::remove(plant);
        throw;
    }
    std::filesystem::remove(plant);
    std::printf("load average at the end %s\n", load_average().c_str());
    for (size_t s = 0; s < options.serves.size(); ++s) {
        std::printf("program %zu: %s\n", s + 1, options.serves[s].c_str());
        std::vector<double> stopped, exited;
        for (Run const& run : runs[s]) {
            stopped.push_back(run.stopped);
            exited.push_back(run.exited);
        }
        print_summary("\"stopped\"", stopped);
        print_summary("exit", exited);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // 0 and 2 end the bench at once; only -1 goes on.
    if (int const code = parse(argc, argv, options); code >= 0)
        return code;
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return run(options);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "ostrel-stop-bench: %s\n", e.what());
        return 1;
    }
}
