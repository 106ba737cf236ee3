// The Read service alone, on the server's own thread and without the network: the cost of one
// value of a batch Read, from the request's encoding to the response's, by address-space size.
// The figures the network hides (system calls and wake-ups are half of a batch Read's time
// over loopback) and steadier than them, so small changes to the Read path show. Built on this
// tree only: the encoded Read service is not in older ones.
//
//     opcua_read_path_bench [--sizes A,B,...] [--rounds R] [--whole]
//
// --whole: one Read of every variable a request, in the order they were added, as a SCADA
// reading a whole plant asks (the batches otherwise: 1,000 values, far apart).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/encoding.h"
#include "opcua/server.h"
#include "opcua/services/service_core.h"
#include "opcua_bench_tree.h"

using namespace opcua;
using Steady = std::chrono::steady_clock;

namespace {

/// The bodies of the spread batches as a client sends them, after the request header.
std::vector<std::vector<uint8_t>> encodedBatches(std::size_t count, std::size_t perBatch) {
    std::vector<std::vector<uint8_t>> bodies;
    for (const ReadRequest& r : bench::spreadBatches(count, perBatch)) {
        std::vector<uint8_t>& body = bodies.emplace_back();
        Encoder e(body);
        e.encode(r.maxAge);
        e.encode(r.timestampsToReturn);
        e.encode(r.nodesToRead);
    }
    return bodies;
}

/// Nanoseconds a value, the best of `rounds` rounds of about 0.4 s each.
double nanosecondsAValue(std::size_t count, std::size_t rounds, bool whole) {
    const std::size_t perBatch = whole ? count : std::min<std::size_t>(1000, count);
    ServerConfig config(0);
    Server server(config);
    bench::buildTree(server, count);
    const auto bodies = encodedBatches(count, perBatch);
    auto scratch = std::make_unique<services::ReadScratch>();
    std::vector<uint8_t> response;
    double best = 0;
    server.withAddressSpace([&](AddressSpace& space) {
        for (std::size_t r = 0; r < rounds; ++r) {
            std::size_t values = 0;
            const auto start = Steady::now();
            while (Steady::now() - start < std::chrono::milliseconds(400)) {
                for (const auto& body : bodies) {
                    Decoder request(body);
                    request.borrowText();
                    response.clear();
                    Encoder out(response);
                    const Encoder::Open open(out);
                    if (services::serveReadEncoded(space, perBatch, request, out, *scratch)
                            .isBad()) {
                        std::fprintf(stderr, "a batch Read was refused\n");
                        std::exit(1);
                    }
                    values += perBatch;
                }
            }
            const double ns =
                std::chrono::duration<double, std::nano>(Steady::now() - start).count() /
                static_cast<double>(values);
            best = r == 0 ? ns : std::min(best, ns);
        }
    });
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes{1000, 10000, 100000};
    std::size_t rounds = 5;
    bool whole = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes.clear();
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                sizes.push_back(std::strtoul(p, &end, 10));
                p = *end == ',' ? end + 1 : end;
                if (sizes.back() == 0 || (*end != ',' && *end != '\0')) {
                    std::fprintf(stderr, "--sizes takes sizes like 1000,10000\n");
                    return 2;
                }
            }
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1UL, std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--whole") == 0) {
            whole = true;
        } else {
            std::fprintf(stderr,
                         "usage: opcua_read_path_bench [--sizes A,B,...] [--rounds R] [--whole]\n");
            return 2;
        }
    }
    std::printf("%-10s %14s %16s\n", "variables", "ns a value", "against first");
    double first = 0;
    for (const std::size_t n : sizes) {
        const double ns = nanosecondsAValue(n, rounds, whole);
        if (first == 0)
            first = ns;
        std::printf("%-10zu %14.1f %15.2fx\n", n, ns, ns / first);
    }
}
