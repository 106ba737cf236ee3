#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_process.h"
#include "trickle_peer.h"

// A simulator on 127.0.0.1 and what `make(port)` puts at the simulator's port on other loopback
// addresses: an Ethernet channel reaches all its controllers on one port. The kernel picks the
// simulator's port on 127.0.0.1 alone, so the same port may be taken on another address by
// whatever else runs at the time; `make` raises then, and a few simulators are tried. `beside` is
// null when none could be made.
template <typename Beside>
struct SimBeside {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Beside> beside;
};
template <typename Make>
auto sim_beside(Make make) {
    using Beside = typename decltype(make(uint16_t{}))::element_type;
    SimBeside<Beside> pair;
    for (int attempt = 0; attempt < 8 && !pair.beside; ++attempt) {
        pair.sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tcp", "127.0.0.1:0"});
        try {
            pair.beside = make(pair.sim->port());
        } catch (std::exception const&) {
        }
    }
    return pair;
}

// The simulator beside a trickler on 127.0.0.2; `trickler` is null when none could be made.
struct SimBesideTrickler {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TricklePeer> trickler;
};
inline SimBesideTrickler sim_beside_trickler(std::chrono::milliseconds interval) {
    auto pair = sim_beside([interval](uint16_t port) {
        return std::make_unique<TricklePeer>("127.0.0.2", port, interval);
    });
    return {std::move(pair.sim), std::move(pair.beside)};
}
