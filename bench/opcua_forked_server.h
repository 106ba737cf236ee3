#pragma once
// A server of the benchmarks in a forked child process, so that its resident memory is its own;
// its port comes back through a pipe. SIGTERM stops the server and ends the child once the server
// is gone, as ostrel-serve does; the destructor kills it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "opcua/server.h"

namespace bench {

class ForkedServer {
public:
    /// Forks; the child builds a server on 127.0.0.1 and a free port, lets `setup` add to it and
    /// runs it.
    explicit ForkedServer(const std::function<void(opcua::Server&)>& setup = {});
    ~ForkedServer();
    ForkedServer(const ForkedServer&) = delete;
    ForkedServer& operator=(const ForkedServer&) = delete;

    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
    /// VmRSS: resident now; VmHWM: the most resident so far.
    double rssMiB(const char* field = "VmRSS:") const;
    /// The resident memory once it stops falling (the server hands memory back on its own time).
    double settledRssMiB() const;

    pid_t pid = -1;
    uint16_t port = 0;
};

}  // namespace bench
