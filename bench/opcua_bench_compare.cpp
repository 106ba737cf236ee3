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

#include "opcua/clock.h"
#include "opcua_bench_child.h"
#include "opcua_bench_client.h"
#include "opcua_bench_load.h"
#include "opcua_bench_tree.h"

namespace bench {

namespace {

using namespace opcua;

/// A --serve child of one of the two benchmark binaries.
class ServedTree {
public:
    ServedTree(const std::string& binary, std::size_t count, bool changing,
               const std::vector<std::string>& environment)
        : child_({binary, changing ? "--serve-changing" : "--serve", std::to_string(count)},
                 environment) {
        const auto started = RealTime::now();
        std::string line;
        unsigned port = 0;
        while (child_.readLine(line))
            if (std::sscanf(line.c_str(), "READY %u", &port) == 1)
                break;
        if (port == 0 || port > 65535)
            throw std::runtime_error(binary + " did not start serving");
        port_ = static_cast<uint16_t>(port);
        startSeconds_ = std::chrono::duration<double>(RealTime::now() - started).count();
    }
    uint16_t port() const { return port_; }
    /// From its start to its READY: the tree built, the port open.
    double startSeconds() const { return startSeconds_; }
    double cpuSeconds() const { return child_.cpuSeconds(); }
    unsigned long minorFaults() const { return child_.minorFaults(); }
    double residentBytes() const { return child_.residentBytes(); }

private:
    ChildProcess child_;
    uint16_t port_ = 0;
    double startSeconds_ = 0;
};

/// One round of batch Reads: what the clients got and what it cost the server, over the
/// counted window.
struct BatchRound {
    double valuesPerSecond = 0;
    double faultsPerSecond = 0;  ///< the server's minor page faults
    double cpuPerValueNs = 0;    ///< the server's CPU (user and system) per value read
};

/// `connections` clients reading batches of `perRequest` values one at a time each, for
/// `window` after 0.3 s of warm-up. A request counts for its share of the window (the part of
/// its round trip inside it), so that a few large requests a second still give a fine figure;
/// the server's CPU time and faults are sampled at the window's two ends.
BatchRound batchRound(const ServedTree& server, std::size_t count, std::size_t connections,
                      std::size_t perRequest, std::chrono::milliseconds window) {
    const std::vector<ReadRequest> batches = spreadBatches(count, perRequest);
    std::atomic<bool> failed{false};
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t c = 0; c < connections; ++c)
        clients.push_back(std::make_unique<Client>("127.0.0.1", server.port()));
    std::vector<double> values(connections, 0.0);
    const auto start = RealTime::now();
    const auto from = start + std::chrono::milliseconds(300), to = from + window;
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            try {
                std::vector<ReadRequest> mine = batches;  // the client encodes from its own
                for (std::size_t k = c; RealTime::now() < to; k += connections) {
                    const auto sent = RealTime::now();
                    const auto r = clients[c]->call<ReadResponse>(mine[k % mine.size()]);
                    const auto done = RealTime::now();
                    const auto inside = std::min(done, to) - std::max(sent, from);
                    if (inside.count() > 0 && done > sent)
                        values[c] += static_cast<double>(r.results.size()) *
                                     std::chrono::duration<double>(inside).count() /
                                     std::chrono::duration<double>(done - sent).count();
                }
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    std::this_thread::sleep_until(from);
    const double cpuFrom = server.cpuSeconds();
    const unsigned long faultsFrom = server.minorFaults();
    std::this_thread::sleep_until(to);
    const double cpu = server.cpuSeconds() - cpuFrom;
    const unsigned long faults = server.minorFaults() - faultsFrom;
    for (auto& t : threads)
        t.join();
    for (auto& c : clients)
        c->closeSession();
    if (failed)
        throw std::runtime_error("a batch Read failed");
    double total = 0;
    for (const double v : values)
        total += v;
    const double seconds = std::chrono::duration<double>(window).count();
    BatchRound r;
    r.valuesPerSecond = total / seconds;
    r.faultsPerSecond = static_cast<double>(faults) / seconds;
    r.cpuPerValueNs = total > 0 ? cpu * 1e9 / total : 0;
    return r;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// The medians of a figure's rounds, one server's.
struct BatchFigures {
    std::vector<BatchRound> rounds;
    double values() const { return medianOf(&BatchRound::valuesPerSecond); }
    double faults() const { return medianOf(&BatchRound::faultsPerSecond); }
    double cpuPerValueNs() const { return medianOf(&BatchRound::cpuPerValueNs); }
    double medianOf(double BatchRound::*figure) const {
        std::vector<double> v;
        for (const BatchRound& r : rounds)
            v.push_back(r.*figure);
        return median(std::move(v));
    }
};

/// The server's resident memory once it has stopped falling after a load (at most 3 s).
double settledResident(const ServedTree& server) {
    double last = server.residentBytes();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double now = server.residentBytes();
        if (now >= last && i >= 4)
            break;
        last = std::min(last, now);
    }
    return std::min(last, server.residentBytes());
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
        const auto t = RealTime::now();
        client.call<ReadResponse>(single);
        us.push_back(std::chrono::duration<double, std::micro>(RealTime::now() - t).count());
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
    const auto settle = RealTime::now() + std::chrono::milliseconds(2000);
    while (RealTime::now() < settle)
        reader.call<ReadResponse>(single),
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint64_t before = 0;
    for (const auto& s : sessions)
        before += s->received();
    const double cpuBefore = server.cpuSeconds();
    const auto start = RealTime::now();
    const auto end = start + std::chrono::duration_cast<RealTime::duration>(
                                 std::chrono::duration<double>(o.windowSeconds));
    std::vector<double> ms;
    for (auto next = start; next < end; next += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_until(next);
        const auto t = RealTime::now();
        reader.call<ReadResponse>(single);
        ms.push_back(std::chrono::duration<double, std::milli>(RealTime::now() - t).count());
    }
    const double elapsed = std::chrono::duration<double>(RealTime::now() - start).count();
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
    const std::vector<std::string> environments[] = {o.beforeEnvironment, {}};
    struct Reads {
        std::size_t size;
        BatchFigures batch[2];               ///< `--per-request` values a request
        BatchFigures whole[2];               ///< one Read of all `size` values a request
        double idle[2] = {}, after[2] = {};  ///< resident bytes before any load, after it
        double start[2] = {};                ///< seconds from the server's start to its READY
    };
    std::vector<Reads> reads;
    SingleFigures single[2];
    bool singleMeasured = false;
    // The machine is shared: each figure is the median of a few rounds, before and after taking
    // turns in each, so that a moment of load elsewhere does not decide a ratio. The sizes take
    // turns too, every server serving from the start, so that a cost at one size is weighed
    // against a cost at another taken moments apart (a processor's speed drifts over minutes).
    // One round of each server, not counted, comes first: the first figure of a run was low
    // whichever server gave it.
    const auto batchWindow = std::chrono::milliseconds(1000),
               wholeWindow = std::chrono::milliseconds(2000);
    std::vector<std::unique_ptr<ServedTree>> served;  // before and after, size by size
    for (const std::size_t size : o.sizes) {
        if (!o.batch && !reads.empty())
            break;  // the single Reads need the first size's servers alone
        Reads& r = reads.emplace_back(Reads{size, {}, {}, {}, {}, {}});
        for (int b = 0; b < 2; ++b) {
            served.push_back(
                std::make_unique<ServedTree>(binaries[b], size, false, environments[b]));
            r.start[b] = served.back()->startSeconds();
            r.idle[b] = settledResident(*served.back());
        }
    }
    // The server of reads[s], before (b = 0) or after.
    const auto server = [&](std::size_t s, int b) -> const ServedTree& {
        return *served[2 * s + b];
    };
    for (std::size_t s = 0; s < reads.size() && o.batch; ++s)
        for (int b = 0; b < 2; ++b)
            batchRound(server(s, b), reads[s].size, o.connections, o.perRequest, batchWindow);
    for (std::size_t round = 0; round < o.rounds && o.batch; ++round) {
        std::fprintf(stderr, "batch reads, round %zu of %zu\n", round + 1, o.rounds);
        for (std::size_t s = 0; s < reads.size(); ++s) {
            Reads& r = reads[s];
            for (int b = 0; b < 2; ++b)
                r.batch[b].rounds.push_back(
                    batchRound(server(s, b), r.size, o.connections, o.perRequest, batchWindow));
            for (int b = 0; b < 2 && o.whole; ++b)
                r.whole[b].rounds.push_back(
                    batchRound(server(s, b), r.size, o.connections, r.size, wholeWindow));
        }
    }
    for (std::size_t s = 0; s < reads.size(); ++s)
        for (int b = 0; b < 2; ++b)
            reads[s].after[b] = settledResident(server(s, b));
    // The single Read on the smallest tree: the best median and the least server CPU.
    for (std::size_t round = 0; round < o.rounds && o.singleReads > 0 && !reads.empty(); ++round) {
        if (round == 0)
            std::fprintf(stderr, "single reads over %zu variables\n", reads.front().size);
        for (int b = 0; b < 2; ++b) {
            const SingleFigures f = singleReads(server(0, b), o.singleReads);
            if (round == 0 || f.medianUs < single[b].medianUs)
                single[b].medianUs = f.medianUs;
            if (round == 0 || f.serverUs < single[b].serverUs)
                single[b].serverUs = f.serverUs;
        }
        singleMeasured = true;
    }
    served.clear();
    if (!o.batch)
        reads.clear();
    SamplingFigures sampling[2];
    for (int b = 0; b < 2 && o.sessions > 0; ++b) {
        std::fprintf(stderr, "%s: %zu sessions x %zu items\n", b == 0 ? "before" : "after",
                     o.sessions, o.sampled);
        ServedTree server(binaries[b], o.sampled, true, environments[b]);
        sampling[b] = samplingLoad(server, o);
    }

    // Per-value cost (server CPU per value) against the smallest space's: 1.00, the size costs
    // nothing; each server's growth, and this tree's growth against the other's.
    const auto table = [&](const char* title, bool whole) {
        const auto figures = [whole](const Reads& r) { return whole ? r.whole : r.batch; };
        std::printf("\n%s, %zu connections, medians of %zu rounds\n", title, o.connections,
                    o.rounds);
        std::printf("%-10s %13s %13s %9s %10s %10s %9s %9s %6s %11s %11s\n", "variables",
                    "before v/s", "after v/s", "after/bef", "bef ns/v", "aft ns/v", "bef cost",
                    "aft cost", "ratio", "bef flt/s", "aft flt/s");
        const Reads& first = reads.front();
        for (const Reads& r : reads) {
            const BatchFigures& b = figures(r)[0];
            const BatchFigures& a = figures(r)[1];
            const double costB = b.cpuPerValueNs() / figures(first)[0].cpuPerValueNs();
            const double costA = a.cpuPerValueNs() / figures(first)[1].cpuPerValueNs();
            std::printf(
                "%-10zu %13.0f %13.0f %8.2fx %10.1f %10.1f %9.2f %9.2f %6.2f %11.0f %11.0f\n",
                r.size, b.values(), a.values(), a.values() / b.values(), b.cpuPerValueNs(),
                a.cpuPerValueNs(), costB, costA, costA / costB, b.faults(), a.faults());
        }
        std::printf("%-10s", "rounds");
        for (const Reads& r : reads) {
            std::printf("  %zu: after/bef", r.size);
            for (std::size_t k = 0; k < figures(r)[0].rounds.size(); ++k)
                std::printf(" %.2f", figures(r)[1].rounds[k].valuesPerSecond /
                                         figures(r)[0].rounds[k].valuesPerSecond);
        }
        std::printf("\n");
        // The growth ratio of each round alone: its four costs were taken moments apart.
        std::printf("%-10s", "ratio");
        for (std::size_t s = 1; s < reads.size(); ++s) {
            std::printf("  %zu: by round", reads[s].size);
            std::vector<double> ratios;
            for (std::size_t k = 0; k < figures(reads[s])[0].rounds.size(); ++k) {
                const auto cost = [&](const Reads& r, int b) {
                    return figures(r)[b].rounds[k].cpuPerValueNs;
                };
                ratios.push_back(cost(reads[s], 1) / cost(first, 1) /
                                 (cost(reads[s], 0) / cost(first, 0)));
                std::printf(" %.2f", ratios.back());
            }
            std::printf(" (median %.2f)", median(ratios));
        }
        std::printf("\n");
    };
    if (!reads.empty()) {
        char title[96];
        std::snprintf(title, sizeof title,
                      "batch Read, %zu values a request spread over the whole space", o.perRequest);
        table(title, false);
        if (o.whole)
            table("one Read of every variable a request", true);
        std::printf(
            "\nstart-up to READY, s; resident memory, MiB: idle, once the batch Reads have gone\n");
        std::printf("%-10s %9s %9s %10s %10s %9s %10s %10s %9s\n", "variables", "bef start",
                    "aft start", "bef idle", "bef after", "ratio", "aft idle", "aft after",
                    "ratio");
        for (const Reads& r : reads)
            std::printf("%-10zu %9.2f %9.2f %10.1f %10.1f %8.2fx %10.1f %10.1f %8.2fx\n", r.size,
                        r.start[0], r.start[1], r.idle[0] / 1048576, r.after[0] / 1048576,
                        r.after[0] / r.idle[0], r.idle[1] / 1048576, r.after[1] / 1048576,
                        r.after[1] / r.idle[1]);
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
