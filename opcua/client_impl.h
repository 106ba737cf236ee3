#pragma once
// Inside the client: its event loop and who drives it, the secure channel, the session, and the
// subscriptions with their Publish requests. Everything but the registry of subscriptions and
// items (guarded by its own mutex) and the atomics is touched only from the event loop.

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "opcua/client.h"
#include "opcua/client_channel.h"
#include "opcua/clock.h"
#include "opcua/requests.h"

namespace opcua {

struct Client::Impl {
    using Completion = ClientChannel::Completion;

    explicit Impl(Client& owner, ClientConfig config);
    ~Impl();

    // --- Event loop -------------------------------------------------------------------------
    /// Runs `fn` on the event loop.
    template <typename Fn>
    void post(Fn&& fn) {
        boost::asio::post(io, std::forward<Fn>(fn));
    }
    /// Waits for the future: runs the loop meanwhile when nobody else does. Throws BadStatus
    /// (BadInvalidState) when called from within the loop, where the answer could never come.
    template <typename T>
    T await(std::future<T> future) {
        if (std::this_thread::get_id() == driver.load()) throw BadStatus(status::BadInvalidState);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!driveFor(kSlice)) future.wait_for(kSlice);
        }
        return future.get();
    }
    /// Runs the loop on this thread for up to `timeout` when no other thread does; false when
    /// another thread does.
    bool driveFor(std::chrono::milliseconds timeout);
    /// Runs `fn` on the loop and waits for it; its exception reaches the caller.
    void callOnLoop(std::function<void()> fn);

    // --- Requests ---------------------------------------------------------------------------
    /// Sends a request on the loop. The session token and the timeout hint are filled in here;
    /// `needsSession` requests fail with BadSessionClosed while no session is activated.
    void submit(detail::Box request, std::chrono::milliseconds timeout, bool needsSession, Completion done);

    template <typename Response, typename Request>
    std::future<Response> send(Request request, bool needsSession) {
        auto promise = std::make_shared<std::promise<Response>>();
        std::future<Response> future = promise->get_future();
        submit(detail::Box::scalar(std::move(request)), config.timeout, needsSession,
               [promise](StatusCode noAnswer, DecodedMessage* answer) { settle(*promise, noAnswer, answer); });
        return future;
    }
    /// The future of an asynchronous request, which completes without anybody waiting on it.
    template <typename Response, typename Request>
    std::future<Response> requestAsync(Request request) {
        std::future<Response> future = send<Response>(std::move(request), true);
        ensureProgress(future);
        return future;
    }
    template <typename Response, typename Request>
    Response request(Request request, bool needsSession = true) {
        return await(send<Response>(std::move(request), needsSession));
    }
    /// A request posted while run() runs is processed by it, or failed when it ends. Without
    /// run() nobody would process it: the caller does, until it completes.
    template <typename T>
    void ensureProgress(std::future<T>& future) {
        if (std::this_thread::get_id() == driver.load()) return;
        {
            std::lock_guard<std::mutex> lock(runStateMutex);
            if (running) return;
        }
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!driveFor(kSlice)) future.wait_for(kSlice);
        }
    }

    /// The answer as a Response (a ServiceFault as a Response with its header), or the
    /// exception of a request that got none.
    template <typename Response>
    static void settle(std::promise<Response>& promise, StatusCode noAnswer, DecodedMessage* answer) {
        if (noAnswer.isBad()) return promise.set_exception(failure(noAnswer));
        if (auto* response = answer->get<Response>()) return promise.set_value(std::move(*response));
        if (auto* fault = answer->get<ServiceFault>()) {
            Response response{};
            response.responseHeader = fault->responseHeader;
            return promise.set_value(std::move(response));
        }
        promise.set_exception(failure(status::BadUnknownResponse));
    }
    /// BadDisconnect for a connection that is gone, BadStatus for anything else.
    static std::exception_ptr failure(StatusCode code);

    // --- Connection and session (on the loop) -----------------------------------------------
    void openChannel(const std::string& host, const std::string& port, const std::string& url,
                     RealTime::time_point deadline, std::shared_ptr<std::promise<StatusCode>> done);
    void closeChannel(StatusCode why);
    void onChannelLost(StatusCode why);
    void onSessionReady();
    void keepSessionAlive();

    // --- Subscriptions (client_publish.cpp) -------------------------------------------------
    struct ItemEntry {
        uint32_t subscriptionId = 0;
        uint32_t monitoredItemId = 0;
        NodeId nodeId;
        uint32_t attributeId = 0;
        // Shared, so that delivery holds a callback without copying it and past a removal.
        std::shared_ptr<const DataChangeNotificationCallback> onDataChange;
        DeleteMonitoredItemCallback onDelete;
    };
    /// Registers an item before its creation is sent, so that no early notification is lost.
    uint32_t registerItem(uint32_t subscriptionId, const ReadValueId& item, DataChangeNotificationCallback onDataChange,
                          DeleteMonitoredItemCallback onDelete);
    void confirmItem(uint32_t clientHandle, uint32_t monitoredItemId);
    void dropItem(uint32_t clientHandle, bool notify);
    /// The client handle of a known item, 0 when unknown.
    uint32_t clientHandleOf(uint32_t subscriptionId, uint32_t monitoredItemId) const;
    bool findItem(uint32_t subscriptionId, uint32_t monitoredItemId, ItemEntry& out) const;
    void addSubscription(uint32_t subscriptionId, double publishingInterval, uint32_t maxKeepAliveCount);
    void updateSubscription(uint32_t subscriptionId, double publishingInterval, uint32_t maxKeepAliveCount);
    void dropSubscription(uint32_t subscriptionId);
    std::vector<uint32_t> subscriptionIds() const;
    std::vector<uint32_t> monitoredItemIds(uint32_t subscriptionId) const;
    void clearSubscriptions();

    /// Keeps `config.publishRequests` Publish requests queued while subscriptions exist.
    void fillPublish();
    void onPublishResponse(StatusCode noAnswer, DecodedMessage* answer);
    void dispatch(uint32_t subscriptionId, NotificationMessage& message);
    std::chrono::milliseconds publishTimeout() const;

    static constexpr std::chrono::milliseconds kSlice{20};

    Client& owner;
    ClientConfig config;
    boost::asio::io_context io;
    /// Keeps the loop waiting for work instead of returning when it has none.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;

    // Who drives the loop: run(), or a synchronous call while run() does not.
    std::mutex driveMutex;
    std::atomic<std::thread::id> driver{};
    std::mutex runStateMutex;  // orders run()'s end against requests posted meanwhile
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> lost{false};
    std::atomic<bool> connected{false};

    std::mutex callbackMutex;
    std::function<void()> sessionActivatedCallback;
    std::function<void()> disconnectedCallback;

    // Loop state.
    std::shared_ptr<ClientChannel> channel;
    NodeId authenticationToken;
    bool sessionActivated = false;
    std::unique_ptr<boost::asio::steady_timer> keepAliveTimer;
    uint32_t publishOutstanding = 0;
    uint32_t publishLimit = 0;
    bool publishPaused = false;
    std::vector<SubscriptionAcknowledgement> acknowledgements;

    // Registry of subscriptions and items, also read from other threads.
    mutable std::mutex registryMutex;
    struct SubscriptionEntry {
        double publishingInterval = 0;
        uint32_t maxKeepAliveCount = 0;
    };
    std::map<uint32_t, SubscriptionEntry> subscriptions;
    std::map<uint32_t, ItemEntry> items;                        // by client handle
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> handles;  // (subscription, item) -> client handle
    uint32_t nextClientHandle = 1;
};

}  // namespace opcua
