// Before and after, side by side: each figure is measured against the older server, then
// against this tree's, both child processes serving the same tree, so that the machine's load
// at the moment weighs on both alike.
#include "opcua_bench_compare.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "opcua_bench_child.h"
#include "opcua_bench_client.h"
#include "opcua_bench_load.h"
#include "opcua_bench_tree.h"

namespace bench {

namespace {

using namespace opcua;
using Clock = std::chrono::steady_clock;

/// A --serve child of one of the two benchmark binaries.
class ServedTree {
public:
    ServedTree(const std::string& binary, std::size_t count, bool changing)
        : child_({binary, changing ? "--serve-changing" : "--serve", std::to_string(count)}) {
        std::string line;
        unsigned port = 0;
        while (child_.readLine(line))
            if (std::sscanf(line.c_str(), "READY %u", &port) == 1)
                break;
        if (port == 0 || port > 65535)
            throw std::runtime_error(binary + " did not start serving");
        port_ = static_cast<uint16_t>(port);
    }
    uint16_t port() const { return port_; }
    double cpuSeconds() const { return child_.cpuSeconds(); }
    unsigned long minorFaults() const { return child_.minorFaults(); }

private:
    ChildProcess child_;
    uint16_t port_ = 0;
};

/// Values per second of `connections` clients reading batches one at a time each.
double batchValuesPerSecond(uint16_t port, std::size_t count, std::size_t connections,
                            std::size_t perRequest) {
    const std::vector<ReadRequest> batches = spreadBatches(count, perRequest);
    std::atomic<std::size_t> values{0};
    std::atomic<bool> failed{false};
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t c = 0; c < connections; ++c)
        clients.push_back(std::make_unique<Client>("127.0.0.1", port));
    const auto warmUp = std::chrono::milliseconds(300), time = std::chrono::milliseconds(1000);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            try {
                std::vector<ReadRequest> mine = batches;  // the client encodes from its own
                for (std::size_t k = c; Clock::now() - start < warmUp + time; k += connections) {
                    const auto r = clients[c]->call<ReadResponse>(mine[k % mine.size()]);
                    if (Clock::now() - start >= warmUp)
                        values += r.results.size();
                }
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (auto& c : clients)
        c->closeSession();
    if (failed)
        throw std::runtime_error("a batch Read failed");
    return static_cast<double>(values) / std::chrono::duration<double>(time).count();
}

struct SingleFigures {
    double medianUs = 0;  ///< round trip
    double serverUs = 0;  ///< server CPU (user and system) per request
};

/// `reads` single Reads one after the other on one connection, after a short warm-up.
SingleFigures singleReads(const ServedTree& server, std::size_t reads) {
    Client client("127.0.0.1", server.port());
    ReadRequest single = singleRead();
    for (int i = 0; i < 200; ++i)
        client.call<ReadResponse>(single);
    std::vector<double> us;
    us.reserve(reads);
    const double cpuBefore = server.cpuSeconds();
    for (std::size_t i = 0; i < reads; ++i) {
        const auto t = Clock::now();
        client.call<ReadResponse>(single);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    SingleFigures f;
    f.serverUs = (server.cpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(reads);
    client.closeSession();
    std::sort(us.begin(), us.end());
    f.medianUs = us[us.size() / 2];
    return f;
}

struct SamplingFigures {
    double serverCpu = 0;      ///< share of one core
    double notifications = 0;  ///< delivered per second
    double readMedianMs = 0, readP99Ms = 0, readMaxMs = 0;
};

/// `sessions` sessions monitor the same `sampled` variables at 100 ms; meanwhile one client
/// reads one value every 10 ms.
SamplingFigures samplingLoad(const ServedTree& server, const CompareOptions& o) {
    auto load = rawClientLoad();
    std::vector<std::unique_ptr<Subscriber>> sessions;
    // All sessions set up first: an older server already loaded by the first ones would take
    // minutes to create the items of the others.
    for (std::size_t s = 0; s < o.sessions; ++s)
        sessions.push_back(load->subscribeIdle(server.port(), o.sampled));
    for (const auto& s : sessions)
        s->start();
    Client reader("127.0.0.1", server.port());
    ReadRequest single = singleRead();
    // The initial values and any backlog are not a rate.
    const auto settle = Clock::now() + std::chrono::milliseconds(2000);
    while (Clock::now() < settle)
        reader.call<ReadResponse>(single),
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint64_t before = 0;
    for (const auto& s : sessions)
        before += s->received();
    const double cpuBefore = server.cpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(o.windowSeconds));
    std::vector<double> ms;
    for (auto next = start; next < end; next += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_until(next);
        const auto t = Clock::now();
        reader.call<ReadResponse>(single);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    SamplingFigures f;
    f.serverCpu = (server.cpuSeconds() - cpuBefore) / elapsed;
    uint64_t after = 0;
    for (const auto& s : sessions) {
        after += s->received();
        if (!s->failure().empty())
            throw std::runtime_error("a sampling session failed: " + s->failure());
    }
    f.notifications = static_cast<double>(after - before) / elapsed;
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        f.readMedianMs = ms[ms.size() / 2];
        f.readP99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
        f.readMaxMs = ms.back();
    }
    reader.closeSession();
    return f;
}

void line(const char* name, double before, double after, const char* format = "%12.1f") {
    char a[32], b[32];
    std::snprintf(b, sizeof b, format, before);
    std::snprintf(a, sizeof a, format, after);
    std::printf("%-34s %12s %12s %9.2fx\n", name, b, a, before > 0 ? after / before : 0.0);
}

}  // namespace

void compare(const std::string& self, const CompareOptions& o) {
    const std::string binaries[] = {o.before, self};
    struct Reads {
        std::size_t size;
        double values[2];
        double faultsPerSecond[2];  ///< the server's minor page faults over the counted rounds
    };
    std::vector<Reads> reads;
    SingleFigures single[2];
    bool singleMeasured = false;
    // The machine is shared: each figure is the best of a few rounds, before and after taking
    // turns, so that a moment of load elsewhere does not decide a ratio. One round of each
    // server, not counted, comes first: the first figure of a run was low whichever server gave
    // it.
    for (const std::size_t size : o.sizes) {
        std::fprintf(stderr, "batch reads over %zu variables\n", size);
        Reads r{size, {}, {}};
        ServedTree before(binaries[0], size, false), after(binaries[1], size, false);
        const ServedTree* servers[] = {&before, &after};
        for (int b = 0; b < 2 && o.batch; ++b)
            batchValuesPerSecond(servers[b]->port(), size, o.connections, o.perRequest);
        double seconds[2] = {};
        unsigned long faults[2] = {};
        for (std::size_t round = 0; round < o.rounds && o.batch; ++round)
            for (int b = 0; b < 2; ++b) {
                const unsigned long faultsBefore = servers[b]->minorFaults();
                const auto t = Clock::now();
                r.values[b] = std::max(
                    r.values[b],
                    batchValuesPerSecond(servers[b]->port(), size, o.connections, o.perRequest));
                seconds[b] += std::chrono::duration<double>(Clock::now() - t).count();
                faults[b] += servers[b]->minorFaults() - faultsBefore;
            }
        for (int b = 0; b < 2; ++b)
            r.faultsPerSecond[b] = seconds[b] > 0 ? static_cast<double>(faults[b]) / seconds[b] : 0;
        if (o.batch)
            reads.push_back(r);
        // The single Read on the smallest tree: the best median and the least server CPU.
        if (singleMeasured || o.singleReads == 0)
            continue;
        std::fprintf(stderr, "single reads over %zu variables\n", size);
        for (std::size_t round = 0; round < o.rounds; ++round)
            for (int b = 0; b < 2; ++b) {
                const SingleFigures f = singleReads(*servers[b], o.singleReads);
                if (round == 0 || f.medianUs < single[b].medianUs)
                    single[b].medianUs = f.medianUs;
                if (round == 0 || f.serverUs < single[b].serverUs)
                    single[b].serverUs = f.serverUs;
            }
        singleMeasured = true;
    }
    SamplingFigures sampling[2];
    for (int b = 0; b < 2 && o.sessions > 0; ++b) {
        std::fprintf(stderr, "%s: %zu sessions x %zu items\n", b == 0 ? "before" : "after",
                     o.sessions, o.sampled);
        ServedTree server(binaries[b], o.sampled, true);
        sampling[b] = samplingLoad(server, o);
    }

    if (!reads.empty())
        std::printf(
            "\nbatch Read, %zu values a request spread over the whole space, %zu connections\n",
            o.perRequest, o.connections);
    if (!reads.empty())
        std::printf("%-10s %14s %14s %9s %16s %16s %12s %12s\n", "variables", "before v/s",
                    "after v/s", "after/bef", "before cost/1k", "after cost/1k", "bef faults/s",
                    "aft faults/s");
    for (const Reads& r : reads) {
        // Per-value cost against the smallest space's: 1.0 means the size costs nothing.
        const double costBefore = reads.front().values[0] / r.values[0];
        const double costAfter = reads.front().values[1] / r.values[1];
        std::printf("%-10zu %14.0f %14.0f %8.2fx %16.2f %16.2f %12.0f %12.0f\n", r.size,
                    r.values[0], r.values[1], r.values[1] / r.values[0], costBefore, costAfter,
                    r.faultsPerSecond[0], r.faultsPerSecond[1]);
    }
    if (singleMeasured) {
        std::printf(
            "\nsingle Read of one value, one request at a time on one connection, %zu "
            "variables, best of %zu rounds of %zu\n",
            o.sizes.front(), o.rounds, o.singleReads);
        std::printf("%-34s %12s %12s %10s\n", "figure", "before", "after", "after/bef");
        line("round trip median, us", single[0].medianUs, single[1].medianUs, "%12.1f");
        line("server CPU per request, us", single[0].serverUs, single[1].serverUs, "%12.2f");
    }
    if (o.sessions == 0)
        return;
    std::printf(
        "\nsampling load: %zu sessions x %zu items at 100 ms (values change every 3 s), one Read "
        "every 10 ms meanwhile\n",
        o.sessions, o.sampled);
    std::printf("%-34s %12s %12s %10s\n", "figure", "before", "after", "after/bef");
    line("server CPU, % of a core", sampling[0].serverCpu * 100, sampling[1].serverCpu * 100);
    line("notifications delivered/s", sampling[0].notifications, sampling[1].notifications,
         "%12.0f");
    line("Read round trip median, ms", sampling[0].readMedianMs, sampling[1].readMedianMs,
         "%12.2f");
    line("Read round trip p99, ms", sampling[0].readP99Ms, sampling[1].readP99Ms, "%12.2f");
    line("Read round trip max, ms", sampling[0].readMaxMs, sampling[1].readMaxMs, "%12.2f");
}

}  // namespace bench
