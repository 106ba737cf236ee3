// Our opcua::Client as the load generator, used the way an application uses it: run() on a
// client thread of its own, calls and futures from other threads, notifications through the
// data-change callbacks of its monitored items.

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/clock.h"
#include "opcua_bench_load.h"

namespace bench {

namespace {

using namespace opcua;

double seconds(RealTime::duration d) {
    return std::chrono::duration<double>(d).count();
}

/// A connected client whose run() processes the traffic on a thread of its own.
class RunningClient {
public:
    explicit RunningClient(uint16_t port) : client_(config()) {
        client_.connect("opc.tcp://127.0.0.1:" + std::to_string(port));
        thread_ = std::thread([this] {
            try {
                client_.run();
            } catch (const std::exception& e) {  // BadDisconnect when the connection is closed
                std::lock_guard<std::mutex> lock(mutex_);
                ended_ = e.what();
            }
        });
        handle_ = thread_.native_handle();
        const auto deadline = RealTime::now() + std::chrono::seconds(5);
        while (!client_.isRunning() && RealTime::now() < deadline)
            std::this_thread::yield();
    }
    ~RunningClient() {
        client_.disconnect();  // closes the session with its subscriptions
        client_.stop();
        thread_.join();
    }
    Client& client() noexcept { return client_; }
    double cpuSeconds() const { return threadCpuSeconds(handle_); }
    /// Why run() ended, if it has.
    std::string ended() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    static ClientConfig config() {
        ClientConfig c;
        c.timeout = std::chrono::milliseconds(30000);
        c.publishRequests = 5;  // as many as the raw client keeps queued
        return c;
    }

    Client client_;
    std::thread thread_;
    pthread_t handle_{};
    mutable std::mutex mutex_;
    std::string ended_;
};

class OurSubscriber final : public Subscriber {
public:
    OurSubscriber(uint16_t port, std::size_t count) : running_(port) {
        Client& client = running_.client();
        SubscriptionParameters parameters;
        parameters.publishingInterval = 100;
        parameters.lifetimeCount = 600;
        parameters.maxKeepAliveCount = 20;
        const uint32_t subscriptionId = client.createSubscription(parameters).subscriptionId();
        // One item per request, as the interface creates them: several threads keep requests
        // in flight so that creating tens of thousands of items on a loaded server does not
        // take minutes.
        constexpr std::size_t kCreators = 16;
        std::vector<std::future<void>> creators;
        for (std::size_t c = 0; c < kCreators; ++c)
            creators.push_back(std::async(std::launch::async, [&, c] {
                for (std::size_t i = c; i < count; i += kCreators) {
                    MonitoredItemCreateRequest item;
                    item.itemToMonitor.nodeId = variable(i);
                    item.itemToMonitor.attributeId = 13;
                    item.monitoringMode = MonitoringMode::Reporting;
                    item.requestedParameters.samplingInterval = 100;
                    item.requestedParameters.queueSize = 1;
                    item.requestedParameters.discardOldest = true;
                    services::createMonitoredItemDataChange(
                        client, subscriptionId, TimestampsToReturn::Both, item,
                        [this](uint32_t, uint32_t, const DataValue&) {
                            received_.fetch_add(1, std::memory_order_relaxed);
                        })
                        .statusCode.throwIfBad();
                }
            }));
        for (auto& c : creators)
            c.get();
    }

    uint64_t received() const override { return received_.load(std::memory_order_relaxed); }
    double cpuSeconds() const override { return running_.cpuSeconds(); }
    std::string failure() const override { return running_.ended(); }

private:
    std::atomic<uint64_t> received_{0};
    RunningClient running_;  // last: closed before the counter goes
};

class OurLoad final : public LoadGenerator {
public:
    ReadFigures reads(uint16_t port, std::size_t count, const ReadOptions& options) override {
        RunningClient running(port);
        Client& client = running.client();
        const ReadRequest batch = batchRead(count);

        ReadFigures f;
        auto throughput = [&](std::size_t inFlight) {
            auto take = [](std::future<ReadResponse>& future) {
                ReadResponse r = future.get();
                r.responseHeader.serviceResult.throwIfBad();
                return r.results.size();
            };
            std::deque<std::future<ReadResponse>> pending;
            for (std::size_t i = 0; i < inFlight; ++i)
                pending.push_back(services::readAsync(client, batch));
            std::size_t values = 0;
            const auto start = RealTime::now();
            while (RealTime::now() - start < options.batchTime) {
                values += take(pending.front());
                pending.pop_front();
                pending.push_back(services::readAsync(client, batch));
            }
            const double elapsed = seconds(RealTime::now() - start);
            for (auto& p : pending)
                take(p);
            return static_cast<double>(values) / elapsed;
        };
        f.batchOneInFlight = throughput(1);
        f.batchInFlight = throughput(options.inFlight);

        const ReadRequest single = singleRead();
        measureRoundTrips(
            options.singleReads,
            [&] { services::read(client, single).responseHeader.serviceResult.throwIfBad(); }, f);
        return f;
    }
    std::unique_ptr<Subscriber> subscribe(uint16_t port, std::size_t count) override {
        return std::make_unique<OurSubscriber>(port, count);
    }
};

}  // namespace

std::unique_ptr<LoadGenerator> ourClientLoad() {
    return std::make_unique<OurLoad>();
}

}  // namespace bench
