#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "trickle_peer.h"

// A simulator on 127.0.0.1 and a trickler on 127.0.0.2 at the simulator's port: an Ethernet
// channel reaches all its controllers on one port. The simulator's port may be taken on the
// other address, so a few pairs are tried; `trickler` is null when none could be made.
struct SimBesideTrickler {
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TricklePeer> trickler;
};
inline SimBesideTrickler sim_beside_trickler(std::chrono::milliseconds interval) {
    SimBesideTrickler pair;
    for (int attempt = 0; attempt < 5 && !pair.trickler; ++attempt) {
        pair.sim = std::make_unique<SimProcess>(std::vector<std::string>{"--tcp", "127.0.0.1:0"});
        try {
            pair.trickler = std::make_unique<TricklePeer>("127.0.0.2", pair.sim->port(), interval);
        } catch (std::exception const&) {
        }
    }
    return pair;
}
