#pragma once
// An OPC UA server over UA TCP (IEC 62541-6 clause 7), security policy None, anonymous access.
// run() serves on the calling thread; every data-source callback runs there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/address_space_node.h"
#include "opcua/node.h"
#include "opcua/server_config.h"

namespace opcua {

class AddressSpace;

class Server {
public:
    explicit Server(ServerConfig config = ServerConfig());
    explicit Server(uint16_t port, ByteString certificate = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Listens and serves until stop(). Throws BadStatus when it cannot start, e.g. when the
    /// port is taken.
    void run();
    /// Makes run() return soon; callable from any thread, also before run().
    void stop();
    /// True from the moment the socket listens until run() returns.
    bool isRunning() const noexcept;
    /// The port the server listens on (the configured one, or the one the system chose for 0).
    uint16_t getPort() const noexcept;

    const ServerConfig& getConfig() const noexcept;

    Node<Server> getRootNode();
    Node<Server> getObjectsNode();

    void setVariableNodeValueBackend(const NodeId& id, ValueBackendDataSource backend);

    /// Runs `fn` with the node store on the thread that owns it: directly while the server is
    /// not running or when called from its own thread, else on the server's thread, waiting
    /// for it. Exceptions of `fn` reach the caller.
    void withAddressSpace(const std::function<void(AddressSpace&)>& fn);

    /// A function that hands work to the server's loop, to run after the handler under way;
    /// callable from any thread, also after the server stopped or went (false then, the work
    /// dropped).
    using LoopPost = std::function<bool(std::function<void()>)>;
    LoopPost loopPost() const;

    struct Impl;
    Impl& impl() noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

/// Free form, as the node-creation code of the address-space build calls it.
void setVariableNodeValueBackend(Server& server, const NodeId& id, ValueBackendDataSource backend);

}  // namespace opcua
