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
            if (waitingSocket) return;  // accepting goes on once it has a slot (admitWaiting)
        }
        startAccept();
    });
}

void Server::Impl::admit(tcp::socket socket) {
    if (connections.size() >= config.limits().maxConnections && !makeRoom()) {
        waitingSocket = std::make_unique<tcp::socket>(std::move(socket));
        waitingSince = Session::Clock::now();
        return;
    }
    auto connection = std::make_shared<ServerConnection>(*this, std::move(socket));
    connections.insert(connection);
    connectionPeak = std::max(connectionPeak, connections.size());
    connection->start();
}

void Server::Impl::admitWaiting() {
    if (!waitingSocket || !acceptor || !acceptor->is_open()) return;
    if (connections.size() < config.limits().maxConnections || makeRoom()) {
        admit(std::move(*waitingSocket));
    } else if (Session::Clock::now() - waitingSince <
               std::chrono::milliseconds(config.limits().handshakeStepTimeoutMs)) {
        return;
    } else {
        auto connection = std::make_shared<ServerConnection>(*this, std::move(*waitingSocket));
        connection->refuse(status::BadTcpServerTooBusy, "every connection slot is in use");
    }
    waitingSocket.reset();
    startAccept();
}

Session::Clock::time_point Server::Impl::lastRequest(ServerConnection& connection) const {
    Session::Clock::time_point last = connection.acceptedAt();
    for (const auto& [token, session] : sessions)
        if (session->channel && session->channel == connection.channel())
            last = std::max(last, session->lastActivity());
    return last;
}

bool Server::Impl::makeRoom() {
    // Only a connection with an activated session has proven to be a client; the oldest of the
    // others gives way, so that idle handshakes can never lock everyone out. With every slot
    // held by a client, the one quiet longest gives way (its sessions stay, for it to take up
    // again on a new connection), so that clients that only hold connections cannot either.
    auto hasActivatedSession = [this](ServerConnection& connection) {
        for (const auto& [token, session] : sessions)
            if (session->activated && session->channel && session->channel == connection.channel()) return true;
        return false;
    };
    std::shared_ptr<ServerConnection> oldest, idlest;
    Session::Clock::time_point idlestSince;
    for (const auto& connection : connections) {
        if (!hasActivatedSession(*connection)) {
            if (!oldest || connection->acceptedAt() < oldest->acceptedAt()) oldest = connection;
        } else if (const auto last = lastRequest(*connection); !idlest || last < idlestSince) {
            idlest = connection;
            idlestSince = last;
        }
    }
    if (oldest) {
        oldest->refuse(status::BadTcpServerTooBusy, "connection slot taken by a newer client");
        return true;
    }
    if (!idlest || Session::Clock::now() - idlestSince < std::chrono::milliseconds(config.limits().minIdleToMakeRoomMs))
        return false;
    idlest->refuse(status::BadTcpServerTooBusy, "connection idle longest; its slot went to a newer client");
    return true;
}

void Server::Impl::closeAll() {
    boost::system::error_code ignored;
    if (acceptor) acceptor->close(ignored);
    waitingSocket.reset();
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
