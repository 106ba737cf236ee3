// ostrel-config-bench: the cost of large configurations without the window: children found by
// name (the linear search the loader used against the index), and a file of 100,000 tags in one
// controller loaded, built into the address space and served, and stopped at once. Figures for a
// person to read, measured in one run; see bench/README.md.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/unode.h"
#include "opcua/server.h"
#include "runtime/opcua_server.h"
#include "runtime/progress_indicator.h"
#include "runtime/tcp_transmitter.h"

namespace {

using RealTime = std::chrono::steady_clock;

double seconds_since(RealTime::time_point t0) {
    return std::chrono::duration<double>(RealTime::now() - t0).count();
}

class Folder : public ostrel::UNode {
public:
    std::string GetXmlElement() const override { return "Folder"; }
};

// Files `count` tags in a folder of their own each, as the loader does: a folder is looked up by
// name for every tag and made when missing. `linear` looks it up as the loader did before.
double file_folders(size_t count, bool linear) {
    Folder device;
    auto const t0 = RealTime::now();
    for (size_t i = 0; i < count; ++i) {
        std::string const name = "F" + std::to_string(i);
        ostrel::UNode* found =
            linear ? device.find_child([&](ostrel::UNode const& n) { return n.name() == name; })
                   : device.find_child(name);
        if (!found) {
            auto* folder = new Folder;
            folder->set_name(name);
            device.add_child(folder);
        }
    }
    return seconds_since(t0);
}

std::string plant_file(std::filesystem::path const& dir, size_t tags) {
    std::string const path = (dir / ("plant" + std::to_string(tags) + ".xml")).string();
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<Root>\n\t<Server Port=\"0\" IsLog=\"0\" />\n"
           "\t<Channel Name=\"Net\" Type=\"1\" UpdatePeriod=\"1000\">\n"
           "\t\t<Device Name=\"Plant\" Type=\"0\" EthernetName=\"127.0.0.1\">\n";
    for (size_t i = 0; i < tags; ++i)
        out << "\t\t\t<Tag Name=\"T" << i << "\" Folder=\"F" << i
            << "\" Type=\"1\" Status=\"1\" Variable=\"1\" DataTypeId=\"10\" AccessLevel=\"1\" "
               "Number=\"1\" Description=\"\" />\n";
    out << "\t\t</Device>\n\t</Channel>\n</Root>\n";
    return path;
}

}  // namespace

int main() {
    std::printf("Folders filed by name in one controller (s)\n");
    std::printf("%10s %12s %12s %10s\n", "folders", "linear", "index", "ratio");
    for (size_t count : {25000, 50000, 100000, 1000000}) {
        double const after = file_folders(count, false);
        if (count <= 50000) {
            double const before = file_folders(count, true);
            std::printf("%10zu %12.3f %12.3f %9.0fx\n", count, before, after, before / after);
        } else {
            std::printf("%10zu %12s %12.3f\n", count, "-", after);
        }
    }

    // Controllers on a port where nothing listens: every connect is refused at once.
    ostrel::TcpTransmitter::set_port(1);
    std::filesystem::path const dir = std::filesystem::temp_directory_path() /
                                      ("ostrel-config-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::printf("\nOne controller of N tags, each in a folder of its own (s)\n");
    std::printf("%10s %10s %10s %10s %10s %10s\n", "tags", "MB", "load", "build+run", "stop",
                "cancel");
    for (size_t tags : {100000, 300000}) {
        std::string const file = plant_file(dir, tags);
        double const mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
        ostrel::OpcUAServer server;
        auto t0 = RealTime::now();
        bool const loaded = server.load_config_file(file);
        double const load = seconds_since(t0);
        t0 = RealTime::now();
        bool const started = loaded && server.start(nullptr);
        double const build = seconds_since(t0);
        t0 = RealTime::now();
        server.stop();
        double const stop = seconds_since(t0);
        // A cancel half way through a load, as a stop signal gives it: how long until it returns.
        SharedProgress progress;
        ostrel::OpcUAServer cancelled;
        t0 = RealTime::now();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(load / 2));
            progress.cancel();
        });
        auto const half = t0 + std::chrono::duration_cast<RealTime::duration>(
                                   std::chrono::duration<double>(load / 2));
        cancelled.load_config_file(file, &progress);
        double const cancel = std::chrono::duration<double>(RealTime::now() - half).count();
        canceller.join();
        std::printf("%10zu %10.1f %10.3f %10.3f %10.3f %10.3f%s\n", tags, mb, load, build, stop,
                    cancel, started ? "" : "  (start failed)");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
