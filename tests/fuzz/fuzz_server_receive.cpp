// Fuzz target: the server's receive path. Each input is the byte stream one client sends on a
// fresh connection (Hello, secure channel, requests, or anything else); the server reads it
// through its own connection and channel code over a socket pair, answers into the other end
// and must end the connection cleanly when the stream ends. Any outcome but a crash is fine.
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "opcua/server.h"
#include "opcua/server_connection.h"
#include "opcua/server_impl.h"

namespace {

opcua::Server& server() {
    static opcua::Server instance(opcua::ServerConfig(0));
    return instance;
}

// Whatever the server answered, read and dropped so that it never blocks on a full buffer.
void drain(int fd) {
    uint8_t buffer[65536];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    opcua::Server::Impl& impl = server().impl();
    // The same stream gets the same channel, token, session and subscription numbers every time
    // (see make_seeds.cpp).
    impl.nextChannelId = 1;
    impl.nextTokenId = 1;
    impl.kernelRandom.makeReproducible(0);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    boost::asio::ip::tcp::socket socket(impl.io);
    boost::system::error_code ec;
    socket.assign(boost::asio::ip::tcp::v4(), fds[0], ec);
    if (ec) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    auto connection = std::make_shared<opcua::ServerConnection>(impl, std::move(socket));
    impl.connections.insert(connection);
    connection->start();
    connection.reset();

    std::size_t sent = 0;
    bool shut = false;
    impl.io.restart();
    // Bounded: each round either moves bytes or runs handlers; a stream that ends closes.
    for (int round = 0; round < 100000 && !impl.connections.empty(); ++round) {
        if (sent < size) {
            const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        } else if (!shut) {
            ::shutdown(fds[1], SHUT_WR);
            shut = true;
        }
        drain(fds[1]);
        impl.io.poll();
    }
    for (const auto& c : std::set<std::shared_ptr<opcua::ServerConnection>>(impl.connections))
        c->close();
    impl.io.poll();
    impl.sessions.clear();
    ::close(fds[1]);
    return 0;
}
