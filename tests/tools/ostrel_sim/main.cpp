// ostrel-sim: simulated controllers on a TCP port or a pseudo-terminal, for tests and for trying
// the server without hardware. See --help.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <istream>
#include <memory>
#include <string>

#include "ostrel_sim/sim_framing.h"
#include "ostrel_sim/sim_options.h"
#include "ostrel_sim/sim_station.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace ostrel::sim;

namespace {

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One connection (TCP) or the pseudo-terminal: reads requests, writes the station's replies in
// order, and runs the fault modes.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Stream stream, Station& station, bool announce, const bool* silenced = nullptr)
        : stream_(std::move(stream)), station_(station), announce_(announce), silenced_(silenced) {}

    void start() { read(); }

private:
    void read() {
        auto self = this->shared_from_this();
        stream_.async_read_some(asio::buffer(buffer_), [self](const error_code& ec, size_t n) {
            if (ec) {
                self->finish();
                return;
            }
            for (size_t i = 0; i < n && !self->closed_; ++i) {
                Frame frame;
                const bool complete = self->station_.transport() == Transport::Serial
                                          ? self->serial_.feed(self->buffer_[i], frame)
                                          : self->tcp_.feed(self->buffer_[i], frame);
                if (complete) {
                    self->handle(frame);
                }
            }
            if (!self->closed_) {
                self->read();
            }
        });
    }

    void handle(const Frame& frame) {
        say(request_line(frame));
        if (silenced_ != nullptr && *silenced_) {
            return;  // this listener is silenced by a control line
        }
        std::optional<Reply> reply = station_.respond(frame);
        streaming_ = reply && reply->stream;
        if (!reply) {
            return;
        }
        if (reply->drop) {
            finish();
            return;
        }
        if (reply->delay.count() == 0) {
            send(std::move(reply->bytes));
            return;
        }
        auto timer = std::make_shared<asio::steady_timer>(stream_.get_executor(), reply->delay);
        auto self = this->shared_from_this();
        timer->async_wait([self, timer, bytes = std::move(reply->bytes)](const error_code& ec) {
            if (!ec && !self->closed_) {
                self->send(bytes);
            }
        });
    }

    void send(Bytes bytes) {
        if (!bytes.empty()) {
            queue_.push_back(std::move(bytes));
        }
        if (!writing_) {
            write_next();
        }
    }

    void write_next() {
        if (queue_.empty() && streaming_) {
            queue_.push_back(station_.stream_chunk());
        }
        if (queue_.empty() || closed_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        auto self = this->shared_from_this();
        asio::async_write(stream_, asio::buffer(queue_.front()),
                          [self](const error_code& ec, size_t) {
                              if (ec) {
                                  self->writing_ = false;
                                  self->queue_.clear();
                                  return;
                              }
                              self->queue_.pop_front();
                              self->write_next();
                          });
    }

    void finish() {
        if (closed_) {
            return;
        }
        closed_ = true;
        error_code ignored;
        stream_.close(ignored);
        if (announce_) {
            say("disconnected");
        }
    }

    Stream stream_;
    Station& station_;
    bool announce_;
    const bool* silenced_;
    SerialParser serial_;
    TcpParser tcp_;
    std::array<uint8_t, 4096> buffer_{};
    std::deque<Bytes> queue_;
    bool writing_ = false;
    bool streaming_ = false;
    bool closed_ = false;
};

void accept_next(tcp::acceptor& acceptor, Station& station, const bool* silenced) {
    acceptor.async_accept([&acceptor, &station, silenced](const error_code& ec,
                                                          tcp::socket socket) {
        if (ec) {
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        say("connected");
        std::make_shared<Session<tcp::socket>>(std::move(socket), station, true, silenced)->start();
        accept_next(acceptor, station, silenced);
    });
}

// Control lines on standard input: "silence main", "answer reserve", ...
void read_control(asio::posix::stream_descriptor& in, asio::streambuf& buffer,
                  bool (&silenced)[2]) {
    asio::async_read_until(in, buffer, '\n',
                           [&in, &buffer, &silenced](const error_code& ec, size_t) {
                               if (ec) {
                                   return;
                               }
                               std::istream lines(&buffer);
                               std::string line;
                               std::getline(lines, line);
                               const bool silence = line.rfind("silence ", 0) == 0;
                               if (silence || line.rfind("answer ", 0) == 0) {
                                   const std::string which = line.substr(line.find(' ') + 1);
                                   if (which == "main" || which == "reserve") {
                                       silenced[which == "reserve"] = silence;
                                       say("control " + line);
                                   }
                               }
                               read_control(in, buffer, silenced);
                           });
}

int run(const Options& options) {
    asio::io_context io;
    Station station = make_station(options);
    std::string link_made;

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const error_code&, int) { io.stop(); });

    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<tcp::acceptor> reserve;
    bool silenced[2] = {false, false};  // main listener, reserve listener
    std::unique_ptr<asio::posix::stream_descriptor> control;
    asio::streambuf control_buffer;
    if (options.control) {
        control = std::make_unique<asio::posix::stream_descriptor>(io, ::dup(STDIN_FILENO));
        read_control(*control, control_buffer, silenced);
    }
    int slave_keeper = -1;
    if (options.transport == Transport::Tcp) {
        const tcp::endpoint endpoint(asio::ip::make_address(options.host), options.port);
        // The reserve listener takes the main one's port on its own address. With the port left
        // to the kernel, that port may be held on the reserve address (or on every address) by
        // someone else: a fresh pair is tried then, a few times, before giving up.
        error_code bind_error;
        for (int attempt = 0; attempt < 32; ++attempt) {
            acceptor = std::make_unique<tcp::acceptor>(io);
            acceptor->open(endpoint.protocol());
            acceptor->set_option(tcp::acceptor::reuse_address(true));
            acceptor->bind(endpoint);
            acceptor->listen();
            if (options.reserve_host.empty())
                break;
            const tcp::endpoint second(asio::ip::make_address(options.reserve_host),
                                       acceptor->local_endpoint().port());
            reserve = std::make_unique<tcp::acceptor>(io);
            reserve->open(second.protocol());
            reserve->set_option(tcp::acceptor::reuse_address(true));
            reserve->bind(second, bind_error);
            if (!bind_error) {
                reserve->listen();
                break;
            }
            reserve.reset();
            if (options.port != 0)
                break;
        }
        if (bind_error) {
            std::fprintf(stderr, "ostrel-sim: bind %s: %s\n", options.reserve_host.c_str(),
                         bind_error.message().c_str());
            return 1;
        }
        const tcp::endpoint bound = acceptor->local_endpoint();
        say("listening " + bound.address().to_string() + ":" + std::to_string(bound.port()));
        accept_next(*acceptor, station, &silenced[0]);
        if (reserve) {
            say("listening-reserve " + options.reserve_host + ":" + std::to_string(bound.port()));
            accept_next(*reserve, station, &silenced[1]);
        }
    } else {
        int master = -1;
        char name[128] = {};
        if (::openpty(&master, &slave_keeper, name, nullptr, nullptr) != 0) {
            std::perror("ostrel-sim: openpty");
            return 1;
        }
        // Raw, so that the line discipline neither echoes nor translates; the sim keeps its own
        // slave descriptor open, so a client that closes and reopens the port finds it as it was.
        termios raw{};
        ::tcgetattr(slave_keeper, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_keeper, TCSANOW, &raw);
        std::string path = name;
        if (!options.link.empty()) {
            ::unlink(options.link.c_str());
            if (::symlink(name, options.link.c_str()) != 0) {
                std::perror("ostrel-sim: symlink");
                return 1;
            }
            link_made = options.link;
            path = options.link;
        }
        say("pty " + path);
        asio::posix::stream_descriptor descriptor(io, master);
        std::make_shared<Session<asio::posix::stream_descriptor>>(std::move(descriptor), station,
                                                                  false)
            ->start();
    }
    say("ready");
    io.run();

    if (!link_made.empty()) {
        ::unlink(link_made.c_str());
    }
    if (slave_keeper >= 0) {
        ::close(slave_keeper);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "ostrel-sim: " << error << '\n';
        return 2;
    }
    if (options.help) {
        std::cout << help_text();
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::cerr << "ostrel-sim: " << e.what() << '\n';
        return 1;
    }
}
