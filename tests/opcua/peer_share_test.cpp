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
        std::vector<std::size_t> takes;
        std::size_t wants = 1;  // of a budget's bytes, each claim holding its amount
    };
    const Case cases[] = {
        {"room in the table", {{a, true, now - 1h}}, {2, 2, true}, b, true, {}},
        {"full of established state: refused", {{a, true, now - 1h}, {b, true, now - 1h}}, {2, 2, true}, c, false, {}},
        {"at its share: its own oldest unused, of any age",
         {{a, false, now - 1ms}, {a, false, now - 2ms}, {b, false, now - 1h}},
         {9, 2, true},
         a,
         true,
         {1}},
        {"at its share with all its own in use: refused, though others' are unused",
         {{a, true, now - 1h}, {a, true, now - 1h}, {b, false, now - 1h}},
         {9, 2, true},
         a,
         false,
         {}},
        {"full: its own address's first, however young",
         {{b, false, now - 1h}, {a, false, now - 1ms}, {c, true, now - 1h}},
         {3, 3, true},
         a,
         true,
         {1}},
        {"full: then the oldest of any other past the grace",
         {{b, false, now - 2s}, {c, false, now - 3s}, {c, false, now - 10ms}},
         {3, 3, true},
         a,
         true,
         {1}},
        {"full: nothing past the grace, refused",
         {{b, false, now - 10ms}, {c, false, now - 20ms}},
         {2, 2, true},
         a,
         false,
         {}},
        {"handshakes: the address beyond its share gives its oldest first",
         {{b, false, now - 3s}, {c, false, now - 1ms}, {c, false, now - 2ms}, {c, false, now - 3ms}},
         {4, 1, false},
         a,
         true,
         {3}},
        {"bytes: several give way, its own address's first, then the oldest past the grace",
         {{a, false, now - 1ms, 30}, {b, true, now - 1h, 50}, {c, false, now - 3s, 30}, {c, false, now - 2s, 30}},
         {140, 140, true},
         a,
         true,
         {0, 2},
         50},
        {"bytes: what nobody uses would not free enough: refused, nothing given up",
         {{a, false, now - 1ms, 10}, {b, true, now - 1h, 100}},
         {120, 120, true},
         a,
         false,
         {},
         50},
        {"bytes: beyond its share, its own unused give way, never another's",
         {{a, true, now - 1h, 60}, {a, false, now - 1ms, 20}, {b, false, now - 1h, 10}},
         {1000, 100, true},
         a,
         true,
         {1},
         30},
        {"bytes: its share held in use: refused, the budget empty or not",
         {{a, true, now - 1h, 90}},
         {1000, 100, true},
         a,
         false,
         {},
         20},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto room = roomFor(test.newcomer, test.claims, test.table, 1s, now, test.wants);
        EXPECT_EQ(room.admitted, test.admitted);
        EXPECT_EQ(room.takes, test.takes);
    }
}

}  // namespace
