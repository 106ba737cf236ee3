#pragma once
// The servers our client is checked against, each started by the test on 127.0.0.1 and serving
// the same tree (see tests/interop/client_peer.js): an independent node-opcua server in its own
// process, and our own server in this process.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "eventually.h"

namespace opcua::testing {

class Peer {
public:
    virtual ~Peer() = default;
    /// Starts the server; false (with `why`) when it cannot run here.
    virtual bool start(std::string& why) = 0;
    /// Ends the server abruptly: its connections break without a goodbye.
    virtual void kill() = 0;
    /// Stops the server answering, its connections left open; thaw() lets it go on.
    virtual void freeze() = 0;
    virtual void thaw() = 0;
    virtual std::string url() const = 0;
};

/// node-opcua running tests/interop/client_peer.js.
class NodePeer : public Peer {
public:
    ~NodePeer() override;
    bool start(std::string& why) override;
    void kill() override;
    void freeze() override;
    void thaw() override;
    std::string url() const override;

private:
    pid_t pid_ = -1;
    bool frozen_ = false;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    uint16_t port_ = 0;
};

/// Our own server on a thread of this process, with the same tree and changing values.
class OwnServerPeer : public Peer {
public:
    OwnServerPeer();
    ~OwnServerPeer() override;
    bool start(std::string& why) override;
    void kill() override;
    void freeze() override;
    void thaw() override;
    std::string url() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::unique_ptr<Peer> makePeer(const std::string& name);

}  // namespace opcua::testing
