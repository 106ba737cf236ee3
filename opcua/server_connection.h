#pragma once
// One client's TCP connection: reads whole UA TCP chunks off the socket, hands them to the
// protocol handling and writes the answers in order.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "opcua/server.h"

namespace opcua {

class ServerChannel;

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    ServerConnection(Server::Impl& server, boost::asio::ip::tcp::socket socket);
    ~ServerConnection();

    void start();
    /// Closes the socket at once; queued output is dropped.
    void close();
    /// Writes what is queued, then closes (after an ERR message or a CLO).
    void closeAfterSend();
    void send(std::vector<uint8_t> bytes);
    bool isOpen() const noexcept { return open_; }

    Server::Impl& server() noexcept { return server_; }
    ServerChannel* channel() noexcept { return channel_.get(); }
    /// Largest chunk the peer may send us, updated by the Hello.
    void setReceiveLimit(uint32_t bytes) noexcept { receiveLimit_ = bytes; }

private:
    void readHeader();
    void readBody(uint32_t size);
    void writeNext();
    void finish();

    Server::Impl& server_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer helloTimer_;
    std::array<uint8_t, 8> header_{};
    std::vector<uint8_t> chunk_;
    std::deque<std::vector<uint8_t>> output_;
    std::unique_ptr<ServerChannel> channel_;
    uint32_t receiveLimit_;
    std::size_t queuedBytes_ = 0;
    std::size_t inFlight_ = 0;  ///< buffers at the front of output_ that the running write sends
    bool open_ = true;
    bool writing_ = false;
    bool closeWhenSent_ = false;
};

}  // namespace opcua
