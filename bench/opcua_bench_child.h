#pragma once
// A server of the benchmark as a child process: started with its arguments, it tells on its
// stdout when it is ready; closing its stdin ends it.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

/// Every child started from now on runs on processor `cpu` alone (-1: where the system puts it).
void runChildrenOn(int cpu);

class ChildProcess {
public:
    /// Runs `argv[0]` (searched in PATH) with the arguments, its environment this process's
    /// with the `NAME=VALUE` settings of `environment` added (or put in place of the same names').
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The next line of its stdout; false at its end.
    bool readLine(std::string& line);
    /// CPU seconds of the process, all its threads, user and system.
    double cpuSeconds() const;
    /// Minor page faults of the process so far (pages it took afresh from the system).
    unsigned long minorFaults() const;
    /// Resident memory of the process, bytes.
    double residentBytes() const;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

}  // namespace bench
