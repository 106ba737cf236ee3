/*
 * Builds the benchmark's Read requests, times single-value round trips, reads a thread's CPU clock
 * and ramps up subscribing sessions to find the server's notification capacity.
 * measureNotifications keeps its sessions across steps: each step opens only the sessions that are
 * missing, waits out a warm-up, then takes snapshots of received counts and CPU time at both ends
 * of a window and turns the differences into rates.
 */
#include "opcua_bench_load.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

namespace bench {

namespace {
using RealTime = std::chrono::steady_clock;
// With keptUpShare at 0.9, a step keeps up while each item delivers at least 9 notifications a
// second.
constexpr double kOfferedPerItem = 10.0;  // every 100 ms sample of every item is a change
}  // namespace

opcua::NodeId variable(std::size_t i) {
    return opcua::NodeId(1, "Merovan.Big.V" + std::to_string(i));
}

opcua::ReadRequest batchRead(std::size_t count) {
    opcua::ReadRequest batch;
    batch.timestampsToReturn = opcua::TimestampsToReturn::Both;
    // Always 1,000 entries, wrapping over `count`: with count 300, variable 0 appears at i = 0,
    // 300, 600 and 900.
    for (std::size_t i = 0; i < 1000; ++i)
        batch.nodesToRead.push_back({variable(i % count), 13, "", {}});
    return batch;
}

opcua::ReadRequest singleRead() {
    opcua::ReadRequest single;
    single.nodesToRead.push_back({variable(0), 13, "", {}});
    return single;
}

void measureRoundTrips(std::size_t reads, const std::function<void()>& readOne, ReadFigures& f) {
    std::vector<double> us;
    us.reserve(reads);
    for (std::size_t i = 0; i < reads; ++i) {
        const auto t = std::chrono::steady_clock::now();
        readOne();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t)
                         .count());
    }
    // With no reads, `f` keeps its earlier median and p99.
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    f.singleMedianUs = us[us.size() / 2];
    // With 3,000 reads the p99 is the sample at index 2,970 of the sorted times.
    f.singleP99Us = us[us.size() * 99 / 100];
}

double threadCpuSeconds(pthread_t thread) {
    clockid_t id;
    timespec t{};
    // A failure of either call reads as 0 seconds, the same as an unused thread.
    if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

NotificationFigures measureNotifications(LoadGenerator& load, uint16_t port, std::size_t count,
                                         const CpuClock& serverCpu,
                                         const NotificationOptions& options) {
    NotificationFigures figures;
    std::vector<std::unique_ptr<Subscriber>> sessions;
    struct Snapshot {
        RealTime::time_point at;
        uint64_t received = 0;
        double clientCpu = 0;
        double serverCpu = 0;
    };
    auto snapshot = [&] {
        Snapshot s;
        s.at = RealTime::now();
        for (const auto& session : sessions) {
            s.received += session->received();
            s.clientCpu += session->cpuSeconds();
        }
        s.serverCpu = serverCpu();
        return s;
    };
    // With maxSessions 16 the targets are 1, 2, 4, 8 and 16, so each step adds as many sessions as
    // it already has.
    for (std::size_t target = 1; target <= options.maxSessions; target *= 2) {
        // The new sessions are opened side by side: one after the other, each would create its
        // items against a server already loaded by the ones before.
        std::vector<std::future<std::unique_ptr<Subscriber>>> opening;
        while (sessions.size() + opening.size() < target)
            opening.push_back(
                std::async(std::launch::async, [&] { return load.subscribe(port, count); }));
        for (auto& o : opening) {
            try {
                sessions.push_back(o.get());
            } catch (const std::exception& e) {
                // Every future is still waited on, so sessions that did open are kept and closed
                // with `sessions` on return.
                figures.failure = std::string("opening a session: ") + e.what();
            }
        }
        if (!figures.failure.empty())
            break;
        // The initial values of the new items and any backlog are not a rate: a warm-up first.
        std::this_thread::sleep_for(options.warmUp);
        const Snapshot begin = snapshot();
        std::this_thread::sleep_for(options.window);
        const Snapshot end = snapshot();
        // If several sessions failed, the last one's reason is kept.
        for (const auto& session : sessions)
            if (const std::string why = session->failure(); !why.empty())
                figures.failure = why;
        if (!figures.failure.empty())
            break;

        const double elapsed = std::chrono::duration<double>(end.at - begin.at).count();
        NotificationStep step;
        step.sessions = sessions.size();
        step.items = sessions.size() * count;
        // For example, 4 sessions of 1,000 items delivering 36,000 notifications in 1 s give 9 per
        // item per second, which keeps up.
        step.perSecond = static_cast<double>(end.received - begin.received) / elapsed;
        step.perItemPerSecond = step.perSecond / static_cast<double>(step.items);
        step.serverCpu = (end.serverCpu - begin.serverCpu) / elapsed;
        step.clientCpu = (end.clientCpu - begin.clientCpu) / elapsed;
        step.keptUp = step.perItemPerSecond >= options.keptUpShare * kOfferedPerItem;
        figures.steps.push_back(step);
        std::fprintf(stderr, "  %zu x %zu items: %.0f notifications/s\n", step.sessions, count,
                     step.perSecond);
        // The step that fell behind is already recorded, so it can still be the capacity.
        if (!step.keptUp)
            break;
    }
    // With no step measured, capacity stays a default NotificationStep of zeros.
    if (!figures.steps.empty())
        figures.capacity =
            *std::max_element(figures.steps.begin(), figures.steps.end(),
                              [](const NotificationStep& a, const NotificationStep& b) {
                                  return a.perSecond < b.perSecond;
                              });
    return figures;
}

}  // namespace bench
