/*
 * Starts a benchmark server as a forked child on two pipes, optionally pinned to one processor,
 * and reads its CPU time, minor faults and resident memory from /proc. The constructor builds the
 * argument and environment arrays before forking, so the child only sets its affinity, rewires its
 * pipes and execs. The destructor closes the child's stdin, gives it five seconds to exit, then
 * kills it. runChildrenOn affects only children started after the call, since the child reads
 * childCpu right after the fork.
 */
#include "opcua_bench_child.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace bench {

namespace {
// -1 leaves placement to the system; read by every later fork.
int childCpu = -1;

/// This process's environment with `extra` put in: a setting of `extra` takes the place of one
/// of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    // The name keeps its '=', so PATH=/x yields "PATH=" and is matched as a prefix of each extra
    // setting; PATHX= therefore does not replace PATH.
    const auto named = [&](const std::string& setting) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        for (const auto& e : extra)
            if (e.compare(0, name.size(), name) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
        if (!named(*e))
            out.emplace_back(*e);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}
}  // namespace

void runChildrenOn(int cpu) {
    childCpu = cpu;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    int in[2], out[2];
    // On failure the object stays empty: readLine returns false and the destructor has nothing to
    // wait for.
    if (argv.empty() || pipe(in) != 0 || pipe(out) != 0)
        return;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Made before the fork: the child only execs.
    const std::vector<std::string> settings = environmentWith(environment);
    std::vector<char*> envp;
    for (const auto& e : settings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        if (childCpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(childCpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0)
                std::perror("sched_setaffinity");  // the figures would not be where they say
        }
        // The pipes become the child's stdin and stdout; the child closes the parent's ends so
        // that closing stdin_ in the parent gives it end of file.
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execvpe(args[0], args.data(), envp.data());
        // Reached only if exec fails; 127 follows the shell's "not found" code, and _exit skips
        // the stdio flushes and exit handlers copied from the parent.
        _exit(127);
    }
    // The parent drops the child's ends, so readLine sees end of file once the child exits.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
}

ChildProcess::~ChildProcess() {
    if (stdin_ >= 0)
        close(stdin_);
    if (pid_ > 0) {
        int status = 0;
        // Polls up to 50 times at 100 ms, five seconds in all, for the child to exit by itself.
        for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Still running after the grace period: killed, then reaped with a blocking wait.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (stdout_)
        fclose(stdout_);
}

bool ChildProcess::readLine(std::string& line) {
    char buffer[256];
    // At most 255 characters come back at a time; a longer line arrives in several calls, only the
    // last ending in a newline.
    if (!stdout_ || !std::fgets(buffer, sizeof buffer, stdout_))
        return false;
    line = buffer;
    return true;
}

namespace {
/// Fields 3 to `last` of /proc/PID/stat (the first two, pid and name, left out).
std::vector<std::string> statFields(pid_t pid, int last) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    // The name in parentheses may hold spaces or ')', so fields start after the last ')'; +2 skips
    // it and the following space.
    const auto end = text.rfind(')');
    if (end == std::string::npos)
        return out;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    // out[0] is field 3, so field k sits at index k − 3.
    for (int i = 3; i <= last && fields >> field; ++i)
        out.push_back(field);
    return out;
}
}  // namespace

double ChildProcess::cpuSeconds() const {
    const auto f = statFields(pid_, 15);  // utime and stime are fields 14 and 15
    // A process that is gone or a file that cannot be read gives too few fields and a result of 0.
    if (f.size() < 13)
        return 0;
    // f[11] and f[12] are counted in clock ticks; dividing by ticks per second gives seconds.
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

unsigned long ChildProcess::minorFaults() const {
    const auto f = statFields(pid_, 10);  // minflt is field 10
    // Field 10 sits at index 7.
    return f.size() < 8 ? 0 : std::stoul(f[7]);
}

double ChildProcess::residentBytes() const {
    const auto f = statFields(pid_, 24);  // rss (pages) is field 24
    // Field 24 at index 21, in pages, times the page size.
    return f.size() < 22 ? 0 : std::stod(f[21]) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

}  // namespace bench
