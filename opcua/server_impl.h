#pragma once
// Inner state of a Server, shared by its connection handling and its service sets. Everything
// here is touched only on the thread that runs Server::run(), or before it starts.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "opcua/address_space.h"
#include "opcua/budget.h"
#include "opcua/datetime.h"
#include "opcua/peer_share.h"
#include "opcua/server.h"
#include "opcua/server_admission.h"
#include "opcua/server_config.h"
#include "opcua/server_loop_gate.h"
#include "opcua/server_random.h"
#include "opcua/server_session.h"
#include "opcua/server_timers.h"
#include "opcua/services/service_core.h"

namespace opcua {

class ServerChannel;
class ServerConnection;

struct Server::Impl {
    explicit Impl(ServerConfig cfg);

    /// Fills the Server object's variables (namespace array, status, capabilities).
    void initServerObject();

    ServerConfig config;
    /// Now, by the clock every deadline of the server reads.
    Clock::time_point now() const { return config.clock().now(); }
    AddressSpace space;
    services::ReadScratch readScratch;  ///< the Read's working set, kept between requests
    std::vector<std::string> namespaces;
    DateTime startTime;
    /// Bytes the channels hold of messages whose last chunk has not come, and of the message
    /// buffers the connections keep between messages (which give way first when a message needs
    /// room). Before io: the connections its handlers still own give theirs back when they go.
    std::size_t unfinishedMessageBytes = 0;
    /// Bytes queued for sending on all connections, and on those of each address. Before io:
    /// the connections its handlers still own count in them until they go.
    detail::PeerBudgets unsentBytes;

    boost::asio::io_context io;
    /// Every cycle of the loop waits here for the server's clock: publishing and sampling,
    /// housekeeping. Before the sessions, whose subscriptions' timers it holds.
    detail::Timers timers{io, config.clock()};
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::set<std::shared_ptr<ServerConnection>> connections;

    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<uint16_t> boundPort{0};
    std::thread::id loopThread;
    std::mutex postMutex;  // orders posting to the loop against run() ending
    /// Open while run() serves; completions of asynchronous writes come back through it.
    std::shared_ptr<detail::LoopGate> gate = std::make_shared<detail::LoopGate>(io);

    /// Values queued for Publish on all sessions, and on those of each address (the sessions
    /// hold their address's; an entry goes with the last of them). Before the sessions, which
    /// count in them until they go.
    detail::PeerBudgets queuedValues;
    /// The budget of the address's queued values, made when its first session needs it.
    std::shared_ptr<detail::QueueBudget> queueBudgetOf(const PeerAddress& peer);
    /// An address's fair part of the total of queued values: the total by the addresses with a
    /// budget. Set on the total (QueueBudget::bindOnlyBeyond), which binds only those beyond it.
    std::size_t recountFairPart();
    /// With the queued values at their total: frees, once the current handler is done, what
    /// nobody reads first (the values of held subscriptions, late kLateCyclesToHold cycles,
    /// held longest first, each once and item keeping its newest, marked), then what the
    /// addresses beyond their fair part of the total hold (recountFairPart), and holds them to
    /// that part until the total is half free again (restoreQueueShares).
    void reclaimQueuedValuesSoon();
    void reclaimQueuedValues();
    /// The freeing of reclaimQueuedValues; the addresses it holds to their fair part.
    std::vector<PeerAddress> trimQueuedValues();
    /// Lets the items held for their spent budget take values again where it has room, but for
    /// the sessions of the addresses `except` (Subscription::letGoSpent).
    void letGoSpentItems(const std::vector<PeerAddress>& except);
    void restoreQueueShares();
    bool reclaimPending = false;
    bool queuedValuesShort = false;  ///< the addresses are held to their fair part
    // Sessions by authentication token.
    std::unordered_map<NodeId, std::unique_ptr<Session>> sessions;
    uint32_t nextChannelId = 1;
    uint32_t nextTokenId = 1;
    detail::KernelRandom kernelRandom;
    detail::Timer housekeeping{timers};

    void startAccept();
    /// Hands the memory freed by now back to the system, once the current handler is done (the
    /// allocator keeps freed memory otherwise, and a process stays at its peak after load).
    void releaseMemorySoon();
    bool releasePending = false;
    /// Housekeeping: connections quiet for a while give back the buffers they keep between
    /// messages, and the memory goes back to the system.
    void releaseQuietBuffers(Clock::time_point now);
    static constexpr std::size_t kReleaseAfterBytes = 256 * 1024;
    /// A delete of at least this many monitored items hands memory back (smaller ones leave it
    /// for the next time the load drops).
    static constexpr std::size_t kReleaseAfterItems = 1000;
    /// Most connections open since memory was last handed back; when half of them have gone,
    /// the load has dropped and memory is handed back again.
    std::size_t connectionPeak = 0;
    /// Takes a socket just accepted: a handshake, which needs room in the handshake table and
    /// in the connection table (see server_admission.h); refused at once without.
    void admit(boost::asio::ip::tcp::socket socket);
    /// The age at which what nobody uses gives way to another address: longer than a real
    /// client's handshake takes.
    Clock::duration handshakeGrace() const;
    /// How often each address comes: fed by admit() and by the activation of a connection's
    /// first session, read by the handshake table's admission.
    detail::Arrivals arrivals;
    /// The channels that carry an activated session: their connections are their clients', in
    /// use however quiet, and never give way to make room.
    std::unordered_set<const ServerChannel*> establishedChannels() const;
    /// With the session table full, or the newcomer's address at its share of it: ends the
    /// session that gives way (server_admission.h); false when none may.
    bool makeSessionRoom(const PeerAddress& newcomer);
    void closeAll();
    /// Every deadline (session timeouts, Publish time hints, handshake steps, token lifetimes,
    /// the send deadline, unfinished messages), checked a few times a second.
    void startHousekeeping();
    void keepHouse();
    void removeSession(const NodeId& token, StatusCode publishStatus);
    /// A channel closed: its activated sessions stay (a client may activate them on a new
    /// channel) but lose the channel and the Publish requests that came on it; the sessions
    /// never activated end with it.
    void detachChannel(const ServerChannel* channel);
    /// Sessions bound to the channel.
    std::size_t sessionsOn(const ServerChannel* channel) const;
    /// Monitored items of every session.
    std::size_t monitoredItemCount() const;
    /// Monitored items of the sessions of one address.
    std::size_t monitoredItemCount(const PeerAddress& peer) const;
    /// Items run short: ends sessions that have lost their channel (of `peer` only, when
    /// given), idlest first, until `needed` items are free of the server's total (of the
    /// address's share) or none is left; the items now free.
    std::size_t freeItemsOfDetachedSessions(std::size_t needed, const std::optional<PeerAddress>& peer = {});
    /// Transfers refused to each address lately: a leaky bucket of ids, so that no address can
    /// have ids tried faster than its clients' reconnects could need.
    struct RefusedTransfers {
        PeerAddress peer;
        double ids = 0;  ///< refused ids not yet leaked away
        Clock::time_point at;
    };
    std::vector<RefusedTransfers> refusedTransfers;
    /// The address's bucket, leaked down to now.
    RefusedTransfers& refusedTransfersOf(const PeerAddress& peer);
    /// A subscription id no session holds, never 0, not to be guessed.
    uint32_t newSubscriptionId();
    /// Starts the publishing timer of a new subscription of the session.
    void startSubscription(Session& session, detail::Subscription& subscription);
    ByteString randomBytes(std::size_t count);
    NodeId randomNodeId(uint16_t ns);
    /// Now in milliseconds, by the same clock, for the samples of monitored items.
    double nowMs() const;
};

}  // namespace opcua
