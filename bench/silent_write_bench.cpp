// ostrel-silent-write-bench: what a client writing to a silent controller costs its channel. One
// channel (TCP, or a serial line on a pseudo-terminal) polls N simulated ZGK controllers, one of
// them silent, while a client writes to the silent one at a fixed interval (or not at all). The
// bench reports how long the silent controller took to read Bad, how old the Good values of it and
// of its neighbours got, and how long each write took. Figures to read and compare, never an
// assertion.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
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
#include "sim_processes.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char const* kHelp =
    "Usage: ostrel-silent-write-bench [--line tcp|serial] [--controllers N] [--silent K]\n"
    "                                 [--write-every MS] [--seconds S] [--sim PATH]\n"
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
    "  --sim PATH         the simulator program (the one built with this tree)\n";

struct Options {
    bool serial = false;
    size_t controllers = 10;
    size_t silent = 3;
    unsigned write_every = 1000;
    unsigned seconds = 20;
    std::string sim = OSTREL_SIM_PATH;
};

int parse(int argc, char** argv, Options& o) {
    int const done = bench::parse_options(
        argc, argv, kHelp,
        [&](std::string const& arg, std::string const& value, std::optional<unsigned long> n) {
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
            else
                return false;
            return true;
        });
    if (done != -1)
        return done;
    if (o.silent > o.controllers) {
        std::fputs("--silent names no controller\n", stderr);
        return 2;
    }
    if (o.sim.empty()) {
        std::fputs("no simulator: pass --sim PATH to ostrel-sim\n", stderr);
        return 2;
    }
    return -1;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int const rc = parse(argc, argv, o); rc >= 0)
        return rc;
    bench::SimProcesses sims(o.sim);
    ostrel::OpcUAServer root;
    ostrel::Channel* channel = nullptr;
    if (o.serial) {
        std::vector<std::string> args{"--pty"};
        for (size_t i = 1; i <= o.controllers; ++i)
            if (i != o.silent)
                args.insert(args.end(), {"--device", std::to_string(i) + ":ZGK"});
        sims.spawn(args);
        std::string const pty = sims.wait_line(0, "pty ").substr(4);
        sims.wait_line(0, "ready");
        channel = new ostrel::Channel(ostrel::Channel::Serial, pty);
    } else {
        auto host = [](size_t i) { return "127.0.0." + std::to_string(i); };
        auto args = [&](size_t i, std::string const& port) {
            std::vector<std::string> a{"--tcp", host(i) + ":" + port};
            if (i == o.silent)
                a.insert(a.end(), {"--fault", "silence"});
            return a;
        };
        sims.spawn(args(1, "0"));
        std::string const first = sims.wait_line(0, "listening ");
        std::string const port = first.substr(first.rfind(':') + 1);
        for (size_t i = 2; i <= o.controllers; ++i)
            sims.spawn(args(i, port));
        for (size_t i = 0; i < o.controllers; ++i)
            sims.wait_line(i, "ready");
        ostrel::TcpTransmitter::set_port(static_cast<uint16_t>(std::stoul(port)));
        channel = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    }
    channel->set_name("Bench");
    root.add_child(channel);
    std::vector<ostrel::Device*> devices;
    std::vector<ostrel::Tag*> states;
    ostrel::Tag* output = nullptr;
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
        if (i == o.silent) {
            auto out = std::make_unique<ostrel::Tag>(
                ostrel::Tag::Output, 0, opcua::ua::DataTypeId::Byte,
                opcua::AccessLevel::CurrentRead, 1, "F", "Out", "", ostrel::Tag::Active);
            output = out.get();
            device->add_tag(std::move(out));
        }
        devices.push_back(device);
    }
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i]->data_source().bind_tag(opcua::NodeId(1, static_cast<uint32_t>(i + 1)),
                                           states[i]);

    auto const t0 = Clock::now();
    channel->Start();
    std::atomic<bool> running{true};
    std::vector<double> write_times;
    std::thread writer([&] {
        if (o.write_every == 0)
            return;
        while (running) {
            auto const w0 = Clock::now();
            devices[o.silent - 1]->Write(output, opcua::Variant::fromScalar(uint8_t{1}));
            write_times.push_back(seconds(Clock::now() - w0));
            std::this_thread::sleep_until(w0 + std::chrono::milliseconds(o.write_every));
        }
    });
    // Every 10 ms: how old each controller's last Good value is, and when the silent one is Bad.
    std::optional<double> first_bad;
    double oldest_silent = 0, oldest_neighbour = 0, oldest_neighbour_after = 0;
    std::vector<std::optional<Clock::time_point>> last_good(devices.size());
    auto const end = t0 + std::chrono::seconds(o.seconds);
    while (Clock::now() < end) {
        auto const now = Clock::now();
        for (size_t i = 0; i < devices.size(); ++i) {
            opcua::DataValue const v =
                devices[i]->data_source().read(opcua::NodeId(1, static_cast<uint32_t>(i + 1)));
            bool const good = v.hasStatus() ? v.getStatus().isGood() : v.hasValue();
            bool const silent = i + 1 == o.silent;
            if (silent && v.hasStatus() && v.getStatus() == opcua::status::BadCommunicationError &&
                !first_bad)
                first_bad = seconds(now - t0);
            // The age of a Good value: since the sample that first saw this one.
            if (good) {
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
    running = false;
    writer.join();
    channel->Stop();

    double longest_write = 0, write_sum = 0;
    for (double w : write_times) {
        longest_write = std::max(longest_write, w);
        write_sum += w;
    }
    std::printf("line %s, %zu ZGK, ZGK_%zu silent, a write every %u ms, %u s\n",
                o.serial ? "serial (pty)" : "tcp", o.controllers, o.silent, o.write_every,
                o.seconds);
    std::printf("  silent controller first read Bad after  %6.2f s\n", first_bad.value_or(-1));
    std::printf("  oldest Good value of the silent one     %6.2f s\n", oldest_silent);
    std::printf("  oldest Good value of a neighbour        %6.2f s before, %.2f s after\n",
                oldest_neighbour, oldest_neighbour_after);
    std::printf("  writes                                  %6zu, mean %.2f s, longest %.2f s\n",
                write_times.size(), write_times.empty() ? 0 : write_sum / write_times.size(),
                longest_write);
    return 0;
}
