/*
 * Implements the blocking OPC UA client on a private asio event loop held by Impl. Public calls
 * post work onto that loop and wait for a promise, while the loop is either run by run() or driven
 * by waiting callers through driveFor. connect() opens a ClientChannel, sends CreateSession and
 * then ActivateSession with an anonymous token, and only then commits the session, which starts
 * the keep-alive timer and the publish requests. Session and channel state is changed from
 * handlers on the loop. The recorded driver thread id lets disconnect(), run() and runIterate()
 * tell that they were called from inside a handler.
 */
#include "opcua/client.h"

#include <algorithm>
#include <random>

#include "opcua/client_impl.h"
#include "opcua/client_services.h"
#include "opcua/ua/nodeids.h"

namespace opcua {

namespace {

using std::chrono::milliseconds;

struct EndpointAddress {
    std::string host;
    std::string port;
};

/// "opc.tcp://host[:port][/path]", the host a name, an IPv4 address or a bracketed IPv6 one.
bool parseEndpointUrl(const std::string& url, EndpointAddress& out) {
    static const std::string scheme = "opc.tcp://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find('/'));
    // Used when the address names no port.
    std::string port = "4840";
    if (!rest.empty() && rest[0] == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return false;
        out.host = rest.substr(1, close - 1);
        // After the closing bracket only ":port" may follow, so "[::1]x" is rejected.
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') return false;
            port = rest.substr(close + 2);
        }
    } else {
        // The first colon splits host from port, so an unbracketed IPv6 address such as "::1"
        // leaves an empty host and is rejected below.
        const auto colon = rest.find(':');
        out.host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    // Checking for at most five digits before stoi keeps stoi from overflowing; "70000" passes
    // that check but fails the 65535 bound. An empty port, as in "host:", is rejected.
    if (out.host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || std::stoi(port) > 65535)
        return false;
    out.port = port;
    return true;
}

// 32 bytes, each the low 8 bits of one random_device draw.
ByteString randomNonce() {
    std::random_device device;
    std::vector<uint8_t> bytes(32);
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
    return ByteString(std::move(bytes));
}

/// The anonymous token policy the server offers on an endpoint without security.
std::string anonymousPolicyId(const std::vector<EndpointDescription>& endpoints) {
    // The first anonymous policy on the first endpoint without security wins; "anonymous" is the
    // fallback when none is offered.
    for (const auto& endpoint : endpoints) {
        if (endpoint.securityMode != MessageSecurityMode::None) continue;
        for (const auto& policy : endpoint.userIdentityTokens)
            if (policy.tokenType == UserTokenType::Anonymous) return policy.policyId;
    }
    return "anonymous";
}

// Never returns 0, because submit treats a zero timeoutHint as unset and would replace it with the
// full configured timeout. A deadline that passed 20 ms ago gives -20, which is raised to 1.
uint32_t remainingMs(RealTime::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - RealTime::now()).count();
    return static_cast<uint32_t>(std::max<int64_t>(1, left));
}

}  // namespace

// --- Impl ------------------------------------------------------------------------------------

Client::Impl::Impl(Client& client, ClientConfig cfg)
    : owner(client), config(std::move(cfg)), work(boost::asio::make_work_guard(io)) {}

Client::Impl::~Impl() {
    // Complete what is still waiting while this object is whole, then drop the loop's leftovers.
    closeChannel(status::BadConnectionClosed);
    // Destroying the timer cancels its wait, and dropping the work guard lets poll return once the
    // queue is empty. restart clears any stopped state left by an earlier run, so poll can still
    // execute the aborted waits and completions already queued.
    keepAliveTimer.reset();
    work.reset();
    io.restart();
    io.poll();
}

// Only one thread drives the loop at a time. Another caller gets false at once instead of
// blocking, and run() holds driveMutex for its whole run. Recording the driver lets handlers
// detect re-entry. At most one handler runs per call.
bool Client::Impl::driveFor(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(driveMutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    driver = std::this_thread::get_id();
    try {
        io.run_one_for(timeout);
    } catch (...) {  // handlers catch what they can; nothing may end the loop
    }
    driver = std::thread::id();
    return true;
}

// The exception thrown by fn travels in the promise, so the caller waiting on the future sees it
// rather than the loop.
void Client::Impl::callOnLoop(std::function<void()> fn) {
    auto done = std::make_shared<std::promise<void>>();
    post([fn = std::move(fn), done] {
        try {
            fn();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    await(done->get_future());
}

// Codes that mean the connection is gone become BadDisconnect; every other code becomes BadStatus.
std::exception_ptr Client::Impl::failure(StatusCode code) {
    if (code == status::BadConnectionClosed || code == status::BadNotConnected || code == status::BadDisconnect ||
        code == status::BadConnectionRejected || code == status::BadSecureChannelClosed)
        return std::make_exception_ptr(BadDisconnect(code));
    return std::make_exception_ptr(BadStatus(code));
}

// The checks run on the loop when the request is actually sent, not when it is submitted.
// needsSession is false only for the session-creating requests, which carry their own token.
void Client::Impl::submit(detail::Box request, milliseconds timeout, bool needsSession, Completion done) {
    post([this, request = std::move(request), timeout, needsSession, done = std::move(done)]() mutable {
        if (!channel || !channel->isOpen()) return done(status::BadNotConnected, nullptr);
        if (needsSession && !sessionActivated) return done(status::BadSessionClosed, nullptr);
        // The RequestHeader is the first member of every request type.
        auto* header = static_cast<RequestHeader*>(request.type()->members[0].access(request.data()));
        if (needsSession) header->authenticationToken = authenticationToken;
        // A caller-set hint overrides the timeout, so connect's remainingMs hints make the
        // channel's pending deadline follow the remaining connection time.
        if (header->timeoutHint != 0)
            timeout = milliseconds(header->timeoutHint);
        else
            header->timeoutHint = static_cast<uint32_t>(timeout.count());
        channel->send(request.data(), *request.type(), timeout, std::move(done));
    });
}

void Client::Impl::openChannel(const std::string& host, const std::string& port, const std::string& url,
                               RealTime::time_point deadline, std::shared_ptr<std::promise<StatusCode>> done) {
    // Replaces any previous channel; closeChannel is expected to have run first, as connect does.
    channel = std::make_shared<ClientChannel>(io, config);
    channel->onLost([this](StatusCode why) { onChannelLost(why); });
    channel->open(host, port, url, deadline, [done](StatusCode result) { done->set_value(result); });
}

void Client::Impl::closeChannel(StatusCode why) {
    sessionActivated = false;
    connected = false;
    if (keepAliveTimer) keepAliveTimer->cancel();
    // The channel is moved out before close(), so anything its completions run sees no channel and
    // fails with BadNotConnected.
    if (auto c = std::move(channel)) c->close(why);
    publishOutstanding = 0;
}

// Called by the channel only when an open channel fails; a deliberate close does not report here.
// The closed channel stays referenced, so isOpen() is false.
void Client::Impl::onChannelLost(StatusCode) {
    sessionActivated = false;
    connected = false;
    publishOutstanding = 0;
    if (keepAliveTimer) keepAliveTimer->cancel();
    // The callback is copied under the lock and called outside it, so it may re-register callbacks
    // without deadlocking.
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = disconnectedCallback;
    }
    if (callback) try {
            callback();
        } catch (...) {  // a callback's failure must not end the loop
        }
}

void Client::Impl::onSessionReady() {
    sessionActivated = true;
    connected = true;
    publishPaused = false;
    // At least one publish request, even when publishRequests is configured as 0.
    publishLimit = std::max<uint32_t>(1, config.publishRequests);
    // Acknowledgements belong to the previous session and would be meaningless to the new one.
    acknowledgements.clear();
    keepSessionAlive();
    fillPublish();
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        callback = sessionActivatedCallback;
    }
    if (callback) try {
            callback();
        } catch (...) {  // a callback's failure must not end the loop
        }
}

// Each firing re-arms the timer; a cancelled wait, a closed channel or an inactive session ends
// the chain. With the default 60000 ms session timeout, the period is 15000 ms.
void Client::Impl::keepSessionAlive() {
    // Without subscriptions nothing else would keep an idle session from timing out, nor notice
    // a peer that went away: read the server state when nothing was sent for a while.
    const auto period = std::max(milliseconds(100), config.sessionTimeout / 4);
    if (!keepAliveTimer) keepAliveTimer = std::make_unique<boost::asio::steady_timer>(io);
    keepAliveTimer->expires_after(period);
    keepAliveTimer->async_wait([this, period](const boost::system::error_code& ec) {
        if (ec || !channel || !channel->isOpen() || !sessionActivated) return;
        // A read is sent only when nothing at all went out during the last period; its answer is
        // ignored.
        if (RealTime::now() - channel->lastSend() >= period) {
            ReadRequest read;
            read.timestampsToReturn = TimestampsToReturn::Neither;
            read.nodesToRead.push_back(ReadValueId{NodeId(ua::VariableId::Server_ServerStatus_State), 13, {}, {}});
            submit(detail::Box::scalar(std::move(read)), config.timeout, true, [](StatusCode, DecodedMessage*) {});
        }
        keepSessionAlive();
    });
}

// --- Client ----------------------------------------------------------------------------------

Client::Client() : Client(ClientConfig()) {}

Client::Client(ClientConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}

Client::~Client() {
    // Closes the session and channel; the header requires run() to have returned.
    disconnect();
}

const ClientConfig& Client::getConfig() const noexcept {
    return impl_->config;
}

void Client::connect(const std::string& endpointUrl) {
    Impl& d = *impl_;
    EndpointAddress address;
    // A malformed URL throws before the loop is touched.
    if (!parseEndpointUrl(endpointUrl, address)) throw BadStatus(status::BadTcpEndpointUrlInvalid);
    // One deadline bounds channel opening, CreateSession and ActivateSession together.
    const auto deadline = RealTime::now() + d.config.timeout;

    auto opened = std::make_shared<std::promise<StatusCode>>();
    // The previous channel and its subscriptions are dropped on the loop before the new channel is
    // opened.
    d.post([&d, address, endpointUrl, deadline, opened] {
        d.closeChannel(status::BadConnectionClosed);
        d.clearSubscriptions();
        d.openChannel(address.host, address.port, endpointUrl, deadline, opened);
    });
    // Never returns: it closes the half-open channel on the loop and then throws the mapped
    // exception.
    auto fail = [&d](StatusCode why) {
        d.callOnLoop([&d] { d.closeChannel(status::BadConnectionClosed); });
        std::rethrow_exception(Impl::failure(why));
    };
    if (const StatusCode sc = d.await(opened->get_future()); sc.isBad()) fail(sc);

    CreateSessionRequest create;
    create.requestHeader.timeoutHint = remainingMs(deadline);
    create.clientDescription.applicationUri = d.config.applicationUri;
    create.clientDescription.productUri = d.config.productUri;
    create.clientDescription.applicationName = LocalizedText("en", d.config.applicationName);
    create.clientDescription.applicationType = ApplicationType::Client;
    create.endpointUrl = endpointUrl;
    create.sessionName = d.config.sessionName;
    create.clientNonce = randomNonce();
    create.requestedSessionTimeout = static_cast<double>(d.config.sessionTimeout.count());
    create.maxResponseMessageSize = 0;
    CreateSessionResponse created;
    try {
        // No session exists yet, so needsSession is false and the header carries no token.
        created = d.request<CreateSessionResponse>(std::move(create), false);
    } catch (const BadStatus& e) {
        fail(e.code());
    }
    if (created.responseHeader.serviceResult.isBad()) fail(created.responseHeader.serviceResult);

    ActivateSessionRequest activate;
    // The token from CreateSession is set by hand because Impl::authenticationToken is assigned
    // only after activation.
    activate.requestHeader.authenticationToken = created.authenticationToken;
    activate.requestHeader.timeoutHint = remainingMs(deadline);
    activate.userIdentityToken =
        ExtensionObject::fromDecoded(AnonymousIdentityToken{anonymousPolicyId(created.serverEndpoints)});
    ActivateSessionResponse activated;
    try {
        activated = d.request<ActivateSessionResponse>(std::move(activate), false);
    } catch (const BadStatus& e) {
        fail(e.code());
    }
    if (activated.responseHeader.serviceResult.isBad()) fail(activated.responseHeader.serviceResult);

    const NodeId token = created.authenticationToken;
    // The channel may have dropped after activation succeeded. In that case the session is not
    // committed and the throw reaches the caller through callOnLoop.
    d.callOnLoop([&d, token] {
        if (!d.channel || !d.channel->isOpen()) throw BadDisconnect(status::BadConnectionClosed);
        d.authenticationToken = token;
        d.onSessionReady();
    });
}

void Client::disconnect() noexcept {
    Impl& d = *impl_;
    // Inside a handler, waiting for a CloseSession answer would need the loop this thread is
    // already running, so the close is only posted.
    if (std::this_thread::get_id() == d.driver.load()) {
        d.post([&d] { d.closeChannel(status::BadConnectionClosed); });
        return;
    }
    try {
        if (d.connected) {
            CloseSessionRequest close;
            close.deleteSubscriptions = true;
            // Capped at 2000 ms, so with the default 5000 ms timeout a silent server delays
            // disconnect by at most 2 s.
            close.requestHeader.timeoutHint =
                static_cast<uint32_t>(std::min(d.config.timeout, milliseconds(2000)).count());
            try {
                d.request<CloseSessionResponse>(std::move(close));
            } catch (const BadStatus&) {  // gone already: nothing to close
            }
        }
        d.callOnLoop([&d] {
            d.closeChannel(status::BadConnectionClosed);
            d.clearSubscriptions();
        });
    } catch (...) {  // disconnecting cannot fail in any way the caller could act on
    }
}

bool Client::isConnected() const noexcept {
    return impl_->connected;
}

void Client::onSessionActivated(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(impl_->callbackMutex);
    impl_->sessionActivatedCallback = std::move(callback);
}

void Client::onDisconnected(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(impl_->callbackMutex);
    impl_->disconnectedCallback = std::move(callback);
}

void Client::run() {
    Impl& d = *impl_;
    // Calling run() from a handler on the loop thread would nest the loop.
    if (std::this_thread::get_id() == d.driver.load()) throw BadStatus(status::BadInvalidState);
    std::lock_guard<std::mutex> lock(d.driveMutex);
    // A stop() issued before run() is consumed here and makes this run return at once.
    if (d.stopRequested.exchange(false)) return;
    if (!d.connected) throw BadDisconnect(status::BadDisconnect);
    d.driver = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> state(d.runStateMutex);
        d.running = true;
    }
    // Publishing paused by an earlier stop() resumes.
    d.post([&d] {
        d.publishPaused = false;
        d.fillPublish();
    });
    // run_one blocks until a handler runs, so stop() posts one to wake this loop. A lost
    // connection clears connected through onChannelLost.
    while (!d.stopRequested && d.connected) {
        try {
            d.io.run_one();
        } catch (...) {  // handlers catch what they can; nothing may end the loop
        }
    }
    {
        std::lock_guard<std::mutex> state(d.runStateMutex);
        d.running = false;
    }
    // What was posted while running is processed now; then nothing is left for a loop that
    // nobody runs: later requests are driven by their callers.
    try {
        d.io.poll();
    } catch (...) {  // handlers catch what they can
    }
    // Requests still pending at the channel fail with BadShutdown instead of waiting on a loop
    // that nobody runs.
    d.publishPaused = true;
    if (d.channel) d.channel->failPending(status::BadShutdown);
    d.driver = std::thread::id();
    // A normal return only follows a stop(); leaving because the connection was lost throws.
    if (d.stopRequested.exchange(false)) return;
    throw BadDisconnect(status::BadDisconnect);
}

void Client::stop() {
    Impl& d = *impl_;
    // The posted handler also wakes a run() blocked in run_one, so it rechecks the flag.
    d.stopRequested = true;
    d.post([&d] {
        d.publishPaused = true;
        if (d.channel) d.channel->failPending(status::BadShutdown);
    });
}

bool Client::isRunning() const noexcept {
    return impl_->running;
}

void Client::runIterate(milliseconds timeout) {
    // No-op when called from a handler. While run() runs, driveFor returns at once because run()
    // holds driveMutex.
    if (std::this_thread::get_id() == impl_->driver.load()) return;
    impl_->driveFor(timeout);
}

Subscription<Client> Client::createSubscription(SubscriptionParameters& parameters) {
    CreateSubscriptionRequest request;
    request.requestedPublishingInterval = parameters.publishingInterval;
    request.requestedLifetimeCount = parameters.lifetimeCount;
    request.requestedMaxKeepAliveCount = parameters.maxKeepAliveCount;
    request.maxNotificationsPerPublish = parameters.maxNotificationsPerPublish;
    // Publishing is always enabled at creation, whatever the parameters say.
    request.publishingEnabled = true;
    request.priority = parameters.priority;
    const CreateSubscriptionResponse response = services::createSubscription(*this, request);
    // A bad service result throws before the parameters are changed.
    response.responseHeader.serviceResult.throwIfBad();
    parameters.publishingInterval = response.revisedPublishingInterval;
    parameters.lifetimeCount = response.revisedLifetimeCount;
    parameters.maxKeepAliveCount = response.revisedMaxKeepAliveCount;
    return Subscription<Client>(*this, response.subscriptionId);
}

Subscription<Client> Client::createSubscription() {
    SubscriptionParameters parameters;
    return createSubscription(parameters);
}

std::vector<Subscription<Client>> Client::getSubscriptions() {
    std::vector<Subscription<Client>> result;
    // One handle per subscription id Impl currently knows.
    for (uint32_t id : impl_->subscriptionIds()) result.emplace_back(*this, id);
    return result;
}

}  // namespace opcua
