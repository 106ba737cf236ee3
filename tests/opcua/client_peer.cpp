/*
 * Starts, pauses and ends the two servers that the client tests run against, both behind the Peer
 * interface. NodePeer spawns the node executable on the peer script with its stdin on a pipe. It
 * then waits for the script to write its listening port into a temporary ready file. It pauses and
 * resumes the process with SIGSTOP and SIGCONT, and ends it by closing that pipe or by SIGKILL.
 * OwnServerPeer builds the same tree in this process, runs the server on a thread, and pauses it
 * by parking a second thread inside a withAddressSpace callback until thaw. start must succeed
 * before url gives a usable port, and makePeer picks the kind by name.
 */
#include "client_peer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "opcua/server.h"
#include "opcua/ua/nodeids.h"

extern char** environ;

// A request's failure travels as an exception through its future from the client's thread to
// the waiting one. libstdc++ counts references to an exception with atomics that
// ThreadSanitizer does not see (the library is not instrumented), so the last release on the
// other thread looks like a race with the waiter's reads. It is none.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}

namespace opcua::testing {

using namespace std::chrono_literals;

// --- node-opcua ------------------------------------------------------------------------------

namespace {

// Reaps the child without blocking. It returns true only once the child has ended and been
// collected, and after that the pid must not be waited on again.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// There is nothing to end when start never spawned a process or when kill already reaped it.
NodePeer::~NodePeer() {
    if (pid_ <= 0) return;
    // A stopped process cannot read the end of its input, so it is resumed first. Without this the
    // ten-second wait would always run out and fall through to SIGKILL.
    thaw();
    ::close(stdinFd_);  // the script stops when its input closes
    // On success exited() has reaped the script. SIGKILL with a blocking waitpid is the fallback,
    // so no zombie is left.
    if (!eventually([this] { return exited(pid_); }, 10s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Returns false with a reason in why whenever the script cannot be brought to a listening port.
// Only success leaves a running child with port_ set.
bool NodePeer::start(std::string& why) {
    const std::string node = OSTREL_NODE_EXECUTABLE;
    const std::string script = OSTREL_CLIENT_PEER_SCRIPT;
    // The node-opcua package is looked for next to the script. For example, a script at
    // /x/interop/client_peer.js gives /x/interop/node_modules/node-opcua.
    const std::string modules = script.substr(0, script.rfind('/')) + "/node_modules/node-opcua";
    struct stat info {};
    // A missing package is reported with the words that the fixture matches to skip the test
    // rather than fail it.
    if (node.empty() || ::stat(modules.c_str(), &info) != 0) {
        why = "node or node-opcua is not installed";
        return false;
    }
    // mkstemp only supplies a unique path. The file is closed and removed at once, so whatever
    // appears there later was written by the script.
    char readyPath[] = "/tmp/ostrel-client-peer-XXXXXX";
    const int readyFd = ::mkstemp(readyPath);
    if (readyFd < 0) {
        why = "no temporary file";
        return false;
    }
    ::close(readyFd);
    ::unlink(readyPath);

    int input[2];
    if (::pipe(input) != 0) {
        why = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads the pipe as its stdin and drops the write end. This process then holds the
    // only writer, so closing stdinFd_ gives the script end of input.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    // Port 0: the script listens where the system lets it and writes that port into the ready
    // file (a port chosen here beforehand could be taken by a parallel test meanwhile).
    char anyPort[] = "0";
    std::vector<char*> argv = {const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()), anyPort, readyPath,
                               nullptr};
    // posix_spawn does not search PATH, so node is given as a path. The child inherits this
    // process's environment.
    const int rc = ::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    stdinFd_ = input[1];
    if (rc != 0) {
        pid_ = -1;
        why = "cannot start node";
        return false;
    }
    // node-opcua may make its certificate first: allow it a while, but not forever. The ready file
    // counts once it holds the whole line with the port.
    bool gone = false;
    // Each poll first reaps the child if it has died, then reads the ready file's first line. If
    // getline reaches end of file, the newline has not been written yet, so a partial "48" of
    // "4840\n" is never taken as the port.
    const bool ready = eventually(
        [&] {
            if (exited(pid_)) gone = true;
            std::ifstream file(readyPath);
            std::string line;
            if (!gone && std::getline(file, line) && !file.eof())
                port_ = static_cast<uint16_t>(std::strtoul(line.c_str(), nullptr, 10));
            // A parsed port of 0, including from an unreadable line, keeps the poll going until
            // the 60 s run out.
            return gone || port_ != 0;
        },
        60s);
    // A child that has exited was already reaped by exited(), so only one still running is killed
    // and waited for.
    if (!ready || gone) {
        why = gone ? "the node-opcua server ended early" : "the node-opcua server did not start in time";
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        ::unlink(readyPath);
        return false;
    }
    ::unlink(readyPath);
    return true;
}

// Ends the script without letting it close its connections. The pipe is closed only after the
// process is gone, and pid_ = -1 turns the destructor and later calls into no-ops.
void NodePeer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdinFd_);
    pid_ = -1;
}

void NodePeer::freeze() {
    // frozen_ records only a SIGSTOP that was delivered, so thaw sends SIGCONT only when there is
    // something to resume.
    if (pid_ > 0 && !frozen_) frozen_ = ::kill(pid_, SIGSTOP) == 0;
}

void NodePeer::thaw() {
    if (pid_ > 0 && frozen_) ::kill(pid_, SIGCONT);
    // Cleared in every case, including when no process runs.
    frozen_ = false;
}

std::string NodePeer::url() const {
    // Before a successful start, port_ is still 0.
    return "opc.tcp://127.0.0.1:" + std::to_string(port_);
}

// --- our own server --------------------------------------------------------------------------

struct OwnServerPeer::State {
    // Owned here so that stop can reset it after the run thread has joined.
    std::unique_ptr<Server> server;
    std::thread thread;
    // Freezing holds the server's thread inside a call on its address space.
    std::thread freezer;
    // mutex and wake guard frozen and holding. frozen stays true from freeze until thaw, and
    // holding becomes true once the freezer thread is inside the callback.
    std::mutex mutex;
    std::condition_variable wake;
    bool frozen = false;
    bool holding = false;

    // A second freeze while one is in force, or a freeze before start, does nothing. freeze
    // returns only after the callback has set holding, so the hold is in place before the test
    // goes on. The callback then waits on wake until thaw clears frozen.
    void freeze() {
        if (!server || freezer.joinable()) return;
        frozen = true;
        freezer = std::thread([this] {
            server->withAddressSpace([this](AddressSpace&) {
                std::unique_lock<std::mutex> lock(mutex);
                holding = true;
                wake.notify_all();
                wake.wait(lock, [this] { return !frozen; });
            });
        });
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return holding; });
    }
    // Both flags are cleared under the lock before notifying, so the waiting callback sees frozen
    // false and returns. The next freeze must then wait for a fresh holding. Joining makes
    // freezer.joinable() false again, which a later freeze needs.
    void thaw() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frozen = false;
            holding = false;
        }
        wake.notify_all();
        if (freezer.joinable()) freezer.join();
    }
    // Thaws first so that the server is not held inside the callback while it is told to stop. The
    // run thread is joined before the server is destroyed. Each step is guarded, so stop may run
    // twice, as kill followed by the destructor does.
    void stop() {
        thaw();
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        server.reset();  // closes every connection
    }
};

OwnServerPeer::OwnServerPeer() : state_(std::make_unique<State>()) {}

OwnServerPeer::~OwnServerPeer() {
    state_->stop();
}

bool OwnServerPeer::start(std::string& why) {
    // Port 0 lets the system choose a free port, and url() asks the server for it.
    ServerConfig config(0);
    config.setBindAddress("127.0.0.1");
    state_->server = std::make_unique<Server>(config);
    Server& server = *state_->server;

    // Builds scalar variable attributes with valueRank -1. writable chooses between two access
    // levels, used for both AccessLevel and UserAccessLevel.
    auto variable = [](uint32_t dataType, Variant value, bool writable) {
        const auto access = static_cast<AccessLevel>(writable ? 3 : 1);
        return VariableAttributes()
            .setDataType(NodeId(0, dataType))
            .setValueRank(-1)
            .setAccessLevel(access)
            .setUserAccessLevel(access)
            .setValue(std::move(value));
    };
    auto objects = server.getObjectsNode();
    auto k1 = objects.addObject(NodeId(1, "Merovan.K1"), "K1", {}, NodeId(ua::ObjectTypeId::BaseObjectType),
                                NodeId(ua::ReferenceTypeId::Organizes));
    // An object with no children, for browsing an empty node.
    objects.addObject(NodeId(1, "Merovan.Empty"), "Empty", {}, NodeId(ua::ObjectTypeId::BaseObjectType),
                      NodeId(ua::ReferenceTypeId::Organizes));
    auto inputs = k1.addObject(NodeId(1, "Merovan.K1.Inputs"), "Inputs");
    auto outputs = k1.addObject(NodeId(1, "Merovan.K1.Outputs"), "Outputs");
    // AI1 to AI12 start at 1.0 to 12.0 and are read-only.
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "AI" + std::to_string(i);
        inputs.addVariable(NodeId(1, "Merovan.K1.Inputs." + name), name,
                           variable(10, Variant::fromScalar(float(i)), false));
    }
    // Byte, Word and Setpoint keep their stored values and accept writes. Counter and the inputs
    // get their values from the data source below.
    outputs.addVariable(NodeId(1, "Merovan.K1.Outputs.Counter"), "Counter",
                        variable(6, Variant::fromScalar(int32_t{0}), false));
    outputs.addVariable(NodeId(1, "Merovan.K1.Outputs.Byte"), "Byte",
                        variable(3, Variant::fromScalar(uint8_t{7}), true));
    outputs.addVariable(NodeId(1, "Merovan.K1.Outputs.Word"), "Word",
                        variable(5, Variant::fromScalar(uint16_t{1000}), true));
    outputs.addVariable(NodeId(1, "Merovan.K1.Outputs.Setpoint"), "Setpoint",
                        variable(10, Variant::fromScalar(12.5F), true));

    // The changing values come from a data source, as a controller's do: one step per 100 ms.
    const auto started = std::chrono::steady_clock::now();
    ValueBackendDataSource source;
    // Every read is computed from the time since start, with tick counting whole 100 ms steps. At
    // 1234 ms, tick is 12, so Counter reads 12 and AI3 reads 3 + 12/4 = 6.0. Any node other than
    // Counter is parsed as an input by the digits after its last "AI".
    source.read = [started](const NodeId& node, DataValue& out, const NumericRange*, bool) -> StatusCode {
        const auto tick =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
            100;
        const auto& name = node.getIdentifierAs<std::string>();
        if (name == "Merovan.K1.Outputs.Counter") {
            out = DataValue(Variant::fromScalar(static_cast<int32_t>(tick)));
        } else {
            const int i = std::stoi(name.substr(name.rfind("AI") + 2));
            out = DataValue(Variant::fromScalar(float(i) + float(tick) / 4));
        }
        out.setSourceTimestamp(DateTime::now());
        return status::Good;
    };
    // Writes to the nodes served by this source are refused.
    source.write = [](const NodeId&, const DataValue&, const NumericRange*) -> StatusCode {
        return status::BadNotWritable;
    };
    server.setVariableNodeValueBackend(NodeId(1, "Merovan.K1.Outputs.Counter"), source);
    for (int i = 1; i <= 12; ++i)
        server.setVariableNodeValueBackend(NodeId(1, "Merovan.K1.Inputs.AI" + std::to_string(i)), source);

    State* state = state_.get();
    // run() blocks until stop. A failure is only printed, so start sees it as a server that never
    // reports running.
    state->thread = std::thread([state] {
        try {
            state->server->run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "own server failed: %s\n", e.what());
        }
    });
    // On timeout the thread and server stay in state_ for stop to collect.
    if (!eventually([&] { return server.isRunning(); }, 10s)) {
        why = "our server did not start";
        return false;
    }
    return true;
}

void OwnServerPeer::kill() {
    state_->stop();
}
void OwnServerPeer::freeze() {
    state_->freeze();
}
void OwnServerPeer::thaw() {
    state_->thaw();
}

std::string OwnServerPeer::url() const {
    // The URL carries port 0 before start, and after kill or the destructor, since stop resets the
    // server.
    return "opc.tcp://127.0.0.1:" + std::to_string(state_->server ? state_->server->getPort() : 0);
}

std::unique_ptr<Peer> makePeer(const std::string& name) {
    // Any name other than "own" gives the node-opcua peer.
    if (name == "own") return std::make_unique<OwnServerPeer>();
    return std::make_unique<NodePeer>();
}

}  // namespace opcua::testing
