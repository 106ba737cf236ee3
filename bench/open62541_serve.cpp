// open62541 serving the benchmark's tree, as a --serve child of opcua_server_bench --compare:
// the same ids (ns=1, "Merovan", "Merovan.Big", "Merovan.Big.V<i>"), Int32 variables each read
// through a value source of its own that counts up at every read (or, with --serve-changing,
// changes every 3 s, staggered). A yardstick for measuring only; built when
// OSTREL_OPEN62541_DIR names an installed open62541.
//
//   open62541_serve --serve N | --serve-changing N     prints "READY <port>", ends when stdin
//   closes
#include <netinet/in.h>
#include <open62541/plugin/log_stdout.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using RealTime = std::chrono::steady_clock;

struct Tree {
    std::size_t count = 0;
    bool changing = false;
    RealTime::time_point start = RealTime::now();
};

struct Source {
    const Tree* tree;
    uint32_t index;
    int32_t counter;
};

UA_StatusCode readSource(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*, void* context,
                         UA_Boolean, const UA_NumericRange*, UA_DataValue* value) {
    auto* s = static_cast<Source*>(context);
    int32_t v;
    if (s->tree->changing) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(RealTime::now() - s->tree->start);
        v = static_cast<int32_t>(
            (static_cast<std::size_t>(ms.count()) + s->index * 3000 / s->tree->count) / 3000);
    } else {
        v = ++s->counter;
    }
    UA_Variant_setScalarCopy(&value->value, &v, &UA_TYPES[UA_TYPES_INT32]);
    value->hasValue = true;
    return UA_STATUSCODE_GOOD;
}

// A port free on 127.0.0.1 now (open62541 listens where it is told).
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

UA_NodeId textId(const std::string& text) {
    return UA_NODEID_STRING_ALLOC(1, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "--serve") != 0 && std::strcmp(argv[1], "--serve-changing") != 0)) {
        std::fprintf(stderr, "usage: open62541_serve --serve N | --serve-changing N\n");
        return 2;
    }
    static Tree tree;
    tree.count = std::max(1UL, std::strtoul(argv[2], nullptr, 10));
    tree.changing = std::strcmp(argv[1], "--serve-changing") == 0;
    const uint16_t port = freePort();

    UA_ServerConfig own;
    std::memset(&own, 0, sizeof own);
    UA_ServerConfig* config = &own;
    // Its log goes to stdout, which the benchmark reads only up to READY.
    config->logging = UA_Log_Stdout_new(UA_LOGLEVEL_FATAL);
    UA_ServerConfig_setMinimal(config, port, nullptr);
    config->maxSessions = 1000;
    config->verifyRequestTimestamp = UA_RULEHANDLING_ACCEPT;  // the bench's requests carry none
    config->maxSecureChannels = 1000;
    UA_String url = UA_STRING_ALLOC(("opc.tcp://127.0.0.1:" + std::to_string(port)).c_str());
    UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config->serverUrls = static_cast<UA_String*>(UA_Array_new(1, &UA_TYPES[UA_TYPES_STRING]));
    config->serverUrls[0] = url;
    config->serverUrlsSize = 1;

    UA_Server* server = UA_Server_newWithConfig(config);
    UA_ObjectAttributes folder = UA_ObjectAttributes_default;
    const UA_NodeId root = textId("Merovan"), big = textId("Merovan.Big");
    folder.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Merovan"));
    UA_Server_addObjectNode(
        server, root, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char*>("Merovan")),
        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), folder, nullptr, nullptr);
    folder.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>("Merovan.Big"));
    UA_Server_addObjectNode(server, big, root, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                            UA_QUALIFIEDNAME(1, const_cast<char*>("Merovan.Big")),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), folder, nullptr,
                            nullptr);
    static std::vector<Source> sources(tree.count);
    UA_DataSource source{};
    source.read = readSource;
    for (std::size_t i = 0; i < tree.count; ++i) {
        sources[i] = {&tree, static_cast<uint32_t>(i), 0};
        const std::string name = "Merovan.Big.V" + std::to_string(i),
                          display = "V" + std::to_string(i);
        UA_VariableAttributes a = UA_VariableAttributes_default;
        a.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
        a.valueRank = UA_VALUERANK_SCALAR;
        a.accessLevel = UA_ACCESSLEVELMASK_READ;
        a.displayName = UA_LOCALIZEDTEXT(const_cast<char*>(""), const_cast<char*>(display.c_str()));
        UA_NodeId id = textId(name);
        UA_Server_addDataSourceVariableNode(
            server, id, big, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
            UA_QUALIFIEDNAME(1, const_cast<char*>(name.c_str())),
            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, source, &sources[i], nullptr);
        UA_NodeId_clear(&id);
    }

    static std::atomic<bool> stdinOpen{true};
    std::thread([] {
        char b[256];
        while (::read(0, b, sizeof b) > 0) {
        }
        stdinOpen = false;
    }).detach();
    if (UA_Server_run_startup(server) != UA_STATUSCODE_GOOD)
        return 1;
    std::printf("READY %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    while (stdinOpen)
        UA_Server_run_iterate(server, true);
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
    return 0;
}
