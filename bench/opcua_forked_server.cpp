#include "opcua_forked_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bench {

ForkedServer::ForkedServer(const std::function<void(opcua::Server&)>& setup) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        opcua::ServerConfig config(0);
        config.setBindAddress("127.0.0.1");
        opcua::Server server(config);
        if (setup)
            setup(server);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        std::thread serving([&server] { server.run(); });
        while (!server.isRunning())
            std::this_thread::yield();
        const uint16_t bound = server.getPort();
        if (::write(fds[1], &bound, sizeof bound) != sizeof bound)
            std::_Exit(1);
        int signal = 0;
        sigwait(&term, &signal);
        server.stop();
        serving.join();
        server.~Server();  // its sessions and items go, as at the end of main
        std::_Exit(0);
    }
    ::close(fds[1]);
    if (::read(fds[0], &port, sizeof port) != sizeof port)
        std::exit(1);
    ::close(fds[0]);
}

ForkedServer::~ForkedServer() {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

double ForkedServer::rssMiB(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

double ForkedServer::settledRssMiB() const {
    double last = rssMiB();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double now = rssMiB();
        if (now >= last - 0.05)
            return now;
        last = now;
    }
    return last;
}

}  // namespace bench
