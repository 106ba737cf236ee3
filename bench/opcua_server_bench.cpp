// Our OPC UA server against node-opcua serving the same tree, side by side in one run: batch
// Read throughput, single Read round trip, data-change notifications per second with every
// variable monitored at 100 ms, address-space build time and resident memory per variable.
//
//   opcua_server_bench [N=10000] [path/to/opcua_node_server.js | none]
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "opcua/server.h"
#include "opcua_bench_client.h"

using namespace opcua;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
    double buildMs = 0;
    double bytesPerVariable = 0;
    double readValuesPerSecond = 0;
    double singleMedianUs = 0;
    double singleP99Us = 0;
    double notificationsPerSecond = 0;
};

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

NodeId variable(std::size_t i) { return NodeId(1, "Merovan.Big.V" + std::to_string(i)); }

int32_t currentValue(std::size_t i) {
    using namespace std::chrono;
    const auto ticks = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 100;
    return static_cast<int32_t>((ticks + static_cast<long long>(i)) % 1000000000);
}

void buildTree(Server& server, std::size_t count) {
    ValueBackendDataSource source;
    source.read = [](const NodeId& id, DataValue& out, const NumericRange*, bool) {
        // "Merovan.Big.V<i>": parse the index in place, without a temporary string per read.
        const auto& name = id.getIdentifierAs<std::string>();
        out.setValue(Variant::fromScalar(currentValue(std::strtoul(name.c_str() + 13, nullptr, 10))));
        return StatusCode(status::Good);
    };
    auto root = server.getObjectsNode().addObject(NodeId(1, "Merovan"), "Merovan");
    auto big = root.addObject(NodeId(1, "Merovan.Big"), "Merovan.Big");
    for (std::size_t i = 0; i < count; ++i) {
        const NodeId id = variable(i);
        big.addVariable(id, id.getIdentifierAs<std::string>(),
                        VariableAttributes().setDataType(NodeId(0, 6U)).setValueRank(-1).setDisplayName(
                            {"", "V" + std::to_string(i)}));
        setVariableNodeValueBackend(server, id, source);
    }
}

void measureNetwork(uint16_t port, std::size_t count, Figures& f) {
    bench::Client client("127.0.0.1", port);

    ReadRequest batch;
    batch.timestampsToReturn = TimestampsToReturn::Both;
    for (std::size_t i = 0; i < 1000; ++i) batch.nodesToRead.push_back({variable(i % count), 13, "", {}});
    std::size_t values = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(2)) {
        values += client.call<ReadResponse>(batch).results.size();
    }
    f.readValuesPerSecond = static_cast<double>(values) / seconds(Clock::now() - start);

    ReadRequest single;
    single.nodesToRead.push_back({variable(0), 13, "", {}});
    std::vector<double> us;
    for (int i = 0; i < 3000; ++i) {
        const auto t = Clock::now();
        client.call<ReadResponse>(single);
        us.push_back(seconds(Clock::now() - t) * 1e6);
    }
    std::sort(us.begin(), us.end());
    f.singleMedianUs = us[us.size() / 2];
    f.singleP99Us = us[us.size() * 99 / 100];

    CreateSubscriptionRequest create;
    create.requestedPublishingInterval = 100;
    create.requestedLifetimeCount = 600;
    create.requestedMaxKeepAliveCount = 20;
    create.publishingEnabled = true;
    const auto sub = client.call<CreateSubscriptionResponse>(create);
    for (std::size_t first = 0; first < count; first += 1000) {
        CreateMonitoredItemsRequest items;
        items.subscriptionId = sub.subscriptionId;
        items.timestampsToReturn = TimestampsToReturn::Both;
        for (std::size_t i = first; i < std::min(count, first + 1000); ++i) {
            MonitoredItemCreateRequest item;
            item.itemToMonitor.nodeId = variable(i);
            item.itemToMonitor.attributeId = 13;
            item.monitoringMode = MonitoringMode::Reporting;
            item.requestedParameters.clientHandle = static_cast<uint32_t>(i);
            item.requestedParameters.samplingInterval = 100;
            item.requestedParameters.queueSize = 1;
            item.requestedParameters.discardOldest = true;
            items.itemsToCreate.push_back(std::move(item));
        }
        client.call<CreateMonitoredItemsResponse>(items);
    }
    std::vector<SubscriptionAcknowledgement> acks;
    auto publish = [&] {
        PublishRequest p;
        p.subscriptionAcknowledgements = std::move(acks);
        acks.clear();
        client.send(p);
    };
    for (int i = 0; i < 5; ++i) publish();
    std::size_t notifications = 0;
    std::optional<Clock::time_point> counting;
    const auto subStart = Clock::now();
    while (Clock::now() - subStart < std::chrono::seconds(5)) {
        DecodedMessage m = client.receive();
        const auto* r = m.get<PublishResponse>();
        if (!r) throw std::runtime_error("publish failed");
        for (const auto& data : r->notificationMessage.notificationData) {
            if (const auto* change = data.getDecodedData<DataChangeNotification>()) {
                if (counting) notifications += change->monitoredItems.size();
            }
        }
        if (!r->notificationMessage.notificationData.empty())
            acks.push_back({sub.subscriptionId, r->notificationMessage.sequenceNumber});
        // The initial values of all items are not a rate: count from the second second on.
        if (!counting && Clock::now() - subStart > std::chrono::seconds(1)) counting = Clock::now();
        publish();
    }
    f.notificationsPerSecond = counting ? static_cast<double>(notifications) / seconds(Clock::now() - *counting) : 0;
}

Figures ours(std::size_t count) {
    Figures f;
    {
        // Build time and memory at 100 000 variables, whatever N the network figures use.
        const std::size_t buildCount = std::max<std::size_t>(count, 100'000);
        ServerConfig config(0);
        Server probe(config);
        const double before = residentBytes();
        const auto start = Clock::now();
        buildTree(probe, buildCount);
        f.buildMs = seconds(Clock::now() - start) * 1000 * static_cast<double>(count) / buildCount;
        f.bytesPerVariable = (residentBytes() - before) / static_cast<double>(buildCount);
    }
    ServerConfig config(0);
    config.setBindAddress("127.0.0.1");
    Server server(config);
    buildTree(server, count);
    std::thread serving([&] { server.run(); });
    while (!server.isRunning()) std::this_thread::yield();
    measureNetwork(server.getPort(), count, f);
    server.stop();
    serving.join();
    return f;
}

uint16_t freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// node-opcua's server as a child process: its stdout tells when it is ready, closing its stdin
// ends it.
class NodeServer {
public:
    NodeServer(const std::string& script, uint16_t port, std::size_t count) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string p = std::to_string(port), n = std::to_string(count);
            execlp("node", "node", script.c_str(), p.c_str(), n.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = fdopen(out[0], "r");
    }
    ~NodeServer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 50 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (stdout_) fclose(stdout_);
    }
    /// Reads up to the READY line.
    bool ready(Figures& f) {
        char line[256];
        while (stdout_ && std::fgets(line, sizeof line, stdout_))
            if (std::sscanf(line, "READY %lf %lf", &f.buildMs, &f.bytesPerVariable) == 2) return true;
        return false;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

std::optional<Figures> theirs(std::size_t count, const std::string& script) {
    const uint16_t port = freePort();
    NodeServer node(script, port, count);
    Figures f;
    if (!node.ready(f)) return std::nullopt;
    try {
        measureNetwork(port, count, f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "node-opcua run failed: %s\n", e.what());
        return std::nullopt;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10'000;
    const std::string script = argc > 2 ? argv[2] : std::string(OPCUA_BENCH_NODE_SERVER);
    const Figures a = ours(count);
    const std::optional<Figures> b = script == "none" ? std::nullopt : theirs(count, script);
    std::printf("OPC UA server, %zu variables (build and memory at 100 000)\n", count);
    std::printf("%-34s %14s %14s %10s\n", "figure", "ours", "node-opcua", "ratio");
    auto row = [&](const char* name, double ours, double other, bool higherIsBetter) {
        if (b)
            std::printf("%-34s %14.1f %14.1f %9.1fx\n", name, ours, other,
                        higherIsBetter ? ours / other : other / ours);
        else
            std::printf("%-34s %14.1f %14s %10s\n", name, ours, "-", "-");
    };
    const Figures none;
    const Figures& o = b ? *b : none;
    row("batch read, values/s", a.readValuesPerSecond, o.readValuesPerSecond, true);
    row("single read median, us", a.singleMedianUs, o.singleMedianUs, false);
    row("single read p99, us", a.singleP99Us, o.singleP99Us, false);
    row("notifications/s (100 ms)", a.notificationsPerSecond, o.notificationsPerSecond, true);
    row("build time for N variables, ms", a.buildMs, o.buildMs, false);
    row("resident bytes per variable", a.bytesPerVariable, o.bytesPerVariable, false);
    return 0;
}
