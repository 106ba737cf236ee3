// ostrel-poll-bench: what polling costs. One Ethernet channel polls simulated controllers, all
// answering at once over TCP, through the channel's own polling-thread body; the bench reports the
// process's CPU time per poll cycle and per published tag, and the wall time of a full cycle
// against the bytes it exchanged. A figure to read and compare, never an assertion.
//
// Every controller is an ostrel-sim process of its own on 127.0.0.N, all on one port (the
// controllers' port is one setting for the whole process). The bench counts the bytes under each
// transmitter with a Link wrapper, so the transmitters are made here as the channel makes them
// for Ethernet, each over a counting link; cycles are marked around each controller's Update.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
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

#include "controllers/ostrel300/ostrel300.h"
#include "model/tag.h"
#include "model/zgk.h"
#include "runtime/channel.h"
#include "runtime/link.h"
#include "runtime/opcua_server.h"
#include "runtime/tcp_link.h"
#include "runtime/tcp_transmitter.h"
#include "sim_processes.h"

namespace {

using RealTime = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char const* kHelp =
    "Usage: ostrel-poll-bench [--model ZGK|Ostrel300] [--controllers N] [--cycles N]\n"
    "                         [--period MS] [--sim PATH]\n"
    "\n"
    "Starts N simulated controllers (ostrel-sim on 127.0.0.1..127.0.0.N, one port), polls\n"
    "them from one Ethernet channel with every tag published, and prints one table: CPU time\n"
    "of this process per cycle and per published tag, wall time of a full cycle, and the bytes\n"
    "exchanged per cycle. The first cycle (connections warming up) is not counted.\n"
    "\n"
    "  --model NAME     ZGK (49 tags each) or Ostrel300 (its 5265 default tags each) (ZGK)\n"
    "  --controllers N  controllers on the channel, 1..250 (50)\n"
    "  --cycles N       measured poll cycles, 1..10000 (100)\n"
    "  --period MS      the channel's poll period, held to 100..999999999 as a channel holds\n"
    "                   it (100, the shortest)\n"
    "  --sim PATH       the simulator program (the one built with this tree)\n"
    "  --help           this text\n";

// CPU time of the whole process, user and system, all threads.
std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto const us = [](timeval const& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// The simulators, one process per controller address, all on one port.
class SimFleet {
public:
    SimFleet(std::string program, std::string model)
        : processes_(std::move(program)), model_(std::move(model)) {}

    // Starts `count` simulators on 127.0.0.1..127.0.0.count: the first on a free port, the
    // others on the same one. Returns the port once every simulator is ready.
    uint16_t start(size_t count) {
        spawn("127.0.0.1:0");
        std::string const first = processes_.wait_line(0, "listening ");
        uint16_t const port = static_cast<uint16_t>(std::stoul(first.substr(first.rfind(':') + 1)));
        for (size_t i = 1; i < count; ++i)
            spawn(host(i) + ":" + std::to_string(port));
        for (size_t i = 0; i < count; ++i)
            processes_.wait_line(i, "ready");
        return port;
    }

    static std::string host(size_t index) { return "127.0.0." + std::to_string(index + 1); }

private:
    void spawn(std::string const& line) {
        processes_.spawn({"--tcp", line, "--device", "1:" + model_});
    }

    bench::SimProcesses processes_;
    std::string model_;
};

// One measured poll cycle.
struct CycleRecord {
    RealTime::duration wall{};
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t writes = 0;
    uint64_t reads = 0;
    uint64_t failed_reads = 0;
};

// Byte counters fed by the links and cycle marks fed by the controllers. Everything runs on the
// polling thread; the bench reads the results after joining it.
class CycleMeter {
public:
    CycleMeter(ostrel::Channel& channel, size_t controllers, size_t warmup, size_t measured)
        : channel_(channel), last_(controllers - 1), warmup_(warmup), measured_(measured) {}

    // Before controller `index` polls; false when the measured cycles are over, and the channel
    // is then told to end its polling thread.
    bool before_update(size_t index) {
        if (index != 0)
            return !done_;
        if (cycle_ == warmup_ + measured_) {
            cpu_end_ = process_cpu_time();
            wall_end_ = RealTime::now();
            done_ = true;
            channel_.set_running(false);
            return false;
        }
        if (cycle_ == warmup_) {
            cpu_begin_ = process_cpu_time();
            wall_begin_ = RealTime::now();
        }
        current_ = CycleRecord{};
        cycle_begin_ = RealTime::now();
        return true;
    }

    void after_update(size_t index) {
        if (index != last_ || done_)
            return;
        current_.wall = RealTime::now() - cycle_begin_;
        if (cycle_ >= warmup_)
            records_.push_back(current_);
        ++cycle_;
    }

    void on_write(size_t n, bool ok) {
        ++current_.writes;
        if (ok)
            current_.sent += n;
    }
    void on_read(size_t n, bool ok) {
        ++current_.reads;
        if (ok)
            current_.received += n;
        else
            ++current_.failed_reads;
    }

    bool complete() const { return done_ && records_.size() == measured_; }
    std::vector<CycleRecord> const& records() const { return records_; }
    std::chrono::microseconds cpu() const { return cpu_end_ - cpu_begin_; }
    RealTime::duration wall() const { return wall_end_ - wall_begin_; }

private:
    ostrel::Channel& channel_;
    size_t const last_;
    size_t const warmup_;
    size_t const measured_;
    size_t cycle_ = 0;
    bool done_ = false;
    CycleRecord current_;
    RealTime::time_point cycle_begin_;
    std::vector<CycleRecord> records_;
    std::chrono::microseconds cpu_begin_{}, cpu_end_{};
    RealTime::time_point wall_begin_, wall_end_;
};

// A TCP link that counts what passes through it.
class CountingLink : public ostrel::Link {
public:
    CountingLink(std::unique_ptr<ostrel::Link> inner, CycleMeter& meter)
        : inner_(std::move(inner)), meter_(meter) {
        name_ = inner_->name();
    }

    void open() override { inner_->open(); }
    void close() override { inner_->close(); }
    void reset() override { inner_->reset(); }
    void discard_input() override { inner_->discard_input(); }
    bool write(void const* data, size_t n) override {
        bool const ok = inner_->write(data, n);
        meter_.on_write(n, ok);
        return ok;
    }
    bool read(void* data, size_t n) override {
        bool const ok = inner_->read(data, n);
        meter_.on_read(n, ok);
        return ok;
    }

private:
    std::unique_ptr<ostrel::Link> inner_;
    CycleMeter& meter_;
};

// A controller that marks the cycle around its poll.
template <class Model>
class Metered : public Model {
public:
    Metered(CycleMeter& meter, size_t index) : meter_(meter), index_(index) {}

    void Update() override {
        if (!meter_.before_update(index_))
            return;
        Model::Update();
        meter_.after_update(index_);
    }

private:
    CycleMeter& meter_;
    size_t const index_;
};

struct Options {
    std::string model = "ZGK";
    size_t controllers = 50;
    size_t cycles = 100;
    unsigned period = ostrel::Channel::kMinUpdatePeriod;
    std::string sim = OSTREL_SIM_PATH;
};

// Exit code 0 for --help, 2 for a bad line, -1 to go on.
int parse(int argc, char** argv, Options& options) {
    int const done = bench::parse_options(
        argc, argv, kHelp,
        [&](std::string const& arg, std::string const& value, std::optional<unsigned long> n) {
            if (arg == "--sim") {
                options.sim = value;
            } else if (arg == "--model" && (value == "ZGK" || value == "Ostrel300")) {
                options.model = value;
            } else if (arg == "--controllers" && n && *n >= 1 && *n <= 250) {
                options.controllers = *n;
            } else if (arg == "--cycles" && n && *n >= 1 && *n <= 10000) {
                options.cycles = *n;
            } else if (arg == "--period" && n) {
                options.period = static_cast<unsigned>(*n);
            } else {
                return false;
            }
            return true;
        });
    if (done != -1)
        return done;
    if (options.sim.empty()) {
        std::fputs("no simulator: pass --sim PATH to ostrel-sim\n", stderr);
        return 2;
    }
    return -1;
}

// Published tags of `device`; with `good`, only those whose last value is Good. The values are
// read with no polling thread running.
size_t published_tags(ostrel::Device const& device, bool good = false) {
    size_t n = 0;
    for (size_t k = 0; k < device.tags_count(); ++k) {
        ostrel::Tag const* tag = device.tag(k);
        if (tag && tag->status_ == ostrel::Tag::Active &&
            (!good || (tag->value_.hasStatus() && tag->value_.getStatus().isGood())))
            ++n;
    }
    return n;
}

double ms(RealTime::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void print_table(Options const& options, size_t tags, size_t good, unsigned period,
                 CycleMeter const& meter) {
    std::vector<CycleRecord> const& records = meter.records();
    size_t const n = records.size();
    std::vector<RealTime::duration> walls;
    uint64_t sent = 0, received = 0, writes = 0, reads = 0, failed = 0;
    RealTime::duration wall_sum{};
    for (CycleRecord const& r : records) {
        walls.push_back(r.wall);
        wall_sum += r.wall;
        sent += r.sent;
        received += r.received;
        writes += r.writes;
        reads += r.reads;
        failed += r.failed_reads;
    }
    std::sort(walls.begin(), walls.end());
    double const cpu_cycle_us = static_cast<double>(meter.cpu().count()) / n;
    double const wall_mean_ms = ms(wall_sum) / n;
    double const bytes_cycle = static_cast<double>(sent + received) / n;

    std::printf(
        "Poll benchmark: 1 Ethernet channel, %zu %s controllers (ostrel-sim over TCP), "
        "%zu published tags, poll period %u ms\n\n",
        options.controllers, options.model.c_str(), tags, period);
    auto row = [](char const* figure, std::string const& value) {
        std::printf("  %-44s %s\n", figure, value.c_str());
    };
    auto fmt = [](char const* format, auto... values) {
        char text[128];
        std::snprintf(text, sizeof text, format, values...);
        return std::string(text);
    };
    row("figure", "value");
    row("--------------------------------------------", "--------------------");
    row("poll cycles measured", fmt("%zu (after 1 warm-up cycle)", n));
    row("measured time, wall", fmt("%.2f s", ms(meter.wall()) / 1000));
    row("process CPU time per cycle", fmt("%.1f us", cpu_cycle_us));
    row("process CPU time per published tag", fmt("%.3f us", cpu_cycle_us / tags));
    row("process CPU share of the poll period", fmt("%.2f %%", cpu_cycle_us / (period * 10.0)));
    row("full cycle, wall time, mean", fmt("%.3f ms", wall_mean_ms));
    row("full cycle, wall time, median", fmt("%.3f ms", ms(walls[n / 2])));
    row("full cycle, wall time, min / max",
        fmt("%.3f / %.3f ms", ms(walls.front()), ms(walls.back())));
    row("requests written per cycle", fmt("%.1f", static_cast<double>(writes) / n));
    row("link reads per cycle", fmt("%.1f", static_cast<double>(reads) / n));
    row("bytes per cycle, requests", fmt("%.1f B", static_cast<double>(sent) / n));
    row("bytes per cycle, answers", fmt("%.1f B", static_cast<double>(received) / n));
    row("bytes per cycle, total", fmt("%.1f B", bytes_cycle));
    row("full-cycle wall time per byte exchanged",
        fmt("%.2f us/B", wall_mean_ms * 1000 / bytes_cycle));
    row("bytes exchanged per ms of cycle", fmt("%.1f B/ms", bytes_cycle / wall_mean_ms));
    // The same bytes on a serial line at 38400 baud, 8N1: ten bits a byte.
    double const serial_ms = bytes_cycle * 10 / 38400 * 1000;
    row("the same bytes at 38400 baud, wire time", fmt("%.1f ms", serial_ms));
    row("process CPU time per wire time at 38400 baud",
        fmt("%.3f %%", cpu_cycle_us / (serial_ms * 10.0)));
    row("failed reads (each is a retried try)",
        fmt("%llu", static_cast<unsigned long long>(failed)));
    row("published tags holding a Good value", fmt("%zu of %zu", good, tags));
    if (failed != 0)
        std::printf("\nSome exchanges failed: the figures include retries and timeouts.\n");
}

int run(Options const& options) {
    SimFleet fleet(options.sim, options.model);
    uint16_t const port = fleet.start(options.controllers);
    ostrel::TcpTransmitter::set_port(port);

    // The tree a configuration file would give: the root, one Ethernet channel, its controllers
    // with every tag published, and the address space built over them.
    ostrel::OpcUAServer root;
    auto* channel = new ostrel::Channel(ostrel::Channel::Ethernet, "");
    channel->set_name("Net");
    channel->set_update_period(options.period);
    root.add_child(channel);
    CycleMeter meter(*channel, options.controllers, 1, options.cycles);
    size_t tags = 0;
    std::vector<ostrel::Device*> devices;
    for (size_t i = 0; i < options.controllers; ++i) {
        ostrel::Device* device = nullptr;
        if (options.model == "Ostrel300")
            device = new Metered<ostrel::Ostrel300>(meter, i);
        else
            device = new Metered<ostrel::ZGK>(meter, i);
        device->set_name(options.model + "_" + std::to_string(i + 1));
        device->set_ethernet_name(SimFleet::host(i));
        channel->add_child(device);
        device->CreateTags();
        device->SetTagsStatus(ostrel::Tag::Available, ostrel::Tag::Active,
                              [](ostrel::Tag const&) { return true; });
        tags += published_tags(*device);
        devices.push_back(device);
    }
    root.configureServer(0);
    if (!root.create_address_space(nullptr))
        throw std::runtime_error("the address space was not built");

    // The channel's start for Ethernet, each transmitter over a counting link.
    for (ostrel::Device* device : devices) {
        auto link = std::make_unique<CountingLink>(
            std::make_unique<ostrel::TcpLink>(device->ethernet_name(), port), meter);
        auto transmitter = std::make_unique<ostrel::TcpTransmitter>(std::move(link));
        transmitter->start();
        channel->set_tcp_transmitter(device, std::move(transmitter));
    }
    for (ostrel::Device* device : devices) {
        device->ClearItems();
        device->SplitTags();
        device->Start();
    }
    channel->set_running(true);
    std::exception_ptr failure;
    std::thread poller([&] {
        try {
            channel->Update();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    poller.join();
    channel->Stop();
    if (failure)
        std::rethrow_exception(failure);
    if (!meter.complete())
        throw std::runtime_error("the polling ended before the measured cycles");
    size_t good = 0;
    for (ostrel::Device const* device : devices)
        good += published_tags(*device, true);
    print_table(options, tags, good, channel->effective_update_period(), meter);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int const code = parse(argc, argv, options); code >= 0)
        return code;
    try {
        return run(options);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "ostrel-poll-bench: %s\n", e.what());
        return 1;
    }
}
