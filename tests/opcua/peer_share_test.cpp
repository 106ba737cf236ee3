#include "opcua/peer_share.h"

#include <gtest/gtest.h>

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
