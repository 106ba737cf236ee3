#pragma once
// Load generators of the OPC UA server benchmark: the same figures measured through two clients,
// the benchmark's own raw one (the least client overhead, so it measures the server) and our
// opcua::Client (so it measures what an application of ours gets).

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/nodeid.h"
#include "opcua/requests.h"

namespace bench {

/// "Merovan.Big.V<i>" in namespace 1, the benchmark tree's variables.
opcua::NodeId variable(std::size_t i);
/// The batch of the throughput figures: 1,000 Value reads over variables 0..count-1, both
/// timestamps.
opcua::ReadRequest batchRead(std::size_t count);
/// The request of the round-trip figures: the Value of variable 0.
opcua::ReadRequest singleRead();

struct ReadOptions {
    std::size_t inFlight = 4;  ///< batch Read requests outstanding at a time
    std::chrono::milliseconds batchTime{2000};
    std::size_t singleReads = 3000;
};

struct ReadFigures {
    double batchOneInFlight = 0;  ///< values/s, one batch Read of 1,000 values at a time
    double batchInFlight = 0;     ///< values/s, ReadOptions::inFlight of them outstanding
    double singleMedianUs = 0;
    double singleP99Us = 0;
};

/// Times `reads` calls of `readOne` (one single-value Read round trip each) into the median and
/// p99 of `f`.
void measureRoundTrips(std::size_t reads, const std::function<void()>& readOne, ReadFigures& f);

/// One session with one subscription that monitors variables 0..count-1 at 100 ms and counts
/// the notifications it receives.
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual uint64_t received() const = 0;
    /// CPU seconds spent so far by the client threads that receive and decode.
    virtual double cpuSeconds() const = 0;
    /// Empty while all is well, else why the session failed.
    virtual std::string failure() const = 0;
    /// A subscriber made by LoadGenerator::subscribeIdle: its items start reporting, and it
    /// starts receiving.
    virtual void start() {}
};

class LoadGenerator {
public:
    virtual ~LoadGenerator() = default;
    virtual ReadFigures reads(uint16_t port, std::size_t count, const ReadOptions& options) = 0;
    /// Opens a session that monitors variables 0..count-1; throws when it cannot. The session is
    /// closed, with its subscription, when the subscriber is destroyed.
    virtual std::unique_ptr<Subscriber> subscribe(uint16_t port, std::size_t count) = 0;
    /// The same with the items disabled until Subscriber::start: many sessions are set up
    /// before any of them loads the server.
    virtual std::unique_ptr<Subscriber> subscribeIdle(uint16_t port, std::size_t count) {
        return subscribe(port, count);
    }
};

std::unique_ptr<LoadGenerator> rawClientLoad();
std::unique_ptr<LoadGenerator> ourClientLoad();

struct NotificationOptions {
    std::size_t maxSessions = 16;
    std::chrono::milliseconds warmUp{1500};
    std::chrono::milliseconds window{3000};
    /// A server keeps up while every item gets at least this share of its 10 samples a second.
    double keptUpShare = 0.9;
};

struct NotificationStep {
    std::size_t sessions = 0;
    std::size_t items = 0;
    double perSecond = 0;         ///< notifications delivered per second in the window
    double perItemPerSecond = 0;  ///< of the 10 a second that the items offer
    double serverCpu = 0;         ///< share of one core the server used in the window
    double clientCpu = 0;         ///< share of one core the client threads used
    bool keptUp = false;
};

struct NotificationFigures {
    NotificationStep capacity;  ///< the step that delivered most
    std::vector<NotificationStep> steps;
    std::string failure;  ///< why the ramp stopped early, if it did
};

/// CPU seconds the server has used so far.
using CpuClock = std::function<double()>;

/// Notification capacity: sessions that each monitor all `count` variables are added, 1, 2, 4 …
/// up to options.maxSessions, until the server no longer keeps up. Every step is measured over
/// a fixed window after a warm-up.
NotificationFigures measureNotifications(LoadGenerator& load, uint16_t port, std::size_t count,
                                         const CpuClock& serverCpu,
                                         const NotificationOptions& options);

/// CPU seconds used so far by a thread of this process.
double threadCpuSeconds(pthread_t thread);

}  // namespace bench
