#include "opcua/peer_share.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "opcua/server_admission.h"

namespace {

using boost::asio::ip::make_address;
using opcua::PeerTally;

TEST(PeerShare, AnIpv4AddressMappedIntoIpv6IsTheSameHost) {
    EXPECT_EQ(opcua::canonicalPeer(make_address("::ffff:127.0.0.2")), make_address("127.0.0.2"));
    EXPECT_EQ(opcua::canonicalPeer(make_address("::1")), make_address("::1"));
    EXPECT_EQ(opcua::canonicalPeer(make_address("127.0.0.3")), make_address("127.0.0.3"));
}

TEST(PeerShare, TheAddressMostBeyondItsShareGivesWayAndNoneWithinIt) {
    PeerTally tally;
    tally.add(make_address("127.0.0.2"), 3);
    tally.add(make_address("127.0.0.3"), 7);
    tally.add(make_address("127.0.0.4"));
    tally.add(make_address("127.0.0.2"), 2);
    EXPECT_EQ(tally.of(make_address("127.0.0.2")), 5u);
    EXPECT_EQ(tally.of(make_address("127.0.0.9")), 0u);
    EXPECT_EQ(tally.mostBeyond(4), make_address("127.0.0.3"));
    EXPECT_EQ(tally.mostBeyond(6), make_address("127.0.0.3"));
    EXPECT_EQ(tally.mostBeyond(7), std::nullopt);  // at its share is within it
    EXPECT_EQ(PeerTally().mostBeyond(0), std::nullopt);
}

}  // namespace

namespace {

using opcua::detail::Claim;
using opcua::detail::roomFor;
using opcua::detail::Table;
using namespace std::chrono_literals;

TEST(Admission, RoomComesOnlyFromWhatNobodyUsesOwnAddressFirstThenTheOldestPastTheGrace) {
    const auto now = opcua::detail::AdmissionClock::now();
    const auto a = make_address("127.0.0.2"), b = make_address("127.0.0.3"), c = make_address("127.0.0.4");
    struct Case {
        const char* name;
        std::vector<Claim> claims;
        Table table;
        opcua::PeerAddress newcomer;
        bool admitted;
        std::optional<std::size_t> takes;
    };
    const Case cases[] = {
        {"room in the table", {{a, true, now - 1h}}, {2, 2, true}, b, true, std::nullopt},
        {"full of established state: refused",
         {{a, true, now - 1h}, {b, true, now - 1h}},
         {2, 2, true},
         c,
         false,
         std::nullopt},
        {"at its share: its own oldest unused, of any age",
         {{a, false, now - 1ms}, {a, false, now - 2ms}, {b, false, now - 1h}},
         {9, 2, true},
         a,
         true,
         1},
        {"at its share with all its own in use: refused, though others' are unused",
         {{a, true, now - 1h}, {a, true, now - 1h}, {b, false, now - 1h}},
         {9, 2, true},
         a,
         false,
         std::nullopt},
        {"full: its own address's first, however young",
         {{b, false, now - 1h}, {a, false, now - 1ms}, {c, true, now - 1h}},
         {3, 3, true},
         a,
         true,
         1},
        {"full: then the oldest of any other past the grace",
         {{b, false, now - 2s}, {c, false, now - 3s}, {c, false, now - 10ms}},
         {3, 3, true},
         a,
         true,
         1},
        {"full: nothing past the grace, refused",
         {{b, false, now - 10ms}, {c, false, now - 20ms}},
         {2, 2, true},
         a,
         false,
         std::nullopt},
        {"handshakes: the address beyond its share gives its oldest first",
         {{b, false, now - 3s}, {c, false, now - 1ms}, {c, false, now - 2ms}, {c, false, now - 3ms}},
         {4, 1, false},
         a,
         true,
         3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto room = roomFor(test.newcomer, test.claims, test.table, 1s, now);
        EXPECT_EQ(room.admitted, test.admitted);
        EXPECT_EQ(room.takes, test.takes);
    }
}

}  // namespace
