#pragma once

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// A controller gone wrong, on TCP: it accepts every connection on a loopback address and sends
// one byte every `interval` on each, never a frame, whatever it is asked (a long interval makes
// it silent). Its own thread runs it until the object goes.
class TricklePeer {
public:
    TricklePeer(std::string const& address, uint16_t port, std::chrono::milliseconds interval)
        : acceptor_(io_), interval_(interval) {
        namespace ip = boost::asio::ip;
        ip::tcp::endpoint const endpoint(ip::make_address(address), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(ip::tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);  // raises when the port is taken on that address
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TricklePeer() {
        io_.stop();
        thread_.join();
    }
    TricklePeer(TricklePeer const&) = delete;
    TricklePeer& operator=(TricklePeer const&) = delete;

    uint16_t port() const { return port_; }
    // Connections accepted so far, and the bytes received on them.
    int connections() const { return connections_; }
    size_t received() const { return received_; }

private:
    struct Session {
        explicit Session(boost::asio::io_context& io) : socket(io), timer(io) {}
        boost::asio::ip::tcp::socket socket;
        boost::asio::steady_timer timer;
        uint8_t byte = 'x';
        std::array<uint8_t, 256> input{};
    };

    void accept() {
        auto session = std::make_shared<Session>(io_);
        acceptor_.async_accept(session->socket, [this, session](boost::system::error_code ec) {
            if (ec)
                return;
            ++connections_;
            tick(session);
            take(session);
            accept();
        });
    }

    void take(std::shared_ptr<Session> const& session) {
        session->socket.async_read_some(boost::asio::buffer(session->input),
                                        [this, session](boost::system::error_code ec, size_t n) {
                                            received_ += n;
                                            if (!ec)
                                                take(session);
                                        });
    }

    void tick(std::shared_ptr<Session> const& session) {
        session->timer.expires_after(interval_);
        session->timer.async_wait([this, session](boost::system::error_code ec) {
            if (ec)
                return;
            boost::asio::async_write(session->socket, boost::asio::buffer(&session->byte, 1),
                                     [this, session](boost::system::error_code wec, size_t) {
                                         if (!wec)
                                             tick(session);
                                     });
        });
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::chrono::milliseconds interval_;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<size_t> received_{0};
    std::thread thread_;
};
