// Readers that never read: connections with activated sessions on several addresses each send
// Reads of a large value and never read their sockets. The server runs in a child process, so that
// its resident memory is its own; it is watched for the whole run (idle, the most, at the end),
// with the time at which it closed each stuck connection. Meanwhile a client of another address
// reads the clock every 100 ms. Figures are read by a person, never asserted.
//   opcua_stuck_bench [--addresses A] [--connections C] [--reads R] [--bytes B] [--seconds T]
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "opcua/node.h"
#include "opcua/requests.h"
#include "opcua_bench_clock_reader.h"
#include "opcua_bench_raw_peer.h"
#include "opcua_forked_server.h"

using namespace opcua;
using Steady = std::chrono::steady_clock;

namespace {

const NodeId kLarge(1, "large");

// Whether the server has closed or reset the socket (what it sent still unread).
bool closedByServer(bench::RawSession& session) {
    pollfd p{session.peer().socket().native_handle(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t addresses = 8, connections = 5, reads = 10, bytes = 8'700'000;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto n = std::strtoul(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--addresses"))
            addresses = n;
        else if (!std::strcmp(argv[i], "--connections"))
            connections = n;
        else if (!std::strcmp(argv[i], "--reads"))
            reads = n;
        else if (!std::strcmp(argv[i], "--bytes"))
            bytes = n;
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::strtod(argv[i + 1], nullptr);
    }
    bench::ForkedServer server([bytes](Server& s) {
        VariableAttributes attributes;
        attributes.value =
            DataValue(Variant::fromScalar(ByteString(std::vector<uint8_t>(bytes, 0x55))));
        s.getObjectsNode().addVariable(kLarge, "large", attributes);
    });
    const double idle = server.settledRssMiB();

    bench::ClockReader bystander(server.url(), std::chrono::milliseconds(100));

    // The stuck readers, from 127.0.8.1 on, each sending its Reads at once.
    const auto start = Steady::now();
    std::vector<std::unique_ptr<bench::RawSession>> stuck;
    std::size_t opened = 0;
    for (std::size_t a = 0; a < addresses; ++a)
        for (std::size_t c = 0; c < connections; ++c) {
            stuck.push_back(std::make_unique<bench::RawSession>(
                server.port, "127.0.8." + std::to_string(a + 1)));
            if (!stuck.back()->open("urn:bench:stuck", 300'000))
                continue;
            ++opened;
            for (std::size_t r = 0; r < reads; ++r) {
                ReadRequest read;
                read.nodesToRead.push_back(ReadValueId{kLarge, 13, "", {}});
                stuck.back()->post(read);
            }
        }
    std::vector<double> closedAt(stuck.size(), -1);
    double peak = idle;
    while (std::chrono::duration<double>(Steady::now() - start).count() < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peak = std::max(peak, server.rssMiB("VmRSS:"));
        const double now = std::chrono::duration<double>(Steady::now() - start).count();
        for (std::size_t i = 0; i < stuck.size(); ++i)
            if (closedAt[i] < 0 && closedByServer(*stuck[i]))
                closedAt[i] = now;
    }
    const double end = server.rssMiB("VmRSS:");
    // The connections left open, and the most any of them has in its socket unread: what the
    // server sent it, nothing of which waits at the server.
    std::size_t open = 0;
    int mostUnread = 0;
    for (std::size_t i = 0; i < stuck.size(); ++i) {
        if (closedAt[i] >= 0)
            continue;
        int unread = 0;
        ::ioctl(stuck[i]->peer().socket().native_handle(), FIONREAD, &unread);
        ++open;
        mostUnread = std::max(mostUnread, unread);
    }
    bystander.stop();

    std::vector<double> closed;
    for (double at : closedAt)
        if (at >= 0)
            closed.push_back(at);
    std::sort(closed.begin(), closed.end());
    std::printf("%zu addresses x %zu connections, %zu Reads of %zu bytes each, %.0f s\n", addresses,
                connections, reads, bytes, seconds);
    std::printf("  sessions activated: %zu of %zu\n", opened, stuck.size());
    std::printf(
        "  server resident MiB: idle %.1f, most %.1f (+%.1f), at the end %.1f (high-water mark "
        "%.1f)\n",
        idle, peak, peak - idle, end, server.rssMiB("VmHWM:"));
    if (closed.empty())
        std::printf("  connections closed by the server: none\n");
    else
        std::printf(
            "  connections closed by the server: %zu, the first after %.1f s, the last after %.1f "
            "s\n",
            closed.size(), closed.front(), closed.back());
    if (open > 0)
        std::printf("  left open: %zu, each with at most %d bytes unread in its socket\n", open,
                    mostUnread);
    bystander.print("a client's reads of the clock");
    return 0;
}
