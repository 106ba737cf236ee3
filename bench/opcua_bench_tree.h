#pragma once
// The benchmarks' address space: variables 0..N-1 (bench::variable) under one object, each
// served by a data source of its own, and the batch Reads that cover it.

#include <cstddef>
#include <vector>

#include "opcua/requests.h"

namespace opcua {
class Server;
}

namespace bench {

/// Every variable holds a counter that goes up at every read, so that every sample of every
/// monitored item is a change, whatever the timing: the notification figures measure what the
/// server can deliver, not how often the values change. node-opcua's script does the same.
/// With `changing`, a value changes every 3 s instead, the variables' changes spread evenly
/// over those 3 s, as tags polled from controllers change: the sampling load's tree.
void buildTree(opcua::Server& server, std::size_t count, bool changing = false);

/// Batches of `perBatch` Value reads (at most `count`) that together cover the whole space,
/// each variable once; the ids of one batch lie far apart, as a client's tags do in a large tree.
std::vector<opcua::ReadRequest> spreadBatches(std::size_t count, std::size_t perBatch = 1000);

}  // namespace bench
