// Relay addresses from records: only DNS names and IP literals with a valid port are dialled,
// always through an explicit resolver, so a record cannot pick a transport; and the names
// that stand for channels towards relays.
#include "core/relay/relay_target.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/relay/relay_channel_name.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Checks pure text functions that stand between a record and a relay. relayDialTarget turns host
// and port into either a target with an explicit scheme or an error text, and the first two tests
// take it through accepted and refused input. The other two pin the derived channel name and the
// fingerprint to fixed values, so a change in either derivation shows up here.
TEST(RelayDialTarget, BuildsAnExplicitSchemeForNamesAndLiterals) {
  struct Case {
    const char* host;
    int64_t port;
    const char* target;
  };
  for (const Case& c : {
           Case{"127.0.0.1", 443, "ipv4:127.0.0.1:443"},
           Case{"::1", 1, "ipv6:[::1]:1"},
           Case{"[fe80::1:2]", 65535, "ipv6:[fe80::1:2]:65535"},
           Case{"relay.example.org", 8443, "dns:///relay.example.org:8443"},
           Case{"localhost", 50051, "dns:///localhost:50051"},
           Case{"xn--bcher-kva.example.", 80, "dns:///xn--bcher-kva.example.:80"},
       }) {
    RelayDialTargetResult r = relayDialTarget(c.host, c.port);
    ASSERT_TRUE(r.target) << c.host << ": " << r.error;
    EXPECT_EQ(r.target->target, c.target);
  }
}

TEST(RelayDialTarget, RefusesEverythingElseWithAReason) {
  struct Case {
    const char* host;
    int64_t port;
  };
  for (const Case& c : {
           Case{"unix:/tmp/x", 443},
           Case{"ipv4:1.2.3.4", 443},
           Case{"host:99", 443},
           Case{"", 443},
           Case{"a b", 443},
           Case{"dns:///evil", 443},
           Case{"1.2.3.999", 443},
           Case{"[relay.example]", 443},
           Case{"[127.0.0.1]", 443},
           Case{"-relay.example", 443},
           Case{"relay..example", 443},
           Case{"fe80::1%eth0", 443},
           Case{"relay.example", 0},
           Case{"relay.example", 65536},
           Case{"relay.example", 99999999999},
           Case{"relay.example", -443},
       }) {
    RelayDialTargetResult r = relayDialTarget(c.host, c.port);
    EXPECT_FALSE(r.target) << "'" << c.host << "' port " << c.port;
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(RelayChannelName, IsAStableUuidTextThatHidesTheChannelUuid) {
  const std::string uuid = "3f1c2a9e-6b7d-4e21-9a0b-5c8d7e6f1a2b";
  // A different result would rename existing channels towards relays.
  EXPECT_EQ(relayChannelName(uuid), "abf8efe0-de07-df0b-913b-bf9489cc6ce7");
  EXPECT_TRUE(
      std::regex_match(relayChannelName("x"),
                       std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
  // The input is not trimmed: one trailing space gives another name.
  EXPECT_NE(relayChannelName(uuid), relayChannelName(uuid + " "));
}

TEST(SecretFingerprint, IsTheFirstSixteenHexDigitsOfSha256) {
  // The hash covers the UTF-8 bytes, where "ä" takes two; sixteen hex digits are the first eight
  // bytes of the digest.
  EXPECT_EQ(secretFingerprint("chän-uuid"), "43ce750989433c8f");
}

}  // namespace
