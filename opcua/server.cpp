/*
 * Runs the server: run() binds the listening socket, starts accepting, the timers and
 * housekeeping, drives the io loop on the calling thread until stop() or a throwing handler, then
 * tears down in a fixed order. Each accepted socket passes admit(), which describes the open
 * connections as claims on the handshake and connection tables and asks roomFor() which of them
 * give way. Other threads reach the node store through withAddressSpace() or loopPost(); postMutex
 * guards `running` so that no posted task is left unrun when the loop ends.
 */
#include "opcua/server.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <future>
#include <unordered_set>

#include "opcua/exception.h"
#include "opcua/server_admission.h"
#include "opcua/server_connection.h"
#include "opcua/server_impl.h"
#include "opcua/ua/nodeids.h"

namespace opcua {

namespace asio = boost::asio;
using asio::ip::tcp;

ServerConfig::ServerConfig(uint16_t port, ByteString /*certificate*/) : port_(port) {}

Server::Impl::Impl(ServerConfig cfg)
    : config(std::move(cfg)),
      namespaces{"http://opcfoundation.org/UA/", config.getApplicationUri()},
      arrivals({config.limits().handshakePaceAtOnce, config.limits().handshakePacePerSecond}) {
    initServerObject();
    queuedValues.total().whenFull([this] { reclaimQueuedValuesSoon(); });
}

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::Server(uint16_t port, ByteString certificate) : Server(ServerConfig(port, std::move(certificate))) {}

Server::~Server() {
    // Stops the loop first, then closes the gate so that later loopPost() functions return false
    // and drop their work.
    stop();
    impl_->gate->close();
}

void Server::Impl::startAccept() {
    // One accept is pending at a time; each completion, except an abort or a closed acceptor, arms
    // the next, so other accept errors do not end accepting.
    acceptor->async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        } else {
            admit(std::move(socket));
        }
        startAccept();
    });
}

namespace {

PeerAddress peerOf(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    // A socket whose peer is already gone gets the default PeerAddress, so all such sockets count
    // as one address in every table.
    return ec ? PeerAddress() : canonicalPeer(remote.address());
}

}  // namespace

Clock::duration Server::Impl::handshakeGrace() const {
    return std::chrono::milliseconds(config.limits().handshakeGraceMs);
}

void Server::Impl::admit(tcp::socket socket) {
    const auto& limits = config.limits();
    const PeerAddress peer = peerOf(socket);
    const auto now = this->now();
    // Refused or not, it came: how often an address comes is what it does, not what it got.
    arrivals.came(peer, now);
    // The connections in use carry an activated session; the others are handshakes under way,
    // or connections whose client closed its session and went on.
    const auto established = establishedChannels();
    // A copy, so that its indices match connectionClaims and can be erased from together.
    std::vector<std::shared_ptr<ServerConnection>> all(connections.begin(), connections.end());
    std::vector<std::shared_ptr<ServerConnection>> handshakes;
    std::vector<detail::Claim> connectionClaims, handshakeClaims;
    for (const auto& connection : all) {
        const bool inUse = established.count(connection->channel()) > 0;
        connectionClaims.push_back({connection->peer(), inUse, connection->acceptedAt()});
        // Every connection before SessionActivated is also a handshake, and a handshake is never
        // in use.
        if (connection->stage() < ServerConnection::Stage::SessionActivated) {
            handshakes.push_back(connection);
            handshakeClaims.push_back({connection->peer(), false, connection->acceptedAt()});
        }
    }
    // A newcomer is a handshake and a connection: it needs room in both tables, and what gives
    // way in the one may already make room in the other. Nothing is closed unless both have it.
    const detail::Room handshakeRoom = detail::roomFor(
        peer, handshakeClaims, {limits.maxHandshakes, limits.peerShare(limits.maxHandshakes), false, &arrivals},
        handshakeGrace(), now);
    std::shared_ptr<ServerConnection> first;
    // Closing the handshake that gives way also frees its connection slot, so it leaves the
    // connection claims before that table is asked; connectionRoom's indices therefore refer to
    // the shortened `all`.
    if (!handshakeRoom.takes.empty()) {
        first = handshakes[handshakeRoom.takes.front()];
        const auto at = std::find(all.begin(), all.end(), first) - all.begin();
        all.erase(all.begin() + at);
        connectionClaims.erase(connectionClaims.begin() + at);
    }
    const detail::Room connectionRoom =
        detail::roomFor(peer, connectionClaims, {limits.maxConnections, limits.peerShare(limits.maxConnections), true},
                        handshakeGrace(), now);
    // The refused newcomer still gets a connection object, to send its refusal, but is never
    // inserted into `connections`.
    if (!handshakeRoom.admitted || !connectionRoom.admitted) {
        auto connection = std::make_shared<ServerConnection>(*this, std::move(socket));
        connection->refuse(status::BadTcpServerTooBusy, !handshakeRoom.admitted ? "every handshake slot is in use"
                                                                                : "every connection slot is in use");
        return;
    }
    // Older connections are refused only here, once both tables admitted the newcomer.
    if (first) first->refuse(status::BadTcpServerTooBusy, "handshake slot taken by a newer one");
    for (const std::size_t taken : connectionRoom.takes)
        all[taken]->refuse(status::BadTcpServerTooBusy, "connection slot taken by a newer one");
    auto connection = std::make_shared<ServerConnection>(*this, std::move(socket));
    connections.insert(connection);
    connectionPeak = std::max(connectionPeak, connections.size());
    connection->start();
}

// Channels carrying an activated session; their connections never give way in admit().
std::unordered_set<const ServerChannel*> Server::Impl::establishedChannels() const {
    std::unordered_set<const ServerChannel*> established;
    for (const auto& [token, session] : sessions)
        if (session->activated && session->channel) established.insert(session->channel);
    return established;
}

void Server::Impl::releaseQuietBuffers(Clock::time_point now) {
    std::size_t freed = 0;
    for (const auto& connection : connections) freed += connection->releaseBuffersIfQuiet(now);
    // Small buffers the allocator keeps for whatever comes next; a large one's pages go back.
    if (freed >= kReleaseAfterBytes) releaseMemorySoon();
}

void Server::Impl::closeAll() {
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    // The set is moved out and then cleared, since a moved-from set is not guaranteed empty;
    // closing then walks a set that closing cannot change.
    auto all = std::move(connections);
    connections.clear();
    for (const auto& c : all) c->close();
}

void Server::run() {
    Impl& d = *impl_;
    if (d.running) throw BadStatus(status::BadInvalidState);
    // Needed after an earlier run() stopped the io context, or run() would return at once.
    d.io.restart();
    try {
        // An empty bind address listens on every IPv4 interface.
        const auto address = d.config.getBindAddress().empty() ? asio::ip::address(asio::ip::address_v4::any())
                                                               : asio::ip::make_address(d.config.getBindAddress());
        const tcp::endpoint endpoint(address, d.config.getPort());
        d.acceptor = std::make_unique<tcp::acceptor>(d.io);
        d.acceptor->open(endpoint.protocol());
        d.acceptor->set_option(tcp::acceptor::reuse_address(true));
        d.acceptor->bind(endpoint);
        d.acceptor->listen();
        // With port 0 the system chooses the port; getPort() reports it from here.
        d.boundPort = d.acceptor->local_endpoint().port();
    } catch (const boost::system::system_error& e) {
        d.acceptor.reset();
        throw BadListen(d.config.getPort(), std::error_code(e.code().value(), std::system_category()));
    }
    d.startTime = DateTime::now();
    d.loopThread = std::this_thread::get_id();
    d.startAccept();
    d.timers.start();
    d.startHousekeeping();
    {
        std::lock_guard lock(d.postMutex);
        // Set under postMutex, which withAddressSpace() holds while choosing between calling
        // directly and posting.
        d.running = true;
    }
    d.gate->open();
    // A stop() that came before the restart above was cleared by it; stopRequested keeps it.
    if (d.stopRequested) d.io.stop();
    bool failed = false;
    try {
        d.io.run();
    } catch (...) {
        // A handler that throws is a bug in this layer: stop serving and say so to the caller.
        failed = true;
    }
    {
        std::lock_guard lock(d.postMutex);
        // Once this is false, no caller posts to io any more; the ones that posted before wait on
        // a future.
        d.running = false;
    }
    d.gate->close();
    d.closeAll();
    d.timers.stop();
    d.housekeeping.cancel();
    // Handlers posted by withAddressSpace() before running ended, and the sockets' last ones.
    d.io.restart();
    // Runs those posted tasks, so that no withAddressSpace() caller blocks forever in done.get().
    d.io.poll();
    d.acceptor.reset();
    d.loopThread = {};
    // Cleared so that a later run() serves again.
    d.stopRequested = false;
    if (failed) throw BadStatus(status::BadInternalError);
}

void Server::stop() {
    impl_->stopRequested = true;
    impl_->io.stop();
}

bool Server::isRunning() const noexcept {
    return impl_->running;
}

uint16_t Server::getPort() const noexcept {
    const uint16_t bound = impl_->boundPort;
    return bound != 0 ? bound : impl_->config.getPort();
}

const ServerConfig& Server::getConfig() const noexcept {
    return impl_->config;
}

Node<Server> Server::getRootNode() {
    return Node<Server>(*this, NodeId(ua::ObjectId::RootFolder));
}
Node<Server> Server::getObjectsNode() {
    return Node<Server>(*this, NodeId(ua::ObjectId::ObjectsFolder));
}

Server::LoopPost Server::loopPost() const {
    // Captures the gate and not the server, so the function stays callable after the server is
    // gone.
    return [gate = impl_->gate](std::function<void()> fn) { return gate->post(std::move(fn)); };
}

void Server::withAddressSpace(const std::function<void(AddressSpace&)>& fn) {
    Impl& d = *impl_;
    std::unique_lock lock(d.postMutex);
    // From the loop thread, posting and then waiting would deadlock, so fn runs directly.
    if (!d.running || std::this_thread::get_id() == d.loopThread) {
        lock.unlock();
        fn(d.space);
        return;
    }
    // The captured references stay valid because this call blocks until the task ran; an exception
    // from fn reaches the caller through the future.
    std::packaged_task<void()> task([&] { fn(d.space); });
    auto done = task.get_future();
    asio::post(d.io, [&task] { task(); });
    // Unlocked only after posting: run() cannot clear `running` in between, so its final poll()
    // runs the task.
    lock.unlock();
    done.get();
}

void Server::setVariableNodeValueBackend(const NodeId& id, ValueBackendDataSource backend) {
    withAddressSpace([&](AddressSpace& space) {
        NodeBase* node = space.find(id);
        if (!node) throw BadStatus(status::BadNodeIdUnknown);
        if (node->nodeClass != NodeClass::Variable) throw BadStatus(status::BadNodeClassInvalid);
        // The backend is moved into its own data source object, which the address space then holds
        // for the node.
        space.setDataSource(*node, std::make_unique<ValueBackendDataSource>(std::move(backend)));
    });
}

// Forwards to the member, which goes through withAddressSpace() and so is callable from any
// thread.
void setVariableNodeValueBackend(Server& server, const NodeId& id, ValueBackendDataSource backend) {
    server.setVariableNodeValueBackend(id, std::move(backend));
}

}  // namespace opcua
