#include "monitor/opcuaclient.h"

#include "opcua/client_services.h"
#include "opcua/exception.h"
#include "opcua/requests.h"
#include "opcua/statuscodes.h"

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

opcua::ClientConfig monitor_config() {
    opcua::ClientConfig config;
    // One attempt, and every read and write of the monitor, is bounded well inside the budget.
    config.timeout = milliseconds(3000);
    return config;
}

}  // namespace

OpcUAClient::OpcUAClient()
    : client_(monitor_config()), monitor_(std::make_unique<RecursiveNodeMonitor>(client_)) {}

OpcUAClient::~OpcUAClient() {
    stop();
    // The monitor goes before the client: the client must not call into it any more.
    client_.onDisconnected({});
    client_.onSessionActivated({});
}

std::future<void> OpcUAClient::connect_to_server(std::string const& url,
                                                 opcua::NodeId const& root) {
    start_failed_ = false;
    set_up_ = false;
    stopping_ = false;
    client_.onSessionActivated([this] { session_activated_ = true; });
    client_.onDisconnected([this] {
        if (monitor_->onDisconnected_)
            monitor_->onDisconnected_();
    });
    auto subscribed = std::make_shared<std::promise<void>>();
    std::future<void> answer = subscribed->get_future();
    loop_ended_ = false;
    thread_ = std::thread([this, url, root, subscribed] {
        if (!connect_with_budget(url)) {
            start_failed_ = true;
            subscribed->set_exception(
                std::make_exception_ptr(opcua::BadStatus(opcua::status::BadTimeout)));
            loop_ended_ = true;
            return;
        }
        set_up_monitoring(root);
        set_up_ = true;
        subscribed->set_value();
        try {
            client_.run();
        } catch (...) {  // a lost connection ends the loop; the dialog keeps what it has
            start_failed_ = true;
        }
        loop_ended_ = true;
    });
    return answer;
}

bool OpcUAClient::connect_with_budget(std::string const& url) {
    auto const deadline = Clock::now() + kConnectBudget;
    for (;;) {
        try {
            client_.connect(url);
            for (int i = 0; i < 100 && !session_activated_ && !stopping_; ++i)
                std::this_thread::sleep_for(milliseconds(10));
            if (session_activated_)
                return true;
        } catch (opcua::BadStatus const&) {
            session_activated_ = false;
        }
        if (stopping_ || Clock::now() + milliseconds(100) >= deadline)
            return false;
        // A server that refuses at once is not asked again at full speed.
        std::this_thread::sleep_for(milliseconds(100));
    }
}

void OpcUAClient::set_up_monitoring(opcua::NodeId const& root) {
    try {
        opcua::SubscriptionParameters parameters;  // 500 ms, lifetime 10000, keep-alive 10
        monitor_->subscription_ = std::make_shared<opcua::Subscription<opcua::Client>>(
            client_.createSubscription(parameters));
        opcua::ModifySubscriptionRequest modify;
        modify.subscriptionId = monitor_->subscription_->subscriptionId();
        modify.requestedPublishingInterval = 300.0;
        modify.requestedLifetimeCount = 10000;
        modify.requestedMaxKeepAliveCount = 10;
        modify.maxNotificationsPerPublish = 0;
        modify.priority = 0;
        opcua::services::modifySubscription(client_, modify)
            .responseHeader.serviceResult.throwIfBad();
        monitor_->browseAndMonitorRecursive(root);
    } catch (opcua::BadStatus const&) {  // the table stays as the set-up left it
    }
}

void OpcUAClient::stop() {
    if (thread_.joinable()) {
        // The step on its way (an attempt to connect, a request of the walk) fails with the
        // stop, and nothing after it begins.
        stopping_ = true;
        monitor_->stop();
        client_.stop();
        thread_.join();
    }
    client_.disconnect();
}

bool OpcUAClient::is_monitoring() const {
    return thread_.joinable() && !loop_ended_;
}

}  // namespace ostrel
