// ostrel-silent-write-bench: what a client writing to a silent controller costs its channel. One
// channel (TCP, or a serial line on a pseudo-terminal) polls N simulated ZGK controllers, one of
// them silent, while a client writes to the silent one at a fixed interval (or not at all). The
// bench reports how long the silent controller took to read Bad, how old the Good values of it and
// of its neighbours got, and how long each write took. With --silences the controller answers at
// first and falls silent again and again, each time just after one of its answered polls, with
// the client's first write coming just after that. Figures to read and compare, never an
// assertion.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "model/device_data_source.h"
#include "model/tag.h"
#include "model/zgk.h"
#include "opcua/statuscode.h"
#include "runtime/channel.h"
#include "runtime/opcua_server.h"
#include "runtime/tcp_transmitter.h"
#include "runtime/write_worker.h"
#include "sim_processes.h"

namespace {

using RealTime = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Usage text handed to bench::parse_options. The ranges it gives are the ones parse checks as each
// flag is read, except the upper bounds of --silent and --neighbour, which depend on --controllers
// and are checked only after every flag is read.
constexpr char const* kHelp =
    "Usage: ostrel-silent-write-bench [--line tcp|serial] [--controllers N] [--silent K]\n"
    "                                 [--write-every MS] [--seconds S] [--silences M]\n"
    "                                 [--write-after MS] [--neighbour J] [--silent-writes on|off]\n"
    "                                 [--late MS] [--period MS] [--sim PATH]\n"
    "\n"
    "Polls N ZGK controllers from one channel (TCP: ostrel-sim on 127.0.0.1..N, one port;\n"
    "serial: one ostrel-sim on a pseudo-terminal with the controllers at addresses 1..N),\n"
    "controller K silent (TCP: --fault silence; serial: nobody at its address), while a client\n"
    "writes an output of controller K every MS ms (0: no writes). Prints when K first read Bad,\n"
    "the oldest Good value of K and of its neighbours (before and after K first read Bad),\n"
    "and the writes' durations.\n"
    "\n"
    "  --line tcp|serial  the channel (tcp)\n"
    "  --controllers N    2..50 (10)\n"
    "  --silent K         1..N (3)\n"
    "  --write-every MS   0..60000 (1000)\n"
    "  --seconds S        how long the channel polls, 5..600 (20)\n"
    "  --silences M       serial only: K answers at first and falls silent M times, 1..50,\n"
    "                     each time just after one of its answered polls, until 2 s after it\n"
    "                     read Bad; the first write of each silence comes --write-after ms\n"
    "                     after its start (the bus runs through a relay that drops K's answers)\n"
    "  --write-after MS   0..1000 (100)\n"
    "  --neighbour J      also a client writing an output of controller J, 20 ms after each\n"
    "                     write to K; both go through a write pool as the server's (one\n"
    "                     thread on a serial line), and the neighbour's durations are printed\n"
    "  --silent-writes on|off  with --neighbour: off leaves K unwritten, for the neighbour's\n"
    "                     writes alone (on)\n"
    "  --late MS          serial only: K answers MS ms late instead of not at all (0: silent)\n"
    "  --period MS        the channel's UpdatePeriod, 100..60000 (the channel's default)\n"
    "  --sim PATH         the simulator program (the one built with this tree)\n";

// Defaults match kHelp. silent and neighbour are 1-based controller numbers, as in the ZGK_n names
// and the 127.0.0.n hosts.
struct Options {
    bool serial = false;
    size_t controllers = 10;
    size_t silent = 3;
    unsigned write_every = 1000;
    unsigned seconds = 20;
    unsigned silences = 0;
    unsigned write_after = 100;
    size_t neighbour = 0;  // 0: none
    bool silent_writes = true;
    unsigned late = 0;
    unsigned period = 0;  // 0: the channel's default
    std::string sim = OSTREL_SIM_PATH;
};

// Returns -1 to go on, or an exit code for main. Any code parse_options returns is passed on
// unchanged; the cross-checks below return 2.
int parse(int argc, char** argv, Options& o) {
    int const done = bench::parse_options(
        argc, argv, kHelp,
        [&](std::string const& arg, std::string const& value, std::optional<unsigned long> n) {
            // The callback returns true when the flag and its value are accepted. `n` is checked
            // for presence before use, so a non-numeric value for a numeric flag is rejected like
            // an out-of-range one.
            if (arg == "--sim")
                o.sim = value;
            else if (arg == "--line" && (value == "tcp" || value == "serial"))
                o.serial = value == "serial";
            else if (arg == "--controllers" && n && *n >= 2 && *n <= 50)
                o.controllers = *n;
            else if (arg == "--silent" && n && *n >= 1)
                o.silent = *n;
            else if (arg == "--write-every" && n && *n <= 60000)
                o.write_every = static_cast<unsigned>(*n);
            else if (arg == "--seconds" && n && *n >= 5 && *n <= 600)
                o.seconds = static_cast<unsigned>(*n);
            else if (arg == "--silences" && n && *n >= 1 && *n <= 50)
                o.silences = static_cast<unsigned>(*n);
            else if (arg == "--write-after" && n && *n <= 1000)
                o.write_after = static_cast<unsigned>(*n);
            else if (arg == "--neighbour" && n && *n >= 1)
                o.neighbour = *n;
            else if (arg == "--silent-writes" && (value == "on" || value == "off"))
                o.silent_writes = value == "on";
            else if (arg == "--late" && n && *n <= 10000)
                o.late = static_cast<unsigned>(*n);
            else if (arg == "--period" && n && *n >= 100 && *n <= 60000)
                o.period = static_cast<unsigned>(*n);
            else
                return false;
            return true;
        });
    if (done != -1)
        return done;
    // Checked here and not in the callback because --silent may come before --controllers on the
    // line.
    if (o.silent > o.controllers) {
        std::fputs("--silent names no controller\n", stderr);
        return 2;
    }
    // neighbour 0 (none) passes both tests: 0 never exceeds controllers, and silent is at least 1.
    if (o.neighbour > o.controllers || o.neighbour == o.silent) {
        std::fputs("--neighbour names no neighbour of K\n", stderr);
        return 2;
    }
    // A late controller is made by the serial simulator's delay fault, and --silences drives the
    // same controller through the relay instead, so the two are exclusive.
    if ((o.late != 0 && !o.serial) || (o.late != 0 && o.silences != 0)) {
        std::fputs("--late needs --line serial and no --silences\n", stderr);
        return 2;
    }
    if (o.silences != 0 && !o.serial) {
        std::fputs("--silences needs --line serial\n", stderr);
        return 2;
    }
    if (o.sim.empty()) {
        std::fputs("no simulator: pass --sim PATH to ostrel-sim\n", stderr);
        return 2;
    }
    return -1;
}

// Converts a steady-clock span to fractional seconds. For example, 1500 ms gives 1.5.
double seconds(RealTime::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A pseudo-terminal between the channel and the simulator's: it passes every byte on, but drops
// the answers to controller `address` while silenced. A request's address is the byte after its
// start marker (10 01); `arm` silences the controller once it has answered a request other than
// GET_VERSION (the last of a ZGK's poll cycle), and tells when.
class Relay {
public:
    // Opens a pty pair whose slave path the channel will use. The relay thread reads requests from
    // the master and forwards them to the simulator's pty, then reads the answers back. The thread
    // starts last, once every descriptor is open and raw.
    Relay(std::string const& sim_pty, uint8_t address) : address_(address) {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "openpty");
        raw(slave);
        keeper_ = slave;  // so that the master never sees a hang-up
        path_ = name;
        sim_ = ::open(sim_pty.c_str(), O_RDWR | O_NOCTTY);
        if (sim_ < 0)
            throw std::system_error(errno, std::generic_category(), "open " + sim_pty);
        raw(sim_);
        thread_ = std::thread([this] { pass(); });
    }
    // The pass loop rechecks running_ at least every 20 ms (its poll timeout). It is joined before
    // the descriptors close, so it never reads or writes a closed fd.
    ~Relay() {
        running_ = false;
        thread_.join();
        ::close(sim_);
        ::close(keeper_);
        ::close(master_);
    }
    // Not copyable: the relay thread captures `this`.
    Relay(Relay const&) = delete;
    Relay& operator=(Relay const&) = delete;

    std::string const& path() const { return path_; }
    // Silences the controller after its next answer to a request other than GET_VERSION, and
    // returns when that was (nothing if it did not come in 10 s).
    std::optional<RealTime::time_point> arm() {
        // Arms under the mutex and clears any earlier onset, then waits up to 10 s for pass() to
        // record one. armed_ is cleared afterwards, so an answer after a timeout silences nothing.
        std::unique_lock<std::mutex> lock(mutex_);
        armed_ = true;
        onset_.reset();
        changed_.wait_for(lock, 10s, [&] { return onset_.has_value(); });
        armed_ = false;
        return onset_;
    }
    // Lets the controller's answers through again. It also cancels a silence that was armed but
    // had not yet begun.
    void answer() {
        std::lock_guard<std::mutex> lock(mutex_);
        silenced_ = silence_next_ = false;
    }

private:
    // Raw mode turns off echo, line buffering and byte translation, so protocol bytes such as 0x10
    // and line-end codes pass unchanged.
    static void raw(int fd) {
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    // Loops over partial writes, and gives up on the rest when write returns 0 or an error.
    static void send(int fd, uint8_t const* bytes, size_t n) {
        while (n > 0) {
            ssize_t const w = ::write(fd, bytes, n);
            if (w <= 0)
                return;
            bytes += w;
            n -= static_cast<size_t>(w);
        }
    }
    // Follows the requests: the start marker, then the address and the command.
    void request_byte(uint8_t b) {
        // A byte right after 10 01 is always taken as the address, even 0x10. A pending silence
        // turns into an active one only here, at the next request's address. The answer that armed
        // it has therefore already been forwarded.
        if (expect_ == Address) {
            to_ = b;
            expect_ = Command;
            if (silence_next_) {
                silenced_ = true;  // from the first request after the answer on
                silence_next_ = false;
            }
        } else if (dle_) {
            dle_ = false;
            if (b == 0x01)
                expect_ = Address;
        } else if (b == 0x10) {
            dle_ = true;
        } else if (expect_ == Command) {
            command_ = b;
            expect_ = Nothing;
        }
    }
    // Requests always pass and are parsed before they are forwarded. Each chunk of answer bytes is
    // attributed to the most recently parsed request (to_, command_); it is dropped or forwarded
    // whole.
    void pass() {
        uint8_t buffer[512];
        while (running_) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {sim_, POLLIN, 0}};
            // A timeout (0) or an error (-1) just loops back to recheck running_.
            if (::poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                // A failed read gives n = -1, so nothing is parsed or sent.
                ssize_t const n = ::read(master_, buffer, sizeof buffer);
                std::lock_guard<std::mutex> lock(mutex_);
                for (ssize_t i = 0; i < n; ++i)
                    request_byte(buffer[i]);
                if (n > 0)
                    send(sim_, buffer, static_cast<size_t>(n));
            }
            if (fds[1].revents & POLLIN) {
                ssize_t const n = ::read(sim_, buffer, sizeof buffer);
                if (n <= 0)
                    continue;
                std::lock_guard<std::mutex> lock(mutex_);
                // While silenced, every answer chunk to a request for the controller is discarded.
                // The channel sees no reply to those requests.
                if (to_ == address_ && silenced_)
                    continue;
                send(master_, buffer, static_cast<size_t>(n));
                // When armed, the controller's first forwarded answer to anything but GET_VERSION
                // marks the onset. It also schedules the silence to begin with the next request.
                if (to_ == address_ && armed_ && command_ != ostrel::Device::CMD_GET_VERSION) {
                    silence_next_ = true;
                    armed_ = false;
                    onset_ = RealTime::now();
                    changed_.notify_all();
                }
            }
        }
    }

    uint8_t const address_;
    int master_ = -1, keeper_ = -1, sim_ = -1;
    std::string path_;
    std::atomic<bool> running_{true};
    std::thread thread_;
    // The request under way, as the relay thread read it.
    enum { Nothing, Address, Command } expect_ = Nothing;
    bool dle_ = false;
    uint8_t to_ = 0, command_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Shared between the relay thread and arm()/answer(), always under mutex_. changed_ signals
    // onset_ to arm().
    bool armed_ = false, silence_next_ = false, silenced_ = false;
    std::optional<RealTime::time_point> onset_;
};

// One silence of the controller: how long it took to read Bad, and the oldest Good value of a
// neighbour from its start to its end.
struct Silence {
    // -1 means the controller never read BadCommunicationError during the silence; that value is
    // what gets printed.
    double bad_after = -1;
    double oldest_neighbour = 0;
    size_t writes = 0;
};

// Age in seconds of a Good value (0 for any other).
double good_age(opcua::DataValue const& v) {
    // A DataValue with no status counts as Good if it holds a value, matching OPC UA's rule that
    // an absent status code means Good.
    bool const good = v.hasStatus() ? v.getStatus().isGood() : v.hasValue();
    if (!good || !v.hasSourceTimestamp())
        return 0;
    // OPC UA DateTime counts 100 ns ticks, so dividing by 1e7 gives seconds. For example,
    // 15,000,000 ticks is 1.5 s.
    return (opcua::DateTime::now().get() - v.getSourceTimestamp().get()) / 1e7;
}

// Unlike good_age, a value without a status never matches here, not even Good.
bool reads(opcua::DataValue const& v, opcua::StatusCode status) {
    return v.hasStatus() && v.getStatus() == status;
}

// The silences of --silences: each begins just after one of the controller's answered polls and
// ends 2 s after it read Bad; the next begins once it has read Good again for a second. Prints one
// line per silence and the worst of them.
int run_silences(Options const& o, Relay& relay, std::vector<ostrel::Device*> const& devices,
                 ostrel::Tag* output) {
    // k is the 0-based index of the silent controller. Node (1, i+1) is the State tag that main
    // binds for controller i.
    size_t const k = o.silent - 1;
    auto const value = [&](size_t i) {
        return devices[i]->data_source().read(opcua::NodeId(1, static_cast<uint32_t>(i + 1)));
    };
    // The poller (this thread) and the writer share these under `mutex`. An engaged onset means a
    // silence is under way, and `changed` signals each change.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<RealTime::time_point> onset;  // of the silence under way
    bool done = false;
    size_t writes = 0;
    // The client: from the silence's start on, its first write after --write-after ms, then one
    // every --write-every ms (or as soon as the last one is answered, if later).
    std::thread writer([&] {
        // The writer holds the lock except while a write is in flight.
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            changed.wait(lock, [&] { return done || onset; });
            // With --write-every 0, the writer only waits for each silence to end.
            if (done || o.write_every == 0) {
                changed.wait(lock, [&] { return done || !onset; });
                continue;
            }
            // The first write is due --write-after ms after the onset recorded by the relay, not
            // after the writer woke.
            auto next = *onset + std::chrono::milliseconds(o.write_after);
            while (!done && onset) {
                // wait_until returns true once the silence ended or the run is done, and no more
                // writes go out for this silence.
                if (changed.wait_until(lock, next, [&] { return done || !onset; }))
                    break;
                // Unlocked around Write, which may block on the silent controller for a long time.
                // The main loop can still end the silence meanwhile.
                lock.unlock();
                auto const w0 = RealTime::now();
                devices[k]->Write(output, opcua::Variant::fromScalar(uint8_t{1}));
                lock.lock();
                ++writes;
                // The next write is due --write-every ms after the last one began, or at once if
                // the write took longer. Example: every 1000 ms, a write lasting 1.4 s, so the
                // next starts immediately.
                next = std::max(w0 + std::chrono::milliseconds(o.write_every), RealTime::now());
            }
        }
    });

    std::printf("line serial (pty, relay), %zu ZGK, ZGK_%zu falls silent %u times, ", o.controllers,
                o.silent, o.silences);
    if (o.write_every == 0)
        std::printf("no writes\n");
    else
        std::printf("a write %u ms after each start, then every %u ms\n", o.write_after,
                    o.write_every);
    std::vector<Silence> all;
    int rc = 0;
    // The loop stops at the first failed silence (rc set).
    for (unsigned n = 1; n <= o.silences && rc == 0; ++n) {
        // Good again for a second: the failed cycles are forgotten.
        auto good_since = RealTime::now();
        auto const give_up = RealTime::now() + 60s;
        // Any non-Good sample restarts the one-second count. After 60 s the wait gives up and
        // arming goes ahead anyway.
        while (RealTime::now() - good_since < 1s && RealTime::now() < give_up) {
            if (!reads(value(k), opcua::status::Good))
                good_since = RealTime::now();
            std::this_thread::sleep_for(10ms);
        }
        // Blocks until the controller's next answered poll. The silence's start is the moment that
        // answer was forwarded.
        std::optional<RealTime::time_point> const start = relay.arm();
        if (!start) {
            std::fputs("the controller's poll never came\n", stderr);
            rc = 1;
            break;
        }
        {
            // The write count is reset per silence. Publishing the onset wakes the writer.
            std::lock_guard<std::mutex> lock(mutex);
            onset = start;
            writes = 0;
        }
        changed.notify_all();
        Silence silence;
        std::optional<RealTime::time_point> bad;
        // A silence lasts until 2 s after the first Bad. If Bad never comes, it lasts 60 s from
        // its start.
        while (RealTime::now() < *start + 60s && (!bad || RealTime::now() < *bad + 2s)) {
            // Only the first Bad of the silence is timed.
            if (!bad && reads(value(k), opcua::status::BadCommunicationError)) {
                bad = RealTime::now();
                silence.bad_after = seconds(*bad - *start);
            }
            // Tracks the oldest Good value among all other controllers while the silence runs.
            for (size_t i = 0; i < devices.size(); ++i)
                if (i != k)
                    silence.oldest_neighbour =
                        std::max(silence.oldest_neighbour, good_age(value(i)));
            std::this_thread::sleep_for(10ms);
        }
        {
            // The writer is stopped before the relay lets answers through again. Its write count
            // is taken under the same lock.
            std::lock_guard<std::mutex> lock(mutex);
            onset.reset();
            silence.writes = writes;
        }
        changed.notify_all();
        relay.answer();
        std::printf(
            "  silence %2u: Bad after %5.2f s, oldest Good value of a neighbour %.2f s, "
            "%zu writes\n",
            n, silence.bad_after, silence.oldest_neighbour, silence.writes);
        std::fflush(stdout);
        all.push_back(silence);
        // A silence that never read Bad ends the run with status 1, after its line is printed.
        if (!bad)
            rc = 1;
    }
    {
        // `done` releases the writer from any of its waits so it can be joined.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    writer.join();
    if (!all.empty()) {
        // The range of Bad times and the worst neighbour age over all the silences that ran.
        auto const [fast, slow] = std::minmax_element(
            all.begin(), all.end(), [](auto& a, auto& b) { return a.bad_after < b.bad_after; });
        auto const oldest = std::max_element(all.begin(), all.end(), [](auto& a, auto& b) {
            return a.oldest_neighbour < b.oldest_neighbour;
        });
        std::printf("  Bad after %.2f-%.2f s, neighbours' oldest Good value %.2f s\n",
                    fast->bad_after, slow->bad_after, oldest->oldest_neighbour);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int const rc = parse(argc, argv, o); rc >= 0)
        return rc;
    // One simulator process in serial mode, or one per controller over TCP, indexed in spawn
    // order.
    bench::SimProcesses sims(o.sim);
    ostrel::OpcUAServer root;
    ostrel::Channel* channel = nullptr;
    std::unique_ptr<Relay> relay;
    if (o.serial) {
        std::vector<std::string> args{"--pty"};
        // For a plain silence, the silent controller is left out, so nobody answers at its
        // address. With --silences or --late it is simulated, and its answers are dropped by the
        // relay or delayed by the fault.
        for (size_t i = 1; i <= o.controllers; ++i)
            if (i != o.silent || o.silences != 0 || o.late != 0)
                args.insert(args.end(), {"--device", std::to_string(i) + ":ZGK"});
        if (o.late != 0)
            args.insert(args.end(), {"--fault", "delay", "--delay", std::to_string(o.late),
                                     "--fault-address", std::to_string(o.silent)});
        sims.spawn(args);
        // The line starting with "pty " carries the simulator's pty path after that 4-character
        // prefix.
        std::string const pty = sims.wait_line(0, "pty ").substr(4);
        sims.wait_line(0, "ready");
        if (o.silences != 0)
            relay = std::make_unique<Relay>(pty, static_cast<uint8_t>(o.silent));
        // With a relay, the channel opens the relay's pty. Otherwise it opens the simulator's pty
        // directly.
        channel = new ostrel::Channel(ostrel::Channel::Serial, relay ? relay->path() : pty);
    } else {
        auto host = [](size_t i) { return "127.0.0." + std::to_string(i); };
        auto args = [&](size_t i, std::string const& port) {
            std::vector<std::string> a{"--tcp", host(i) + ":" + port};
            if (i == o.silent)
                a.insert(a.end(), {"--fault", "silence"});
            return a;
        };
        // The first simulator binds a free port (0), which is read from its "listening " line. The
        // others are bound to the same port on their own 127.0.0.i.
        sims.spawn(args(1, "0"));
        std::string const first = sims.wait_line(0, "listening ");
        std::string const port = first.substr(first.rfind(':') + 1);
        for (size_t i = 2; i <= o.controllers; ++i)
            sims.spawn(args(i, port));
        for (size_t i = 0; i < o.controllers; ++i)
            sims.wait_line(i, "ready");
        // The port is set for every transmitter before the Ethernet channel is made.
        ostrel::TcpTransmitter::set_port(static_cast<uint16_t>(std::stoul(port)));
        channel = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    }
    channel->set_name("Bench");
    // A period of 0 keeps the channel's default.
    if (o.period != 0)
        channel->set_update_period(o.period);
    root.add_child(channel);
    std::vector<ostrel::Device*> devices;
    std::vector<ostrel::Tag*> states;
    ostrel::Tag* output = nullptr;
    ostrel::Tag* neighbour_output = nullptr;
    // Each controller gets one State input tag. Only K and J also get an Out tag. With no
    // neighbour, no i equals 0, so only K gets one.
    for (size_t i = 1; i <= o.controllers; ++i) {
        auto* device = new ostrel::ZGK();
        device->set_name("ZGK_" + std::to_string(i));
        if (o.serial)
            device->set_address(static_cast<uint8_t>(i));
        else
            device->set_ethernet_name("127.0.0." + std::to_string(i));
        channel->add_child(device);
        auto state = std::make_unique<ostrel::Tag>(
            ostrel::Tag::Input, 0, opcua::ua::DataTypeId::Byte, opcua::AccessLevel::CurrentRead, 1,
            "F", "State", "", ostrel::Tag::Active);
        states.push_back(state.get());
        device->add_tag(std::move(state));
        if (i == o.silent || i == o.neighbour) {
            auto out = std::make_unique<ostrel::Tag>(
                ostrel::Tag::Output, 0, opcua::ua::DataTypeId::Byte,
                opcua::AccessLevel::CurrentRead, 1, "F", "Out", "", ostrel::Tag::Active);
            (i == o.silent ? output : neighbour_output) = out.get();
            device->add_tag(std::move(out));
        }
        devices.push_back(device);
    }
    // Binds node (1, i+1) to controller i's State tag; every read in this file goes through that
    // id.
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i]->data_source().bind_tag(opcua::NodeId(1, static_cast<uint32_t>(i + 1)),
                                           states[i]);

    // The relay is destroyed only after the channel stops, so the channel's line stays open for as
    // long as it polls.
    if (o.silences != 0) {
        channel->Start();
        int const rc = run_silences(o, *relay, devices, output);
        channel->Stop();
        relay.reset();
        return rc;
    }

    // t0 is taken before Start, so "first read Bad" counts from before polling began.
    auto const t0 = RealTime::now();
    channel->Start();
    std::atomic<bool> running{true};
    std::vector<double> write_times, neighbour_times;
    // The neighbour case: the writes go through a pool as the server's, one queue per controller.
    std::unique_ptr<ostrel::WritePool> pool;
    // Both queue indices are used only when a neighbour is given.
    size_t silent_queue = 0, neighbour_queue = 0;
    if (o.neighbour != 0) {
        pool =
            std::make_unique<ostrel::WritePool>(o.serial ? 1 : ostrel::WritePool::kEthernetWorkers);
        // Each request takes its controller's turn on the line first, as the server's do.
        auto const gate = [](ostrel::Device* device) {
            return [device](std::function<void(bool)> settle) {
                return device->AdmitWrite(std::move(settle));
            };
        };
        silent_queue = pool->add_queue(gate(devices[o.silent - 1]));
        neighbour_queue = pool->add_queue(gate(devices[o.neighbour - 1]));
    }
    // Posts a write of `tag` and tells when it has been answered (or refused).
    auto posted = [&](size_t queue, ostrel::Device* device, ostrel::Tag* tag) {
        // The promise is shared by the job and by the callback given to post. Either one yields
        // the duration, so a refused write still reports how long it waited.
        auto done = std::make_shared<std::promise<double>>();
        auto const w0 = RealTime::now();
        std::vector<ostrel::WritePool::Job> jobs;
        jobs.push_back([device, tag, done, w0] {
            ostrel::Device::TurnTaken const turn;
            device->Write(tag, opcua::Variant::fromScalar(uint8_t{1}));
            done->set_value(seconds(RealTime::now() - w0));
        });
        pool->post(queue, std::move(jobs),
                   [done, w0] { done->set_value(seconds(RealTime::now() - w0)); });
        return done->get_future();
    };
    // write_times and neighbour_times are filled only on this thread and read only after it is
    // joined.
    std::thread writer([&] {
        if (o.write_every == 0)
            return;
        while (running) {
            auto const w0 = RealTime::now();
            // Without a neighbour, the write runs directly on this thread and blocks until Write
            // returns.
            if (o.neighbour == 0) {
                devices[o.silent - 1]->Write(output, opcua::Variant::fromScalar(uint8_t{1}));
                write_times.push_back(seconds(RealTime::now() - w0));
            } else {
                // K's write is posted first and the neighbour's 20 ms later. Both are waited on
                // before the next round.
                std::optional<std::future<double>> silent;
                if (o.silent_writes)
                    silent = posted(silent_queue, devices[o.silent - 1], output);
                std::this_thread::sleep_for(20ms);
                std::future<double> beside =
                    posted(neighbour_queue, devices[o.neighbour - 1], neighbour_output);
                neighbour_times.push_back(beside.get());
                if (silent)
                    write_times.push_back(silent->get());
            }
            // If the round took longer than --write-every, the next starts at once.
            std::this_thread::sleep_until(w0 + std::chrono::milliseconds(o.write_every));
        }
    });
    // Every 10 ms: how old each controller's last Good value is, and when the silent one is Bad.
    std::optional<double> first_bad;
    // A neighbour's age goes to oldest_neighbour until K first reads Bad, and to
    // oldest_neighbour_after from then on.
    double oldest_silent = 0, oldest_neighbour = 0, oldest_neighbour_after = 0;
    std::vector<std::optional<RealTime::time_point>> last_good(devices.size());
    auto const end = t0 + std::chrono::seconds(o.seconds);
    while (RealTime::now() < end) {
        auto const now = RealTime::now();
        for (size_t i = 0; i < devices.size(); ++i) {
            opcua::DataValue const v =
                devices[i]->data_source().read(opcua::NodeId(1, static_cast<uint32_t>(i + 1)));
            // Same Good rule as good_age: with no status, holding a value counts as Good.
            bool const good = v.hasStatus() ? v.getStatus().isGood() : v.hasValue();
            bool const silent = i + 1 == o.silent;
            if (silent && v.hasStatus() && v.getStatus() == opcua::status::BadCommunicationError &&
                !first_bad)
                first_bad = seconds(now - t0);
            // The age of a Good value: since the sample that first saw this one.
            if (good) {
                // Without a source timestamp, the stamp is 0 and the age counts as 0.
                int64_t const stamp = v.hasSourceTimestamp() ? v.getSourceTimestamp().get() : 0;
                int64_t const age_ticks = opcua::DateTime::now().get() - stamp;
                double const age = stamp ? age_ticks / 1e7 : 0;
                double& oldest = silent                  ? oldest_silent
                                 : first_bad.has_value() ? oldest_neighbour_after
                                                         : oldest_neighbour;
                oldest = std::max(oldest, age);
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    // The writer is joined before Stop, so its last write finishes against a running channel. The
    // pool goes last.
    running = false;
    writer.join();
    channel->Stop();
    pool.reset();

    std::printf(
        "line %s, %zu ZGK, ZGK_%zu %s, a write every %u ms, %u s\n",
        o.serial ? "serial (pty)" : "tcp", o.controllers, o.silent,
        o.late != 0 ? ("answering " + std::to_string(o.late) + " ms late").c_str() : "silent",
        o.write_every, o.seconds);
    // -1 when the silent controller never read BadCommunicationError.
    std::printf("  silent controller first read Bad after  %6.2f s\n", first_bad.value_or(-1));
    std::printf("  oldest Good value of the silent one     %6.2f s\n", oldest_silent);
    std::printf("  oldest Good value of a neighbour        %6.2f s before, %.2f s after\n",
                oldest_neighbour, oldest_neighbour_after);
    // The mean is 0 when no write was made.
    auto const print_writes = [](char const* what, std::vector<double> const& times) {
        double longest = 0, sum = 0;
        for (double w : times) {
            longest = std::max(longest, w);
            sum += w;
        }
        std::printf("  %-40s%6zu, mean %.2f s, longest %.2f s\n", what, times.size(),
                    times.empty() ? 0 : sum / times.size(), longest);
    };
    print_writes("writes", write_times);
    if (o.neighbour != 0)
        print_writes(("writes to ZGK_" + std::to_string(o.neighbour)).c_str(), neighbour_times);
    return 0;
}
