#include "opcua/server.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <future>

#include "opcua/exception.h"
#include "opcua/server_connection.h"
#include "opcua/server_impl.h"
#include "opcua/ua/nodeids.h"

namespace opcua {

namespace asio = boost::asio;
using asio::ip::tcp;

ServerConfig::ServerConfig(uint16_t port, ByteString /*certificate*/) : port_(port) {}

Server::Impl::Impl(ServerConfig cfg)
    : config(std::move(cfg)), namespaces{"http://opcfoundation.org/UA/", config.getApplicationUri()} {
    initServerObject();
}

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::Server(uint16_t port, ByteString certificate) : Server(ServerConfig(port, std::move(certificate))) {}

Server::~Server() {
    stop();
    impl_->gate->close();
}

void Server::Impl::startAccept() {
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
    return ec ? PeerAddress() : canonicalPeer(remote.address());
}

}  // namespace

void Server::Impl::admit(tcp::socket socket) {
    const auto& limits = config.limits();
    const PeerAddress peer = peerOf(socket);
    if (handshakeCount() >= limits.maxHandshakes && !makeHandshakeRoom(peer)) {
        auto connection = std::make_shared<ServerConnection>(*this, std::move(socket));
        connection->refuse(status::BadTcpServerTooBusy, "every handshake slot is in use");
        return;
    }
    if (connections.size() >= limits.maxConnections && !makeRoom(peer)) {
        waiting.push_back({std::move(socket), peer, Session::Clock::now()});
        return;
    }
    open(std::move(socket));
}

void Server::Impl::open(tcp::socket socket) {
    auto connection = std::make_shared<ServerConnection>(*this, std::move(socket));
    connections.insert(connection);
    connectionPeak = std::max(connectionPeak, connections.size());
    connection->start();
}

void Server::Impl::admitWaiting() {
    const auto& limits = config.limits();
    const auto now = Session::Clock::now();
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (connections.size() < limits.maxConnections || makeRoom(it->peer)) {
            tcp::socket socket = std::move(it->socket);
            it = waiting.erase(it);
            open(std::move(socket));
        } else if (now - it->since >= std::chrono::milliseconds(limits.handshakeStepTimeoutMs)) {
            auto connection = std::make_shared<ServerConnection>(*this, std::move(it->socket));
            it = waiting.erase(it);
            connection->refuse(status::BadTcpServerTooBusy, "every connection slot is in use");
        } else {
            ++it;
        }
    }
}

std::size_t Server::Impl::handshakeCount() const {
    std::size_t n = waiting.size();
    for (const auto& connection : connections)
        n += connection->stage() < ServerConnection::Stage::SessionActivated ? 1 : 0;
    return n;
}

Server::Impl::RoomFrom Server::Impl::roomFrom(const PeerTally& tally, std::size_t tableSize,
                                              const PeerAddress& newcomer) const {
    // The one thing an anonymous client cannot choose is its address: beyond the share of it,
    // what an address holds is what gives way, whoever asks. Within every share, a newcomer may
    // take only what its own address has left behind.
    if (const auto beyond = tally.mostBeyond(config.limits().peerShare(tableSize)))
        return {*beyond, *beyond == newcomer ? GiveWay::Idle : GiveWay::Any};
    return {newcomer, GiveWay::Stale};
}

bool Server::Impl::makeHandshakeRoom(const PeerAddress& newcomer) {
    PeerTally tally;
    for (const auto& w : waiting) tally.add(w.peer);
    for (const auto& connection : connections)
        if (connection->stage() < ServerConnection::Stage::SessionActivated) tally.add(connection->peer());
    // A handshake has proven nothing yet: the oldest of the address that gives way goes, so
    // that a flood of Hellos pushes out only its own.
    const PeerAddress from = roomFrom(tally, config.limits().maxHandshakes, newcomer).peer;
    auto oldestWaiting = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (it->peer == from && oldestWaiting == waiting.end()) oldestWaiting = it;
    std::shared_ptr<ServerConnection> oldest;
    for (const auto& connection : connections)
        if (connection->peer() == from && connection->stage() < ServerConnection::Stage::SessionActivated &&
            (!oldest || connection->acceptedAt() < oldest->acceptedAt()))
            oldest = connection;
    if (oldestWaiting != waiting.end() && (!oldest || oldestWaiting->since < oldest->acceptedAt())) {
        auto refused = std::make_shared<ServerConnection>(*this, std::move(oldestWaiting->socket));
        waiting.erase(oldestWaiting);
        refused->refuse(status::BadTcpServerTooBusy, "handshake slot taken by a newer one");
        return true;
    }
    if (!oldest) return false;
    oldest->refuse(status::BadTcpServerTooBusy, "handshake slot taken by a newer one");
    return true;
}

Session::Clock::time_point Server::Impl::lastRequest(ServerConnection& connection) const {
    Session::Clock::time_point last = connection.acceptedAt();
    for (const auto& [token, session] : sessions)
        if (session->channel && session->channel == connection.channel())
            last = std::max(last, session->lastActivity());
    return last;
}

bool Server::Impl::hasActivatedSession(ServerConnection& connection) const {
    for (const auto& [token, session] : sessions)
        if (session->activated && session->channel && session->channel == connection.channel()) return true;
    return false;
}

bool Server::Impl::makeRoom(const PeerAddress& newcomer) {
    // Only a connection with an activated session has proven to be a client: of the address
    // that gives way, the oldest of the others goes first, so that idle handshakes can never
    // lock anyone out. Then its client quiet longest (its sessions stay, for it to take up
    // again on a new connection). A client within its address's share is never closed for
    // another address, however quiet: a subscriber between keep-alives is not idle.
    PeerTally tally;
    for (const auto& connection : connections) tally.add(connection->peer());
    const RoomFrom from = roomFrom(tally, config.limits().maxConnections, newcomer);
    std::shared_ptr<ServerConnection> oldest, quietest;
    Session::Clock::time_point quietSince;
    for (const auto& connection : connections) {
        if (connection->peer() != from.peer) continue;
        if (!hasActivatedSession(*connection)) {
            if (!oldest || connection->acceptedAt() < oldest->acceptedAt()) oldest = connection;
        } else if (const auto last = lastRequest(*connection); !quietest || last < quietSince) {
            quietest = connection;
            quietSince = last;
        }
    }
    if (oldest) {
        oldest->refuse(status::BadTcpServerTooBusy, "connection slot taken by a newer client");
        return true;
    }
    if (!quietest || from.what == GiveWay::Stale) return false;
    if (from.what == GiveWay::Idle &&
        Session::Clock::now() - quietSince < std::chrono::milliseconds(config.limits().minIdleToMakeRoomMs))
        return false;
    quietest->refuse(status::BadTcpServerTooBusy, from.what == GiveWay::Any
                                                      ? "its address holds more than its share of the connections"
                                                      : "connection idle longest; its slot went to a newer client");
    return true;
}

void Server::Impl::releaseQuietBuffers(std::chrono::steady_clock::time_point now) {
    std::size_t freed = 0;
    for (const auto& connection : connections) freed += connection->releaseBuffersIfQuiet(now);
    // Small buffers the allocator keeps for whatever comes next; a large one's pages go back.
    if (freed >= kReleaseAfterBytes) releaseMemorySoon();
}

void Server::Impl::closeAll() {
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    waiting.clear();
    auto all = std::move(connections);
    connections.clear();
    for (const auto& c : all) c->close();
}

void Server::run() {
    Impl& d = *impl_;
    if (d.running) throw BadStatus(status::BadInvalidState);
    d.io.restart();
    try {
        const auto address = d.config.getBindAddress().empty() ? asio::ip::address(asio::ip::address_v4::any())
                                                               : asio::ip::make_address(d.config.getBindAddress());
        const tcp::endpoint endpoint(address, d.config.getPort());
        d.acceptor = std::make_unique<tcp::acceptor>(d.io);
        d.acceptor->open(endpoint.protocol());
        d.acceptor->set_option(tcp::acceptor::reuse_address(true));
        d.acceptor->bind(endpoint);
        d.acceptor->listen();
        d.boundPort = d.acceptor->local_endpoint().port();
    } catch (const boost::system::system_error&) {
        d.acceptor.reset();
        throw BadStatus(status::BadCommunicationError);
    }
    d.startTime = DateTime::now();
    d.loopThread = std::this_thread::get_id();
    d.startAccept();
    d.startHousekeeping();
    {
        std::lock_guard lock(d.postMutex);
        d.running = true;
    }
    d.gate->open();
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
        d.running = false;
    }
    d.gate->close();
    d.closeAll();
    if (d.housekeeping) d.housekeeping->cancel();
    // Handlers posted by withAddressSpace() before running ended, and the sockets' last ones.
    d.io.restart();
    d.io.poll();
    d.acceptor.reset();
    d.loopThread = {};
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

std::vector<std::string> Server::getNamespaceArray() const {
    return impl_->namespaces;
}

uint16_t Server::registerNamespace(const std::string& uri) {
    auto& ns = impl_->namespaces;
    for (std::size_t i = 0; i < ns.size(); ++i)
        if (ns[i] == uri) return static_cast<uint16_t>(i);
    ns.push_back(uri);
    return static_cast<uint16_t>(ns.size() - 1);
}

Node<Server> Server::getRootNode() {
    return Node<Server>(*this, NodeId(ua::ObjectId::RootFolder));
}
Node<Server> Server::getObjectsNode() {
    return Node<Server>(*this, NodeId(ua::ObjectId::ObjectsFolder));
}
Node<Server> Server::getTypesNode() {
    return Node<Server>(*this, NodeId(ua::ObjectId::TypesFolder));
}
Node<Server> Server::getViewsNode() {
    return Node<Server>(*this, NodeId(ua::ObjectId::ViewsFolder));
}

void Server::withAddressSpace(const std::function<void(AddressSpace&)>& fn) {
    Impl& d = *impl_;
    std::unique_lock lock(d.postMutex);
    if (!d.running || std::this_thread::get_id() == d.loopThread) {
        lock.unlock();
        fn(d.space);
        return;
    }
    std::packaged_task<void()> task([&] { fn(d.space); });
    auto done = task.get_future();
    asio::post(d.io, [&task] { task(); });
    lock.unlock();
    done.get();
}

void Server::setVariableNodeValueBackend(const NodeId& id, ValueBackendDataSource backend) {
    withAddressSpace([&](AddressSpace& space) {
        NodeBase* node = space.find(id);
        if (!node) throw BadStatus(status::BadNodeIdUnknown);
        if (node->nodeClass != NodeClass::Variable) throw BadStatus(status::BadNodeClassInvalid);
        space.setDataSource(*node, std::make_unique<ValueBackendDataSource>(std::move(backend)));
    });
}

void setVariableNodeValueBackend(Server& server, const NodeId& id, ValueBackendDataSource backend) {
    server.setVariableNodeValueBackend(id, std::move(backend));
}

}  // namespace opcua
