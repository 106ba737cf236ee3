#pragma once
// What each peer address holds of one of the server's tables. An anonymous client can choose
// almost everything it sends, but not the address it sends from: the server tells clients apart
// by it, so that one address can hold only a share of any table (server_admission.h says who
// may take room from whom).

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace opcua {

using PeerAddress = boost::asio::ip::address;

/// The address a connection comes from, IPv4 addresses mapped into IPv6 taken as IPv4 (one
/// host, one address, whichever socket family accepted it).
inline PeerAddress canonicalPeer(const PeerAddress& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

/// Amounts held per address, counted afresh from a table when it is needed (tables are small, or
/// already hold per-entry counts), so that no second book can drift from the table itself.
class PeerTally {
public:
    void add(const PeerAddress& peer, std::size_t amount = 1) {
        for (auto& [address, held] : held_)
            if (address == peer) {
                held += amount;
                return;
            }
        held_.emplace_back(peer, amount);
    }

    std::size_t of(const PeerAddress& peer) const noexcept {
        for (const auto& [address, held] : held_)
            if (address == peer) return held;
        return 0;
    }

    /// The address holding the most beyond `share`; none when every address is within it.
    std::optional<PeerAddress> mostBeyond(std::size_t share) const {
        std::optional<PeerAddress> most;
        std::size_t mostHeld = share;
        for (const auto& [address, held] : held_)
            if (held > mostHeld) {
                most = address;
                mostHeld = held;
            }
        return most;
    }

private:
    std::vector<std::pair<PeerAddress, std::size_t>> held_;
};

}  // namespace opcua
