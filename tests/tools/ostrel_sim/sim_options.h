#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_sim/sim_300.h"
#include "ostrel_sim/sim_model.h"
#include "ostrel_sim/sim_station.h"

namespace ostrel::sim {

struct DeviceOption {
    uint8_t address;
    const ModelInfo* model;
};

struct Options {
    Transport transport = Transport::Tcp;
    std::string host = "127.0.0.1";
    uint16_t port = 23847;
    std::string link;  // pty: symbolic link to the slave
    std::vector<DeviceOption> devices;
    std::vector<std::pair<size_t, unsigned>> states;
    std::vector<std::pair<size_t, float>> values;
    Fault fault = Fault::None;
    std::chrono::milliseconds delay{1000};
    long fault_count = -1;
    int fault_address = -1;       // the one controller the fault hits; -1 all
    long fault_after_writes = 0;  // writes acknowledged before the fault begins
    bool help = false;
    Options300 family300;      // the 300 family's groups, faults and tables
    std::string reserve_host;  // TCP: a second listener on this address, same port
    bool control = false;      // take "silence|answer main|reserve" lines on standard input
};

// The command line without the program name. False, with a message in `error`, for anything
// it does not take; without --device the line has one ZGK at address 1.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error);

std::string help_text();

// The station the options describe.
Station make_station(const Options& options);

}  // namespace ostrel::sim
