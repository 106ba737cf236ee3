// The benchmark's raw client as the load generator: blocking, one request encoded and the answer
// decoded with nothing in between, so that the figures are the server's.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "opcua/clock.h"
#include "opcua_bench_client.h"
#include "opcua_bench_load.h"

namespace bench {

namespace {

using namespace opcua;

double seconds(RealTime::duration d) {
    return std::chrono::duration<double>(d).count();
}

/// Values per second of batch reads with `inFlight` requests outstanding.
double batchThroughput(Client& client, ReadRequest& batch, std::size_t inFlight,
                       std::chrono::milliseconds time) {
    auto take = [&] {
        DecodedMessage m = client.receive();
        const auto* r = m.get<ReadResponse>();
        if (!r)
            throw std::runtime_error("unexpected answer to a batch Read");
        r->responseHeader.serviceResult.throwIfBad();
        return r->results.size();
    };
    for (std::size_t i = 0; i < inFlight; ++i)
        client.send(batch);
    std::size_t values = 0;
    const auto start = RealTime::now();
    while (RealTime::now() - start < time) {
        values += take();
        client.send(batch);
    }
    const double elapsed = seconds(RealTime::now() - start);
    for (std::size_t i = 0; i < inFlight; ++i)
        take();
    return static_cast<double>(values) / elapsed;
}

class RawSubscriber final : public Subscriber {
public:
    RawSubscriber(uint16_t port, std::size_t count, bool idle = false)
        : client_("127.0.0.1", port) {
        CreateSubscriptionRequest create;
        create.requestedPublishingInterval = 100;
        create.requestedLifetimeCount = 600;
        create.requestedMaxKeepAliveCount = 20;
        create.publishingEnabled = true;
        subscriptionId_ = client_.call<CreateSubscriptionResponse>(create).subscriptionId;
        for (std::size_t first = 0; first < count; first += 1000) {
            CreateMonitoredItemsRequest items;
            items.subscriptionId = subscriptionId_;
            items.timestampsToReturn = TimestampsToReturn::Both;
            for (std::size_t i = first; i < std::min(count, first + 1000); ++i) {
                MonitoredItemCreateRequest item;
                item.itemToMonitor.nodeId = variable(i);
                item.itemToMonitor.attributeId = 13;
                item.monitoringMode = idle ? MonitoringMode::Disabled : MonitoringMode::Reporting;
                item.requestedParameters.clientHandle = static_cast<uint32_t>(i);
                item.requestedParameters.samplingInterval = 100;
                item.requestedParameters.queueSize = 1;
                item.requestedParameters.discardOldest = true;
                items.itemsToCreate.push_back(std::move(item));
            }
            const auto created = client_.call<CreateMonitoredItemsResponse>(items);
            for (const auto& r : created.results) {
                r.statusCode.throwIfBad();
                itemIds_.push_back(r.monitoredItemId);
            }
        }
        if (!idle)
            start();
    }
    ~RawSubscriber() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void start() override {
        if (thread_.joinable())
            return;
        // A thousand a call, as the items were created (a server bounds the items of a call).
        for (std::size_t first = 0; first < itemIds_.size(); first += 1000) {
            SetMonitoringModeRequest mode;
            mode.subscriptionId = subscriptionId_;
            mode.monitoringMode = MonitoringMode::Reporting;
            mode.monitoredItemIds.assign(itemIds_.begin() + static_cast<std::ptrdiff_t>(first),
                                         itemIds_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                itemIds_.size(), first + 1000)));
            client_.call<SetMonitoringModeResponse>(mode);
        }
        thread_ = std::thread([this] { receive(); });
        handle_ = thread_.native_handle();
    }

    uint64_t received() const override { return received_.load(std::memory_order_relaxed); }
    double cpuSeconds() const override { return done_ ? 0 : threadCpuSeconds(handle_); }
    std::string failure() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    void receive() {
        try {
            std::vector<SubscriptionAcknowledgement> acks;
            for (int i = 0; i < 5; ++i)
                client_.send(PublishRequest{});
            while (!stop_) {
                DecodedMessage m = client_.receive();
                const auto* r = m.get<PublishResponse>();
                if (!r)
                    throw std::runtime_error("a Publish request failed");
                r->responseHeader.serviceResult.throwIfBad();
                for (const auto& data : r->notificationMessage.notificationData)
                    if (const auto* change = data.getDecodedData<DataChangeNotification>())
                        received_.fetch_add(change->monitoredItems.size(),
                                            std::memory_order_relaxed);
                if (!r->notificationMessage.notificationData.empty())
                    acks.push_back({subscriptionId_, r->notificationMessage.sequenceNumber});
                PublishRequest next;
                next.subscriptionAcknowledgements = std::move(acks);
                acks.clear();
                client_.send(next);
            }
            client_.closeSession();
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = e.what();
        }
        done_ = true;
    }

    Client client_;
    uint32_t subscriptionId_ = 0;
    std::vector<uint32_t> itemIds_;
    std::thread thread_;
    pthread_t handle_{};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> received_{0};
    mutable std::mutex mutex_;
    std::string failure_;
};

class RawLoad final : public LoadGenerator {
public:
    ReadFigures reads(uint16_t port, std::size_t count, const ReadOptions& options) override {
        Client client("127.0.0.1", port);
        ReadFigures f;
        ReadRequest batch = batchRead(count);
        f.batchOneInFlight = batchThroughput(client, batch, 1, options.batchTime);
        f.batchInFlight = batchThroughput(client, batch, options.inFlight, options.batchTime);

        ReadRequest single = singleRead();
        measureRoundTrips(
            options.singleReads, [&] { client.call<ReadResponse>(single); }, f);
        client.closeSession();
        return f;
    }
    std::unique_ptr<Subscriber> subscribe(uint16_t port, std::size_t count) override {
        return std::make_unique<RawSubscriber>(port, count);
    }
    std::unique_ptr<Subscriber> subscribeIdle(uint16_t port, std::size_t count) override {
        return std::make_unique<RawSubscriber>(port, count, true);
    }
};

}  // namespace

std::unique_ptr<LoadGenerator> rawClientLoad() {
    return std::make_unique<RawLoad>();
}

}  // namespace bench
