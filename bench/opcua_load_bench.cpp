// The server under load: resident memory before, during and after a load of many sessions (and
// after one oversized request that no session may make), the cost of one BrowseNext call as
// the browsed node's children grow, and a flood of monitored items on one node. The server runs in
// a child process, so that its resident memory is its own; the clients run here. Figures are read
// by a person, never asserted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client.h"
#include "opcua/client_services.h"
#include "opcua/encoding.h"
#include "opcua/requests.h"
#include "opcua/server.h"
#include "opcua/tcp/chunk.h"
#include "opcua/tcp/protocol.h"
#include "opcua_bench_client.h"
#include "opcua_bench_raw_peer.h"
#include "opcua_forked_server.h"

using namespace opcua;
using Steady = std::chrono::steady_clock;

namespace {

const NodeId kFolder(1, "Big");
const NodeId kCurrentTime(0, 2258U);

// A server with `count` Int32 variables below one folder, in a child process.
struct ServerProcess : bench::ForkedServer {
    explicit ServerProcess(std::size_t count)
        : ForkedServer([count](Server& server) {
              auto folder = server.getObjectsNode().addObject(kFolder, "Big");
              ValueBackendDataSource source;
              source.read = [](const NodeId&, DataValue& out, const NumericRange*, bool) {
                  out = DataValue::fromScalar(int32_t{42});
                  return StatusCode(status::Good);
              };
              const auto attributes =
                  VariableAttributes().setDataType(NodeId(0, 6U)).setValueRank(-1);
              for (std::size_t i = 0; i < count; ++i) {
                  const NodeId id(1, static_cast<uint32_t>(i + 1));
                  folder.addVariable(id, "V" + std::to_string(i), attributes);
                  setVariableNodeValueBackend(server, id, source);
              }
          }) {}
};

// The Value of variable `i`.
ReadValueId variable(std::size_t i) {
    ReadValueId value;
    value.nodeId = NodeId(1, static_cast<uint32_t>(i + 1));
    value.attributeId = 13;
    return value;
}

// One session's load: every variable read in batches of 1,000, the folder browsed 100 at a time.
void sessionLoad(Client& client, std::size_t count) {
    for (std::size_t first = 0; first < count; first += 1000) {
        ReadRequest read;
        for (std::size_t i = first; i < std::min(count, first + 1000); ++i) {
            read.nodesToRead.push_back(variable(i));
        }
        services::read(client, read);
    }
    BrowseDescription d;
    d.nodeId = kFolder;
    d.resultMask = 0x3F;
    services::browseAll(client, d, 100);
}

// One session's subscription: every variable monitored at 100 ms, a thousand items a call, and
// Publish answered until every initial value has come (or 30 s have passed). The session stays
// open with its items until the client goes.
void subscriptionLoad(bench::Client& client, std::size_t count) {
    CreateSubscriptionRequest create;
    create.requestedPublishingInterval = 100;
    create.requestedLifetimeCount = 600;
    create.requestedMaxKeepAliveCount = 20;
    create.publishingEnabled = true;
    const uint32_t id = client.call<CreateSubscriptionResponse>(create).subscriptionId;
    for (std::size_t first = 0; first < count; first += 1000) {
        CreateMonitoredItemsRequest request;
        request.subscriptionId = id;
        request.timestampsToReturn = TimestampsToReturn::Both;
        for (std::size_t i = first; i < std::min(count, first + 1000); ++i) {
            MonitoredItemCreateRequest& item = request.itemsToCreate.emplace_back();
            item.itemToMonitor = variable(i);
            item.monitoringMode = MonitoringMode::Reporting;
            item.requestedParameters.clientHandle = static_cast<uint32_t>(i);
            item.requestedParameters.samplingInterval = 100;
            item.requestedParameters.queueSize = 1;
        }
        client.call<CreateMonitoredItemsResponse>(request);
    }
    std::size_t received = 0;
    PublishRequest publish;
    for (const auto start = Steady::now();
         received < count && Steady::now() - start < std::chrono::seconds(30);) {
        const auto r = client.call<PublishResponse>(publish);
        publish.subscriptionAcknowledgements.clear();
        for (const auto& data : r.notificationMessage.notificationData)
            if (const auto* change = data.getDecodedData<DataChangeNotification>())
                received += change->monitoredItems.size();
        if (!r.notificationMessage.notificationData.empty())
            publish.subscriptionAcknowledgements.push_back(
                {id, r.notificationMessage.sequenceNumber});
    }
}

// A 14 MB Write of empty variants, before any session: a raw peer sends it in chunks.
StatusCode oversizedRequest(uint16_t port) {
    bench::RawPeer peer("127.0.0.1", port);
    tcp::HelloMessage hello;
    hello.receiveBufferSize = hello.sendBufferSize = 65535;
    if (peer.hello(hello).empty() || !peer.openChannel())
        return status::BadSecureChannelIdInvalid;
    std::vector<uint8_t> body;
    // 14 values, each an array of a million empty variants (arrays are capped at 2^20
    // elements): 14 MB on the wire, 56 bytes each once decoded.
    constexpr uint32_t kValues = 14;
    constexpr uint32_t kCount = 1'000'000;
    auto appendUInt32 = [&body](uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            body.push_back(static_cast<uint8_t>(v >> shift));
    };
    body.clear();
    encodeMessage(WriteRequest(), body);
    body.resize(body.size() - 4);  // the empty array's count
    appendUInt32(kValues);
    WriteValue value;
    value.attributeId = 13;
    value.value = DataValue(Variant::fromArray(std::vector<Variant>(1)));
    for (uint32_t k = 0; k < kValues; ++k) {
        Encoder(body).encode(value);
        // The one empty variant ends the value: its count and its byte become a million.
        body.resize(body.size() - 5);
        appendUInt32(kCount);
        body.insert(body.end(), kCount, 0);
    }
    peer.send(tcp::MessageType::Message, body, 2);
    const auto answer = peer.frame();
    StatusCode result = status::BadDisconnect;
    tcp::Chunk chunk;
    if (tcp::parseChunk(answer.data(), answer.size(), chunk).isGood()) {
        DecodedMessage reply = decodeMessage(chunk.body, chunk.bodySize);
        if (const auto* fault = reply.get<ServiceFault>())
            result = fault->responseHeader.serviceResult;
    }
    return result;
}

// `load` of every client, each on a thread of its own, all at once; a load that fails says so.
template <typename C, typename Load>
void sideBySide(std::vector<std::unique_ptr<C>>& clients, Load load) {
    std::vector<std::thread> threads;
    for (auto& c : clients)
        threads.emplace_back([&c, &load] {
            try {
                load(*c);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "a session's load failed: %s\n", e.what());
            }
        });
    for (auto& t : threads)
        t.join();
}

void memoryTable(ServerProcess& server, std::size_t variables, int sessions) {
    const double idle = server.settledRssMiB();
    // First, on the idle server, so that the high-water mark is the request's own.
    const StatusCode refused = oversizedRequest(server.port);
    const double attackPeak = server.rssMiB("VmHWM:");
    const double afterAttack = server.settledRssMiB();
    double loaded = 0;
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int s = 0; s < sessions; ++s) {
            clients.push_back(std::make_unique<Client>());
            clients.back()->connect(server.url());
        }
        sideBySide(clients, [variables](Client& c) { sessionLoad(c, variables); });
        loaded = server.rssMiB();
    }
    const double after = server.settledRssMiB();
    double subscribed = 0;
    {
        std::vector<std::unique_ptr<bench::Client>> clients;
        for (int s = 0; s < sessions; ++s)
            clients.push_back(std::make_unique<bench::Client>("127.0.0.1", server.port));
        sideBySide(clients, [variables](bench::Client& c) { subscriptionLoad(c, variables); });
        subscribed = server.rssMiB();
        for (auto& c : clients)
            c->closeSession();
    }
    const double afterSubscriptions = server.settledRssMiB();
    std::printf("memory, %zu variables (resident MiB of the server process)\n", variables);
    std::printf(
        "  idle %.1f | a 14 MB request without a session: peak %.1f, after %.1f, answered %s\n",
        idle, attackPeak, afterAttack, std::string(refused.name()).c_str());
    std::printf("  %d sessions: under load %.1f | after load %.1f (%.2fx idle)\n", sessions, loaded,
                after, after / idle);
    std::printf(
        "  %d sessions x %zu monitored items: subscribed %.1f | after they closed %.1f (%.2fx "
        "idle)\n",
        sessions, variables, subscribed, afterSubscriptions, afterSubscriptions / idle);
}

void browseTable(const std::vector<std::size_t>& sizes) {
    std::printf(
        "BrowseNext, 100 references a call (microseconds per call, mean over the whole browse)\n");
    for (const std::size_t n : sizes) {
        ServerProcess server(n);
        Client client;
        client.connect(server.url());
        BrowseRequest browse;
        browse.requestedMaxReferencesPerNode = 100;
        BrowseDescription d;
        d.nodeId = kFolder;
        d.resultMask = 0x3F;
        browse.nodesToBrowse.push_back(d);
        const int rounds = 3;
        double total = 0;
        std::size_t calls = 0;
        for (int r = 0; r < rounds; ++r) {
            ByteString point = services::browse(client, browse).results.at(0).continuationPoint;
            const auto start = Steady::now();
            while (!point.empty()) {
                BrowseNextRequest next;
                next.continuationPoints.push_back(point);
                point = services::browseNext(client, next).results.at(0).continuationPoint;
                ++calls;
            }
            total += std::chrono::duration<double, std::micro>(Steady::now() - start).count();
        }
        std::printf("  N = %6zu: %8.1f us per call (%zu calls)\n", n, calls ? total / calls : 0.0,
                    calls);
    }
}

// One session asks for `subscriptions` x `items` monitored items on the server's current time
// (sampled every second), `perCall` a call, for at most `budget`; meanwhile a second client
// reads i=2258 every `probeMs`. Then SIGTERM, with the items in place.
void floodTable(ServerProcess& server, int subscriptions, std::size_t items, std::size_t perCall,
                std::chrono::seconds budget, int probeMs = 100) {
    std::atomic<bool> flooding{true};
    std::vector<double> probes;  // milliseconds
    std::thread probe([&] {
        ClientConfig config;
        config.timeout = std::chrono::milliseconds(30'000);
        Client client(config);
        client.connect(server.url());
        while (flooding) {
            const auto start = Steady::now();
            try {
                services::readAttribute(client, kCurrentTime, AttributeId::Value);
            } catch (const BadStatus&) {
            }
            probes.push_back(
                std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(probeMs));
        }
    });
    std::size_t accepted = 0, refused = 0;
    const auto start = Steady::now();
    double createdAfter = 0;
    {
        bench::Client flood("127.0.0.1", server.port);
        for (int s = 0; s < subscriptions && Steady::now() - start < budget; ++s) {
            CreateSubscriptionRequest create;
            create.requestedPublishingInterval = 1000;
            create.requestedLifetimeCount = 10'000;
            create.requestedMaxKeepAliveCount = 100;
            create.publishingEnabled = true;
            const uint32_t id = flood.call<CreateSubscriptionResponse>(create).subscriptionId;
            for (std::size_t first = 0; first < items && Steady::now() - start < budget;
                 first += perCall) {
                CreateMonitoredItemsRequest request;
                request.subscriptionId = id;
                request.timestampsToReturn = TimestampsToReturn::Both;
                for (std::size_t i = first; i < std::min(items, first + perCall); ++i) {
                    MonitoredItemCreateRequest& item = request.itemsToCreate.emplace_back();
                    item.itemToMonitor.nodeId = kCurrentTime;
                    item.itemToMonitor.attributeId = 13;
                    item.monitoringMode = MonitoringMode::Reporting;
                    item.requestedParameters.clientHandle = static_cast<uint32_t>(i);
                    item.requestedParameters.samplingInterval = 1000;
                    item.requestedParameters.queueSize = 1;
                }
                for (const auto& r : flood.call<CreateMonitoredItemsResponse>(request).results)
                    ++(r.statusCode.isGood() ? accepted : refused);
            }
        }
        createdAfter = std::chrono::duration<double>(Steady::now() - start).count();
        // The items sample on for three seconds, probed.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        flooding = false;
        probe.join();
        const double rss = server.rssMiB();
        const auto term = Steady::now();
        ::kill(server.pid, SIGTERM);
        int status = -1;
        double ended = -1;
        while (Steady::now() - term < std::chrono::seconds(20)) {
            if (::waitpid(server.pid, &status, WNOHANG) == server.pid) {
                ended = std::chrono::duration<double>(Steady::now() - term).count();
                server.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::sort(probes.begin(), probes.end());
        auto at = [&](double q) {
            return probes.empty()
                       ? 0.0
                       : probes[std::min(probes.size() - 1, std::size_t(q * probes.size()))];
        };
        std::printf(
            "flood: %d subscriptions x %zu items on i=2258, %zu a call, probed every %d ms\n",
            subscriptions, items, perCall, probeMs);
        std::printf("  accepted %zu, refused %zu, in %.1f s; resident %.0f MiB\n", accepted,
                    refused, createdAfter, rss);
        std::printf(
            "  a second client's read of i=2258 (%zu probes): median %.1f ms, p99 %.1f ms, max "
            "%.1f ms\n",
            probes.size(), at(0.5), at(0.99), probes.empty() ? 0.0 : probes.back());
        if (ended < 0)
            std::printf("  SIGTERM: not ended after 20 s\n");
        else
            std::printf("  SIGTERM: ended after %.2f s, exit code %d\n", ended,
                        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "all";
    const bool memory = mode == "all" || mode == "memory", flood = mode == "all" || mode == "flood";
    const bool oneCall = mode == "all" || mode == "one-call";
    // The servers whose memory is measured are forked before any load, so that none inherits
    // what a load left in this process (a child's resident set counts the pages it shares).
    std::optional<ServerProcess> one, fifty, flooded, madeAtOnce;
    if (memory)
        one.emplace(10'000), fifty.emplace(10'000);
    if (flood)
        flooded.emplace(10);
    if (oneCall)
        madeAtOnce.emplace(10);
    if (memory) {
        memoryTable(*one, 10'000, 1);
        memoryTable(*fifty, 10'000, 50);
        one.reset(), fifty.reset();
    }
    if (mode == "all" || mode == "browse")
        browseTable({1'000, 10'000, 50'000});
    if (flood)
        floodTable(*flooded, 10, 100'000, 1'000, std::chrono::seconds(60));
    // A subscription's items in one call, as a client makes them again after a reconnect.
    if (oneCall)
        floodTable(*madeAtOnce, 1, 25'000, 25'000, std::chrono::seconds(60), 5);
    return 0;
}
