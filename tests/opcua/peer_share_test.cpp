/*
 * Checks the pieces the server's admission uses. canonicalPeer folds IPv4-mapped IPv6 addresses
 * onto plain IPv4, and PeerTally counts per address and finds the one furthest over a share.
 * roomFor picks which unused claims give way to a newcomer, and Arrivals measures how far an
 * address comes faster than a client's pace. roomFor reads an Arrivals through the table only in
 * cases that list arrivals.
 */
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
    // The mapped form and the plain form must fold to the same address, or one host could hold two
    // shares.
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

// Each claim lists its address, whether it is in use, when it began and optionally its bytes. The
// table lists a total, each address's share and true for established state, false in the handshake
// cases. roomFor returns whether the newcomer is admitted and the claim indices that give way.
// Claims in use never give way.
TEST(Admission, RoomComesOnlyFromWhatNobodyUsesWhoComesOrHoldsMostFirstThenTheOldestPastTheGrace) {
    const auto now = opcua::Clock::steady().now();
    const auto a = make_address("127.0.0.2"), b = make_address("127.0.0.3"), c = make_address("127.0.0.4"),
               d = make_address("127.0.0.5");
    struct Case {
        const char* name;
        std::vector<Claim> claims;
        Table table;
        opcua::PeerAddress newcomer;
        bool admitted;
        std::vector<std::size_t> takes;
        // With wants left at 1, each claim counts as one entry of the table; the byte cases set a
        // larger figure.
        std::size_t wants = 1;  // of a budget's bytes, each claim holding its amount
        // Connections each address began lately, none finished (the newcomer's own among them):
        // the table is then one new connections take room in.
        std::vector<std::pair<opcua::PeerAddress, int>> came = {};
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
        {"handshakes: an address beyond a client's pace gives way first, however young",
         {{b, false, now - 3s}, {c, false, now - 1ms}},
         {2, 2, false},
         a,
         true,
         {1},
         1,
         {{a, 1}, {b, 1}, {c, 3}}},
        {"handshakes: of those beyond it, the address coming most often, its oldest",
         {{c, false, now - 1ms}, {b, false, now - 2ms}, {b, false, now - 3ms}, {d, false, now - 1h}},
         {4, 4, false},
         a,
         true,
         {2},
         1,
         {{a, 2}, {b, 6}, {c, 4}}},
        {"handshakes: the address beyond its share still gives way before one coming often",
         {{b, false, now - 1ms}, {c, false, now - 2ms}, {c, false, now - 3ms}},
         {3, 1, false},
         a,
         true,
         {2},
         1,
         {{a, 1}, {b, 9}, {c, 2}}},
        {"handshakes: a newcomer beyond the pace takes from one coming more often still, not its own",
         {{a, false, now - 1h}, {b, false, now - 1ms}},
         {2, 2, false},
         a,
         true,
         {1},
         1,
         {{a, 4}, {b, 6}}},
        {"handshakes: beyond the pace, its own next, never the oldest of one coming less often",
         {{a, false, now - 1ms}, {b, false, now - 1h}},
         {2, 2, false},
         a,
         true,
         {0},
         1,
         {{a, 5}, {b, 3}}},
        {"handshakes: beyond the pace, with none of its own: refused, the oldest past the grace kept",
         {{b, false, now - 1h}, {c, false, now - 1h}},
         {2, 2, false},
         a,
         false,
         {},
         1,
         {{a, 4}, {b, 1}, {c, 3}}},
        {"handshakes: within the pace all, the oldest past the grace as before",
         {{b, false, now - 3s}, {c, false, now - 2s}},
         {2, 2, false},
         a,
         true,
         {0},
         1,
         {{a, 1}, {b, 2}, {c, 2}}},
        {"handshakes: what is in use never gives way, however often its address comes",
         {{b, true, now - 1h}, {c, false, now - 1ms}},
         {2, 2, false},
         a,
         true,
         {1},
         1,
         {{a, 1}, {b, 9}, {c, 3}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh Arrivals for each case, allowing two at once plus 0.2 a second. Every arrival it
        // records happens at the same instant now.
        opcua::detail::Arrivals arrivals({2, 0.2});
        for (const auto& [peer, times] : test.came)
            for (int i = 0; i < times; ++i) arrivals.came(peer, now);
        Table table = test.table;
        // Cases without arrivals leave the table's arrivals field as it was initialised.
        if (!test.came.empty()) table.arrivals = &arrivals;
        // A grace of 1 s: claims aged 2 s, 3 s or 1 h are past it, while those aged a few
        // milliseconds are not.
        const auto room = roomFor(test.newcomer, test.claims, table, 1s, now, test.wants);
        EXPECT_EQ(room.admitted, test.admitted);
        EXPECT_EQ(room.takes, test.takes);
    }
}

}  // namespace

namespace {

using opcua::detail::Arrivals;

TEST(Arrivals, AnAddressBeyondAClientsPaceIsToldByTheConnectionsItBeganAndDidNotFinish) {
    const auto a = make_address("127.0.0.2"), b = make_address("127.0.0.3");
    struct Event {
        enum What { Came, Finished, Waits } what;
        int times = 1;
        double seconds = 0;  // Waits: how long; Finished: how long ago the connection came
    };
    struct Case {
        const char* name;
        // b's arrival after each event shows that one address's arrivals never count toward
        // another's.
        std::vector<Event> events;  // of address a; b comes once between each
        double beyond;              // a's at the end
    };
    // Two at once and one more each five seconds are a client's pace.
    const Case cases[] = {
        {"two at once: within", {{Event::Came, 2}}, 0},
        {"a third at once: beyond, by all three", {{Event::Came, 3}}, 3},
        {"drains at the pace", {{Event::Came, 3}, {Event::Waits, 1, 5}}, 0},
        {"one each two seconds goes beyond",
         {{Event::Came},
          {Event::Waits, 1, 2},
          {Event::Came},
          {Event::Waits, 1, 2},
          {Event::Came},
          {Event::Waits, 1, 2},
          {Event::Came}},
         2.8},
        {"a finished handshake takes itself back out", {{Event::Came, 3}, {Event::Finished}}, 0},
        {"a finished one takes back what is left of it alone",
         {{Event::Came, 4}, {Event::Waits, 1, 2.5}, {Event::Finished, 1, 2.5}},
         3},
        {"a slow finished one takes back nothing of the others",
         {{Event::Came}, {Event::Waits, 1, 10}, {Event::Came, 3}, {Event::Finished, 1, 10}},
         3},
        {"a finished one never makes room for more", {{Event::Finished, 5}, {Event::Came, 3}}, 3},
        {"held at most a minute beyond the pace", {{Event::Came, 1000}, {Event::Waits, 1, 60}}, 0},
        {"a minute beyond it, just short", {{Event::Came, 1000}, {Event::Waits, 1, 59}}, 2.2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Arrivals arrivals({2, 0.2});
        auto now = opcua::Clock::steady().now();
        for (const auto& event : test.events) {
            for (int i = 0; i < event.times; ++i) {
                if (event.what == Event::Came) arrivals.came(a, now);
                // finished takes the time the connection came and the current time, so that it can
                // take back only what is left of that one arrival.
                if (event.what == Event::Finished)
                    arrivals.finished(a,
                                      now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(event.seconds)),
                                      now);
            }
            if (event.what == Event::Waits)
                now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(event.seconds));
            arrivals.came(b, now);
        }
        EXPECT_NEAR(arrivals.beyondPace(a, now), test.beyond, 1e-6);
        // An address never seen is never beyond the pace.
        EXPECT_EQ(arrivals.beyondPace(make_address("127.0.0.9"), now), 0);
    }
}

// Once kAddresses are known, a new address pushes out one that came least. The address that came 5
// times must survive kAddresses + 10 single arrivals with its level of 5 intact.
TEST(Arrivals, AddressesAreBoundedAndThoseComeLeastAreForgottenFirst) {
    Arrivals arrivals({2, 0.2});
    const auto now = opcua::Clock::steady().now();
    const auto often = make_address("10.0.0.1");
    for (int i = 0; i < 5; ++i) arrivals.came(often, now);
    for (std::size_t i = 0; i < Arrivals::kAddresses + 10; ++i)
        arrivals.came(boost::asio::ip::make_address_v4(static_cast<uint32_t>(0x0B000000 + i)), now);
    EXPECT_EQ(arrivals.addresses(), Arrivals::kAddresses);
    EXPECT_EQ(arrivals.beyondPace(often, now), 5);
}

}  // namespace
