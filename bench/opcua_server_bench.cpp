// Our OPC UA server against node-opcua serving the same tree, side by side in one run: batch
// Read throughput, single Read round trip, data-change notification capacity, address-space
// build time and resident memory per variable; measured through two load generators, the raw
// bench client and our opcua::Client.
//
//   opcua_server_bench [N=10000] [path/to/opcua_node_server.js | none] [options]   (see --help)
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "opcua/server.h"
#include "opcua/ua/nodeids.h"
#include "opcua_bench_child.h"
#include "opcua_bench_compare.h"
#include "opcua_bench_load.h"
#include "opcua_bench_tree.h"

using namespace opcua;
using bench::variable;
using Steady = std::chrono::steady_clock;

namespace {

// Parsed command line: every field keeps its default unless an option sets it. serve and compare
// stay empty until one of their options appears, and main checks serve first, then compare, before
// the plain side-by-side run.
struct Options {
    std::size_t count = 10'000;
    // parse fills this in and then raises it to at least 1000, so the value used is never below
    // 1000.
    std::size_t nodeCount = 0;  // 0: min(count, 5000)
    // The value "none" (second positional argument) makes main skip the node-opcua run, and every
    // node-opcua column then prints "-".
    std::string script = OPCUA_BENCH_NODE_SERVER;
    bench::ReadOptions reads;
    bench::NotificationOptions notifications;
    /// Our client creates one item per request: its ramp stops earlier, or creating the items
    /// of many sessions on a loaded server would take minutes.
    std::size_t clientMaxSessions = 4;
    // Cleared by --raw-only, so loadGenerators returns only the raw client and only one table and
    // one ramp line per server are printed.
    bool ourClient = true;
    /// 1: everything on one processor; 2: the servers on one, this process on another.
    int cores = 0;
    /// The servers on the last processor this process may use, this process on the others.
    bool serverCore = false;
    // Set by --serve or --serve-changing; main then hands over to bench::serve and measures
    // nothing itself.
    std::optional<bench::ServeOptions> serve;
    // Created by the first option that touches it (--sizes, --rounds, --sessions and the others),
    // so any of them alone selects compare mode, and main then rejects an empty before.
    std::optional<bench::CompareOptions> compare;
};

// Printed to stdout for --help, and to stderr after the message of a parse error.
const char* const kHelp = R"(usage: opcua_server_bench [N] [SCRIPT | none] [options]
  N                     variables served by our server (10000)
  SCRIPT                node-opcua server script (the one beside this bench); none skips it
  --node-variables M    variables served by node-opcua (min(N, 5000): it builds slowly)
  --in-flight K         batch Read requests outstanding in the pipelined figure (4)
  --max-sessions S      notification ramp, raw client: at most S sessions of N items each (16)
  --client-max-sessions S   the same for our opcua::Client (4)
  --warm-up MS          notification ramp: warm-up of every step (1500)
  --window MS           notification ramp: measuring window of every step (3000)
  --raw-only            leave out the run with our opcua::Client as the load generator
  --one-core            run everything (both servers, their clients) on the first processor
                        this process may use: no wake-ups across cores in the round trips
  --two-cores           the servers on the second processor this process may use, their
                        clients on the first: every round trip wakes the other core, the same
                        two cores for both servers of --compare (for its single Reads)
  --server-core         the servers on the last processor this process may use, alone, their
                        clients on the others: a server's CPU per value is then its own work,
                        not that of clients it shares a processor with
  --compare BEFORE      before and after: batch Read by address-space size and the shared
                        sampling load, against this tree's server and BEFORE's (this benchmark
                        built against an older tree), both as child processes, side by side
  --compare-env NAME=VALUE   --compare: a setting of BEFORE's environment alone (repeatable),
                        e.g. GLIBC_TUNABLES=glibc.malloc.mmap_threshold=... for its allocator
  --sizes A,B,...       --compare: address-space sizes of the batch Read figures (1000,10000,100000)
  --rounds R            --compare: rounds of each figure (5): the batch Reads' median counted,
                        the single Read's best
  --per-request K       --compare: values a batch Read asks for (1000; at most the space's size)
  --no-whole            --compare: leave out the batch Read of every variable in one request
  --no-batch            --compare: leave out the batch Read figures (to profile single Reads)
  --single-reads K      --compare: single Reads a round, on the first size's tree (10000; 0: none)
  --sessions S          --compare: sessions of the sampling load (50; 0: none)
  --sampled M           --compare: variables each of those sessions monitors (7400)
  --serve N             serve N variables, print "READY <port>", stop when stdin closes
  --serve-changing N    the same, the values changing every 3 s (the sampling load's tree)
)";

// Splits a comma list and raises each size to at least 1000, e.g. "500,20000" gives {1000, 20000}.
// A trailing comma ends the loop cleanly, but an empty or non-numeric entry makes stoul throw,
// which main reports with the usage text and exit code 2.
std::vector<std::size_t> sizes(const std::string& text) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        out.push_back(std::max(1000UL, std::stoul(text.substr(at, comma - at))));
        at = comma + 1;
    }
    return out;
}

// Returns nullopt for --help or -h and throws std::invalid_argument on bad input. The first
// positional argument is N (at least 1000). Every later one replaces the script, so the last one
// wins.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as the option's number and advances i past it, so the loop
        // does not read it again as an option.
        auto value = [&]() -> unsigned long {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return std::stoul(argv[++i]);
        };
        // Checked before any other option, but only options before it have been parsed; a bad one
        // among them has already thrown.
        if (a == "--help" || a == "-h")
            return std::nullopt;
        // Creates the compare options on first use, so each compare-only flag implicitly switches
        // on compare mode.
        auto compare = [&]() -> bench::CompareOptions& {
            if (!o.compare)
                o.compare.emplace();
            return *o.compare;
        };
        if (a == "--serve" || a == "--serve-changing") {
            o.serve.emplace();
            // At least one variable, so --serve 0 still builds a tree of one.
            o.serve->count = std::max(1UL, value());
            o.serve->changing = a == "--serve-changing";
        } else if (a == "--compare") {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            compare().before = argv[++i];
        } else if (a == "--compare-env") {
            // The next argument must contain '=', otherwise it is refused rather than taken as the
            // setting.
            if (i + 1 >= argc || std::strchr(argv[i + 1], '=') == nullptr)
                throw std::invalid_argument(a + " needs NAME=VALUE");
            compare().beforeEnvironment.push_back(argv[++i]);
        } else if (a == "--sizes") {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            compare().sizes = sizes(argv[++i]);
        } else if (a == "--rounds")
            compare().rounds = std::max(1UL, value());
        else if (a == "--per-request")
            compare().perRequest = std::max(1UL, value());
        else if (a == "--no-whole")
            compare().whole = false;
        else if (a == "--no-batch")
            compare().batch = false;
        else if (a == "--single-reads")
            compare().singleReads = value();
        else if (a == "--sessions")
            compare().sessions = value();
        else if (a == "--sampled")
            compare().sampled = std::max(1UL, value());
        else if (a == "--node-variables")
            o.nodeCount = value();
        else if (a == "--in-flight")
            o.reads.inFlight = std::max(1UL, value());
        else if (a == "--max-sessions")
            o.notifications.maxSessions = std::max(1UL, value());
        else if (a == "--client-max-sessions")
            o.clientMaxSessions = std::max(1UL, value());
        else if (a == "--warm-up")
            o.notifications.warmUp = std::chrono::milliseconds(value());
        else if (a == "--window")
            o.notifications.window = std::chrono::milliseconds(std::max(100UL, value()));
        else if (a == "--raw-only")
            o.ourClient = false;
        else if (a == "--one-core")
            o.cores = 1;
        else if (a == "--two-cores")
            o.cores = 2;
        else if (a == "--server-core")
            o.serverCore = true;
        else if (a.rfind("--", 0) == 0)
            throw std::invalid_argument("unknown option " + a);
        else if (positional++ == 0)
            o.count = std::max(1000UL, std::stoul(a));
        else
            o.script = a;
    }
    // Pinning servers apart from their clients needs the servers to be child processes, which
    // happens only in compare mode.
    if ((o.cores == 2 || o.serverCore) && !o.compare)
        throw std::invalid_argument(
            "--two-cores and --server-core go with --compare (our own server runs in this "
            "process)");
    // The two pinning layouts exclude each other.
    if (o.cores > 0 && o.serverCore)
        throw std::invalid_argument("--server-core goes with neither --one-core nor --two-cores");
    // Defaults to min(N, 5000) and is then raised to at least 1000. For example, N 10000 gives
    // 5000, and --node-variables 200 gives 1000.
    if (o.nodeCount == 0)
        o.nodeCount = std::min<std::size_t>(o.count, 5000);
    o.nodeCount = std::max<std::size_t>(o.nodeCount, 1000);
    return o;
}

// One load generator's read and notification figures against one server.
struct LoadFigures {
    bench::ReadFigures reads;
    bench::NotificationFigures notifications;
};

// variables is the count served for the network figures. builtVariables is the count behind build
// time and memory: at least 100 000 for ours, the same as variables for node-opcua.
struct ServerFigures {
    std::size_t variables = 0;
    std::size_t builtVariables = 0;
    double buildMs = 0;
    double bytesPerVariable = 0;
    std::vector<LoadFigures> loads;  // raw client, then our client
};

// Reads the second field of /proc/self/statm (resident pages) and multiplies it by the page size.
// If the file cannot be read, resident stays 0.
double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The raw client is always index 0 and our client index 1. measureNetwork, table and the ramp
// printout all rely on that order.
std::vector<std::unique_ptr<bench::LoadGenerator>> loadGenerators(const Options& o) {
    std::vector<std::unique_ptr<bench::LoadGenerator>> loads;
    loads.push_back(bench::rawClientLoad());
    if (o.ourClient)
        loads.push_back(bench::ourClientLoad());
    return loads;
}

// The measured server, on loopback. Every client of the bench comes from 127.0.0.1, so that one
// address may hold the whole of each table here (the sampling loads and the notification ramp
// monitor more items than an address's share), as the server it is compared with lets it.
ServerConfig loopbackConfig() {
    // Port 0; the port actually used is read back with getPort once the server runs.
    ServerConfig config(0);
    config.setBindAddress("127.0.0.1");
    config.limits().peerSharePercent = 100;
    return config;
}

}  // namespace

// Child mode for compare runs. The READY line is printed only after isRunning, so the port is live
// when the parent reads it. The fflush matters because stdout to a pipe is fully buffered, and the
// parent would otherwise wait for a line still held in the buffer.
int bench::serve(const ServeOptions& options) {
    Server server(loopbackConfig());
    bench::buildTree(server, options.count, options.changing);
    std::thread serving([&] { server.run(); });
    while (!server.isRunning())
        std::this_thread::yield();
    std::printf("READY %u\n", static_cast<unsigned>(server.getPort()));
    std::fflush(stdout);
    char buffer[256];
    // Input is discarded; only end of file (the parent closing the pipe) or an error ends the
    // wait.
    while (std::fgets(buffer, sizeof buffer, stdin)) {
    }
    // stop comes before join, which waits for run on the serving thread to return.
    server.stop();
    serving.join();
    return 0;
}

namespace {

// For each load generator in turn, the Read figures come first, then the notification ramp, and
// the results are appended to f.loads in generator order. The cpu clock charges server CPU to
// whatever the caller measures: a thread of this process or a child.
void measureNetwork(uint16_t port, std::size_t count, const bench::CpuClock& cpu, const Options& o,
                    ServerFigures& f) {
    // Indexed in step with loads, which never holds more than two generators.
    const char* names[] = {"raw client", "opcua::Client"};
    const auto loads = loadGenerators(o);
    for (std::size_t i = 0; i < loads.size(); ++i) {
        std::fprintf(stderr, "%s: reads, then notifications\n", names[i]);
        LoadFigures l;
        l.reads = loads[i]->reads(port, count, o.reads);
        bench::NotificationOptions n = o.notifications;
        // Index 1 is our opcua::Client, whose ramp is capped at clientMaxSessions instead of
        // maxSessions.
        if (i == 1)
            n.maxSessions = o.clientMaxSessions;
        l.notifications = bench::measureNotifications(*loads[i], port, count, cpu, n);
        f.loads.push_back(std::move(l));
    }
}

// Uses two servers. A probe builds max(N, 100 000) variables for build time and memory, so N 10000
// builds 100 000 and N 250000 builds 250 000. It is destroyed when its block ends, and then a
// loopback server with N variables is measured over the network.
ServerFigures ours(const Options& o) {
    ServerFigures f;
    f.variables = o.count;
    {
        // Build time and memory at 100 000 variables, whatever N the network figures use.
        f.builtVariables = std::max<std::size_t>(o.count, 100'000);
        ServerConfig config(0);
        Server probe(config);
        // Memory per variable is the growth in resident size over the build divided by the count,
        // e.g. 40 000 000 bytes over 100 000 variables gives 400. Anything else allocated
        // meanwhile is counted too.
        const double before = residentBytes();
        const auto start = Steady::now();
        bench::buildTree(probe, f.builtVariables);
        f.buildMs = seconds(Steady::now() - start) * 1000;
        f.bytesPerVariable = (residentBytes() - before) / static_cast<double>(f.builtVariables);
    }
    std::fprintf(stderr, "ours: %zu variables\n", o.count);
    Server server(loopbackConfig());
    bench::buildTree(server, o.count);
    std::thread serving([&] { server.run(); });
    while (!server.isRunning())
        std::this_thread::yield();
    // The serving thread's handle lets the CPU clock count only the server's thread, not the load
    // generators running in this same process.
    const pthread_t thread = serving.native_handle();
    // On failure the server is stopped and the thread joined before rethrowing; destroying a
    // still-joinable std::thread would call std::terminate.
    try {
        measureNetwork(
            server.getPort(), o.count, [thread] { return bench::threadCpuSeconds(thread); }, o, f);
    } catch (...) {
        server.stop();
        serving.join();
        throw;
    }
    server.stop();
    serving.join();
    return f;
}

// Binds a loopback acceptor to port 0 so the system picks a port, and returns that number. The
// acceptor closes on return, and the port is then passed to the node-opcua child.
uint16_t freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// node-opcua's server as a child process: its stdout tells when it is ready, closing its stdin
// ends it.
class NodeServer {
public:
    // Runs `node SCRIPT PORT COUNT` as a child process.
    NodeServer(const std::string& script, uint16_t port, std::size_t count)
        : child_({"node", script, std::to_string(port), std::to_string(count)}) {}
    /// Reads up to the READY line.
    bool ready(ServerFigures& f) {
        std::string line;
        // Skips output lines until one parses as "READY <build ms> <bytes per variable>", which
        // fills f directly. Returns false if the child's output ends first.
        while (child_.readLine(line))
            if (std::sscanf(line.c_str(), "READY %lf %lf", &f.buildMs, &f.bytesPerVariable) == 2)
                return true;
        return false;
    }
    double cpuSeconds() const { return child_.cpuSeconds(); }

private:
    bench::ChildProcess child_;
};

// Unlike ours, whose failures reach main, this returns nullopt when node-opcua never gets ready or
// its measurement throws. The report then shows "-" for node-opcua instead of ending the run.
std::optional<ServerFigures> theirs(const Options& o) {
    const uint16_t port = freePort();
    std::fprintf(stderr, "node-opcua: building %zu variables\n", o.nodeCount);
    NodeServer node(o.script, port, o.nodeCount);
    ServerFigures f;
    // node-opcua builds and serves the same tree, so both counts are nodeCount.
    f.variables = f.builtVariables = o.nodeCount;
    if (!node.ready(f))
        return std::nullopt;
    try {
        measureNetwork(
            port, o.nodeCount, [&node] { return node.cpuSeconds(); }, o, f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "node-opcua run failed: %s\n", e.what());
        return std::nullopt;
    }
    return f;
}

// --- Report ---------------------------------------------------------------------------------

void row(const char* name, double a, const std::optional<double>& b, bool higherIsBetter,
         const char* format = "%14.1f") {
    // Without b, the right column and the ratio print "-". The ratio is oriented so that above 1
    // favours ours: for lower-is-better figures, ours 2.0 us against theirs 6.0 us gives 6.0 / 2.0
    // = 3.0x.
    char left[32], right[32] = "-", ratio[32] = "-";
    std::snprintf(left, sizeof left, format, a);
    if (b) {
        std::snprintf(right, sizeof right, format, *b);
        const double r = higherIsBetter ? a / *b : *b / a;
        std::snprintf(ratio, sizeof ratio, "%.1fx", r);
    }
    std::printf("%-40s %14s %14s %9s\n", name, left, right, ratio);
}

// Same columns as row, with the ratio column left blank, for figures that are not compared
// numerically.
void text(const char* name, const std::string& a, const std::string& b) {
    std::printf("%-40s %14s %14s %9s\n", name, a.c_str(), b.c_str(), "");
}

// Formats a step as sessions "x" items per session, e.g. 4 sessions with 40000 items gives
// "4x10000". A zero session count divides by 1 instead.
std::string items(const bench::NotificationStep& s) {
    return std::to_string(s.sessions) + "x" +
           std::to_string(s.items / std::max<std::size_t>(1, s.sessions));
}

// One line per server and load generator, with steps separated by ';'. The last step is found by
// comparing its address with steps.back(), so no separator trails it.
void steps(const char* server, const char* load, const bench::NotificationFigures& n) {
    std::printf("  %s, %s:", server, load);
    for (const auto& s : n.steps)
        std::printf(" %s %.0f/s (%.1f/item/s, server %.0f%%, client %.0f%%)%s", items(s).c_str(),
                    s.perSecond, s.perItemPerSecond, s.serverCpu * 100, s.clientCpu * 100,
                    &s == &n.steps.back() ? "" : ";");
    // The reason the ramp stopped, when there is one, closes the line.
    if (!n.failure.empty())
        std::printf(" [stopped: %s]", n.failure.c_str());
    std::printf("\n");
}

// index selects the load generator (0 raw, 1 ours) in both servers' figures. Both loads lists are
// filled by measureNetwork with the same Options, so they have the same length. Without node-opcua
// figures, other yields nullopt and every right-hand cell prints "-".
void table(const char* title, std::size_t index, const ServerFigures& a,
           const std::optional<ServerFigures>& b, const Options& o) {
    const LoadFigures& x = a.loads[index];
    const LoadFigures* y = b ? &b->loads[index] : nullptr;
    auto other = [&](auto get) -> std::optional<double> {
        if (!y)
            return std::nullopt;
        return get(*y);
    };
    std::printf("\n%s\n", title);
    std::printf("%-40s %14s %14s %9s\n", "figure", "ours", "node-opcua", "ratio");
    text("variables served", std::to_string(a.variables), b ? std::to_string(b->variables) : "-");
    row("batch read 1,000, values/s (1 in flight)", x.reads.batchOneInFlight,
        other([](const LoadFigures& l) { return l.reads.batchOneInFlight; }), true);
    const std::string pipelined =
        "batch read 1,000, values/s (" + std::to_string(o.reads.inFlight) + " in flight)";
    row(pipelined.c_str(), x.reads.batchInFlight,
        other([](const LoadFigures& l) { return l.reads.batchInFlight; }), true);
    row("single read median, us", x.reads.singleMedianUs,
        other([](const LoadFigures& l) { return l.reads.singleMedianUs; }), false);
    row("single read p99, us", x.reads.singleP99Us,
        other([](const LoadFigures& l) { return l.reads.singleP99Us; }), false);
    const auto& nx = x.notifications.capacity;
    row("notifications/s, capacity", nx.perSecond,
        other([](const LoadFigures& l) { return l.notifications.capacity.perSecond; }), true);
    text("  at sessions x items", items(nx), y ? items(y->notifications.capacity) : "-");
    row("  per item per second (10 offered)", nx.perItemPerSecond,
        other([](const LoadFigures& l) { return l.notifications.capacity.perItemPerSecond; }), true,
        "%14.2f");
    text("  server kept up at that load", nx.keptUp ? "yes" : "no",
         y ? (y->notifications.capacity.keptUp ? "yes" : "no") : "-");
    // CPU shares are truncated to whole percent, e.g. 0.876 of a core prints as 87.
    text("  server CPU, % of a core", std::to_string(static_cast<int>(nx.serverCpu * 100)),
         y ? std::to_string(static_cast<int>(y->notifications.capacity.serverCpu * 100)) : "-");
    text("  client CPU, % of a core", std::to_string(static_cast<int>(nx.clientCpu * 100)),
         y ? std::to_string(static_cast<int>(y->notifications.capacity.clientCpu * 100)) : "-");
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n%s", e.what(), kHelp);
        return 2;
    }
    if (!options) {
        std::printf("%s", kHelp);
        return 0;
    }
    const Options& o = *options;
    // Serve mode returns at once, without pinning this process or measuring anything.
    if (o.serve)
        return bench::serve(*o.serve);
    if (o.cores > 0 || o.serverCore) {
        // Threads and children inherit the mask; with two cores the children take the second,
        // with a server core the last.
        std::vector<int> cpus;
        // Lists the permitted processors in ascending order. If the query fails, the list stays
        // empty and the check below stops the run.
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed))
                    cpus.push_back(cpu);
        // A server core needs two processors: the last one for the servers and at least one for
        // this process.
        const std::size_t needed = o.serverCore ? 2 : static_cast<std::size_t>(o.cores);
        if (cpus.size() < needed) {
            std::fprintf(stderr, "this process may use fewer than %zu processors\n", needed);
            return 2;
        }
        cpu_set_t mine;
        CPU_ZERO(&mine);
        // With permitted processors {0,1,2,3}, this process keeps {0,1,2} and child processes go
        // to 3.
        if (o.serverCore) {
            for (std::size_t k = 0; k + 1 < cpus.size(); ++k)
                CPU_SET(cpus[k], &mine);
            bench::runChildrenOn(cpus.back());
        } else {
            CPU_SET(cpus[0], &mine);
            if (o.cores == 2)
                bench::runChildrenOn(cpus[1]);
        }
        // A failed pinning is reported but does not stop the run, which then goes on unpinned.
        if (sched_setaffinity(0, sizeof mine, &mine) != 0)
            std::perror("sched_setaffinity");
    }
    try {
        if (o.compare) {
            // Compare mode can be entered through --sizes or similar alone, so a missing --compare
            // path is caught here.
            if (o.compare->before.empty())
                throw std::invalid_argument("--compare needs the older benchmark binary");
            bench::compare(argv[0], *o.compare);
            return 0;
        }
        const ServerFigures a = ours(o);
        // Even when the script is given, theirs may return nullopt, and the node-opcua columns
        // then print "-".
        const std::optional<ServerFigures> b = o.script == "none" ? std::nullopt : theirs(o);
        std::printf("OPC UA server: ours serves %zu variables, node-opcua %s\n", a.variables,
                    b ? std::to_string(b->variables).c_str() : "not run");
        std::printf("%-40s %14s %14s %9s\n", "figure", "ours", "node-opcua", "ratio");
        text("variables built", std::to_string(a.builtVariables),
             b ? std::to_string(b->builtVariables) : "-");
        auto ms = [](double v) {
            char t[32];
            std::snprintf(t, sizeof t, "%.1f", v);
            return std::string(t);
        };
        text("build time for those, ms", ms(a.buildMs), b ? ms(b->buildMs) : "-");
        std::optional<double> theirBuild, theirBytes;
        if (b) {
            // Converts to microseconds per variable, e.g. 2500 ms for 100 000 variables gives 2500
            // × 1000 / 100 000 = 25 us.
            theirBuild = b->buildMs * 1000 / static_cast<double>(b->builtVariables);
            theirBytes = b->bytesPerVariable;
        }
        row("build time per variable, us", a.buildMs * 1000 / static_cast<double>(a.builtVariables),
            theirBuild, false, "%14.2f");
        row("resident bytes per variable", a.bytesPerVariable, theirBytes, false);
        table("load generator: raw bench client", 0, a, b, o);
        // The second table exists only when our client ran, i.e. without --raw-only.
        if (o.ourClient)
            table("load generator: our opcua::Client", 1, a, b, o);
        std::printf(
            "\nnotification ramp (sessions x items: delivered/s, per item, CPU of a core)\n");
        const char* names[] = {"raw client", "opcua::Client"};
        // Walks our loads and reads node-opcua's at the same index; both lists were filled from
        // the same Options.
        for (std::size_t i = 0; i < a.loads.size(); ++i) {
            steps("ours", names[i], a.loads[i].notifications);
            if (b)
                steps("node-opcua", names[i], b->loads[i].notifications);
        }
    } catch (const std::exception& e) {
        // Failures from our server's run, or from starting the node-opcua child, end here with
        // exit code 1.
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
