// What a client holds it keeps only by using it at a client's pace: handshakes re-made over and
// over give way to a newcomer that comes once. Attackers and clients each connect from addresses
// of their own on 127.0.0.0/8, as hosts on a plant network would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "server_raw_peer.h"

namespace opcua {
namespace {

using testing::RawPeer;
using testing::RunningServer;

const std::string kClients = "127.0.0.2";

// Hello-only sockets of `addresses` addresses (127.0.6.1 on), one at a time each, made again
// `every` after the server refused or closed the last one; or, `remakesHeld`, `every` after it
// was made, taken or not (the old one reset first), so that none of them ever grows old.
class Remakers {
public:
    Remakers(uint16_t port, std::size_t addresses, std::chrono::milliseconds every, bool remakesHeld)
        : port_(port), every_(every), remakesHeld_(remakesHeld), made_(addresses) {
        thread_ = std::thread([this] { run(); });
    }
    ~Remakers() {
        running_ = false;
        thread_.join();
    }
    /// The fewest sockets one address has made so far.
    std::size_t fewestMade() const {
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        for (const auto& made : made_) fewest = std::min(fewest, made.load());
        return fewest;
    }

private:
    struct Slot {
        std::unique_ptr<testing::Socket> socket;  // one the server took, held
        std::chrono::steady_clock::time_point due;
    };

    void run() {
        std::vector<Slot> slots(made_.size());
        while (running_) {
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < slots.size(); ++i) {
                Slot& slot = slots[i];
                if (slot.socket && !remakesHeld_) {
                    // The server's ERR or its close, when it gave the slot to another or the step
                    // deadline passed.
                    pollfd fd{slot.socket->native_handle(), POLLIN | POLLRDHUP, 0};
                    if (::poll(&fd, 1, 0) == 0) continue;
                    slot.socket.reset();
                    slot.due = now + every_;
                }
                if (now < slot.due) continue;
                slot.socket.reset();
                slot.socket = make(i);
                ++made_[i];
                slot.due = now + every_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the attacker's own pace
        }
    }

    // A socket of address `i` that has said Hello: null when the server refused it.
    std::unique_ptr<testing::Socket> make(std::size_t i) {
        auto socket = std::make_unique<testing::Socket>(io_);
        boost::system::error_code ec;
        socket->open(testing::asio::ip::tcp::v4(), ec);
        socket->set_option(testing::asio::socket_base::linger(true, 0), ec);  // reset, no port left lingering
        socket->bind(testing::Endpoint(testing::asio::ip::make_address("127.0.6." + std::to_string(i + 1)), 0), ec);
        if (!ec) socket->connect(testing::Endpoint(testing::asio::ip::make_address("127.0.0.1"), port_), ec);
        if (!ec) testing::asio::write(*socket, testing::asio::buffer(tcp::encodeHello({})), ec);
        uint8_t answer[8];
        if (ec ||
            testing::receiveWithin(socket->native_handle(), answer, sizeof answer, std::chrono::seconds(1)) !=
                testing::Received::All ||
            answer[0] != 'A')
            return nullptr;
        return socket;
    }

    uint16_t port_;
    std::chrono::milliseconds every_;
    bool remakesHeld_;
    std::vector<std::atomic<std::size_t>> made_;
    std::atomic<bool> running_{true};
    testing::asio::io_context io_;
    std::thread thread_;
};

TEST(ServerHandshakePace, AddressesReMakingTheirHandshakesGiveWayToANewcomer) {
    struct Case {
        const char* name;
        std::size_t addresses;
        std::chrono::milliseconds every;
        bool remakesHeld;
    };
    const Case cases[] = {
        {"four times the table's addresses, each trying again a second after each refusal", 200,
         std::chrono::milliseconds(1'000), false},
        {"the table's addresses, each re-making its socket at 0.9 s of age", ServerConfig::Limits{}.maxHandshakes,
         std::chrono::milliseconds(900), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningServer running;  // the default tables and pace
        Remakers attack(running.port(), c.addresses, c.every, c.remakesHeld);
        // Every address has come a few times: the attack is under way.
        ASSERT_TRUE(eventually([&] { return attack.fewestMade() >= 4; }, std::chrono::seconds(60)));
        int succeeded = 0;
        for (int i = 0; i < 10; ++i) succeeded += testing::slowHandshake(running.port(), kClients) ? 1 : 0;
        EXPECT_GE(succeeded, 9);
    }
}

}  // namespace
}  // namespace opcua
