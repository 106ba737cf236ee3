// ostrel-serve: serves a configuration file with the program's OPC UA server, without the
// configurator, for the integration tests and the benchmarks. See --help.

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/paths.h"
#include "opcua/server.h"
#include "runtime/opcua_server.h"
#include "runtime/progress_indicator.h"
#include "runtime/tcp_transmitter.h"

namespace {

char const* const kHelp =
    "Usage: ostrel-serve CONFIG [--port P] [--controller-port P]\n"
    "\n"
    "Prints \"loading CONFIG\", loads the configuration file CONFIG, starts the OPC UA server\n"
    "with its channels and prints \"ready opc.tcp://HOST:PORT\" once it runs; SIGINT or\n"
    "SIGTERM stops it (exit 0, right after \"stopped\", whatever the plant's size), also while\n"
    "it still loads the file or builds the address space.\n"
    "A file that cannot be loaded, or a start that fails, prints the reason and exits 1;\n"
    "each controller skipped for a type without a model is named on standard error.\n"
    "\n"
    "  --port P             the OPC UA port instead of the file's; 0 for any free port\n"
    "  --controller-port P  the TCP port of the controllers instead of 23847\n"
    "  --help               this text\n";

bool parse_port(std::string const& text, long& port) {
    char* end = nullptr;
    port = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && port >= 0 && port <= 65535;
}

// Takes SIGINT and SIGTERM on a thread of its own from the first moment, so that a stop during
// the load or the address-space build cancels them (through the progress they report to) instead
// of waiting for the server to run.
class StopSignals {
public:
    // The signals must be blocked in every thread already.
    explicit StopSignals(sigset_t const& signals)
        : signals_(signals), thread_([this] {
              int number = 0;
              sigwait(&signals_, &number);
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  stopped_ = true;
              }
              progress_.cancel();
              wake_.notify_all();
          }) {}
    ~StopSignals() {
        // A watcher that got no signal is woken by one of its own.
        if (!stopped())
            pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
    }

    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopped_; });
    }
    // Cancelled by the signal.
    ProgressIndicator* progress() { return &progress_; }

private:
    sigset_t const signals_;
    SharedProgress progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

// The configuration tree and the server of the run. A large plant's takes seconds to free (a
// million folders: about seven) while the process's end frees it at once, so once the server,
// the channels and the journals have stopped, and nothing is left that writes a file or a socket,
// it is left to the exit. The leak check of a sanitizer build runs at exit and reports only the
// memory that nothing reachable points to; a global is a root of its scan, so the tree held here
// is not counted (volatile, so that the store is never dropped as one nobody reads).
ostrel::OpcUAServer* volatile left_to_exit = nullptr;

void say(std::string const& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // One malloc arena, as the program has (app/main.cpp): the file is parsed on a thread of its
    // own, where a fresh arena makes a large plant's parse several times slower.
    mallopt(M_ARENA_MAX, 1);
    std::vector<std::string> const args(argv + 1, argv + argc);
    std::string config;
    long port = -1;
    long controller_port = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string const& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--port" || arg == "--controller-port") {
            long& target = arg == "--port" ? port : controller_port;
            if (i + 1 >= args.size() || !parse_port(args[i + 1], target)) {
                std::fprintf(stderr, "%s takes a port number 0..65535\n", arg.c_str());
                return 2;
            }
            ++i;
        } else if (config.empty() && !arg.empty() && arg[0] != '-') {
            config = arg;
        } else {
            std::fprintf(stderr, "unexpected argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    if (config.empty()) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // Every thread started from here on inherits the mask, so the signals reach sigwait only.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (controller_port > 0)
        ostrel::TcpTransmitter::set_port(static_cast<uint16_t>(controller_port));

    StopSignals stop(stop_signals);
    say("loading " + config);
    left_to_exit = new ostrel::OpcUAServer;
    ostrel::OpcUAServer& server = *left_to_exit;
    bool const loaded = server.load_config_file(config, stop.progress());
    for (std::string const& warning : server.load_warnings())
        std::fprintf(stderr, "%s\n", warning.c_str());
    if (!loaded && !stop.stopped()) {
        std::fprintf(stderr, "cannot load %s\n", server.load_error().c_str());
        return 1;
    }
    if (port >= 0)
        server.port_ = static_cast<uint16_t>(port);
    if (!stop.stopped() && !server.start(stop.progress()) && !stop.stopped()) {
        std::fprintf(stderr, "start failed: %s\n", server.last_error().c_str());
        return 1;
    }
    if (!stop.stopped())
        say("ready " + tcp_hostname_url(server.server_->getPort()));

    stop.wait();
    server.stop();
    say("stopped");
    return 0;
}
