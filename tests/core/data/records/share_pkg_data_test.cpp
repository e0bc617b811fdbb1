/*
 * Checks that a share package, a pool with its relays, channels and orchestrators, survives
 * conversion to bytes and back, that malformed input is refused, and that copies behave
 * independently. samplePackage() supplies the filled package each test starts from. Failures
 * surface at two levels: fromMap() throws, while fromBytes() returns a null pointer for the same
 * data and logs the reason.
 */
#include "core/data/records/share_pkg_data.h"

#include <gtest/gtest.h>

#include "core/crypto/enc_dec_json.h"
#include "core/qlog_capture.h"

namespace {

// The relay token and the channel uuid are distinctive texts, so a match in the log can only come
// from this package.
std::shared_ptr<SharePkgData> samplePackage() {
  auto pkg = std::make_shared<SharePkgData>();
  pkg->relayPool = std::make_shared<RelayPoolData>(RelayPoolData::blank("pool", RelayMode::multi));
  pkg->relays = {std::make_shared<RelayData>(
      RelayData::blank("relay-secret-token", "127.0.0.1", "relay one", true, true, 19760))};
  pkg->channels = {ChannelData::blank({.name = "room", .uuid = "room-secret-uuid"})};
  pkg->orchestrators = {std::make_shared<OrchestratorData>(
      3, "orch", std::nullopt, "10.0.0.1", 7000, "orch-uuid", false, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, true, vessa::DateTime())};
  return pkg;
}

}  // namespace

TEST(SharePkgDataTest, BytesRoundTripWithoutLeakingSecretsToTheLog) {
  vornel_test::QlogCapture log;
  auto pkg = samplePackage();
  vessa::Map map = pkg->toMap();
  ASSERT_EQ(map.size(), 4u);
  for (const char* key : {"relayPool", "relays", "channels", "orchestrators"})
    EXPECT_TRUE(map.contains(vessa::Value(key))) << key;

  auto back = SharePkgData::fromBytes(pkg->toBytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toMap(), map);
  EXPECT_EQ(back->relays[0]->authToken, "relay-secret-token");
  EXPECT_EQ(back->channels[0]->uuid, "room-secret-uuid");
  EXPECT_EQ(back->orchestrators[0]->dbid, 3);
  // The states are not among the four map keys, so they come back empty.
  EXPECT_FALSE(back->relayPoolState);
  EXPECT_TRUE(back->relayStates.empty());
  // The capture began before toBytes(), so this covers the lines of both writing and reading.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("relay-secret-token"), std::string::npos) << line;
    EXPECT_EQ(line.find("room-secret-uuid"), std::string::npos) << line;
  }
  // Without this check the loop above would also pass if nothing had been captured.
  EXPECT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("SharePkgData.fromBytes() created SharePkgData: "),
            std::string::npos);
}

TEST(SharePkgDataTest, MalformedPackages) {
  vornel_test::QlogCapture log;
  vessa::Map good = samplePackage()->toMap();

  // Orchestrators are the one list that may be missing; the cases below show that relays and
  // channels are required. A value of the wrong kind is refused even for orchestrators.
  vessa::Map noOrchestrators = good;
  noOrchestrators.erase(vessa::Value("orchestrators"));
  auto pkg = SharePkgData::fromMap(noOrchestrators);
  EXPECT_TRUE(pkg->orchestrators.empty());
  EXPECT_EQ(pkg->channels.size(), 1u);

  struct Case {
    const char* key;
    vessa::Value value;  // null: the key is removed
  };
  for (const Case& c : std::vector<Case>{{"relays", {}},
                                         {"channels", {}},
                                         {"relayPool", vessa::Value("pool")},
                                         {"relays", vessa::List{vessa::Value(1)}},
                                         {"orchestrators", vessa::Value(5)}}) {
    vessa::Map bad = good;
    if (c.value.isNull())
      bad.erase(vessa::Value(c.key));
    else
      bad.set(c.key, c.value);
    EXPECT_ANY_THROW(SharePkgData::fromMap(bad)) << c.key;
    // The bad map is properly encoded first, so the null result comes from its content and not
    // from unreadable bytes.
    EXPECT_EQ(SharePkgData::fromBytes(EncDecJson::toJsonBytes(bad)), nullptr) << c.key;
  }
  EXPECT_EQ(SharePkgData::fromBytes(vessa::Bytes{'n', 'o', 't'}), nullptr);
  EXPECT_EQ(SharePkgData::fromBytes(vessa::Bytes{'[', ']'}), nullptr);
  bool failureLogged = false;
  for (const auto& line : log.lines())
    failureLogged |=
        line.find("SharePkgData.fromBytes() failed to decrypt/parse: ") != std::string::npos;
  EXPECT_TRUE(failureLogged);
}

TEST(SharePkgDataTest, CopyWithAndTextForm) {
  auto pkg = samplePackage();
  auto copy = pkg->copyWith();
  // The copy points to the same pool and relay objects, so a change made inside one of them shows
  // in both packages.
  EXPECT_EQ(copy->relayPool, pkg->relayPool);
  EXPECT_EQ(copy->relays[0], pkg->relays[0]);
  copy->channels.clear();
  EXPECT_EQ(pkg->channels.size(), 1u) << "the lists are the copy's own";

  auto pool = std::make_shared<RelayPoolData>(RelayPoolData::blank("other"));
  // An empty list given explicitly replaces the relays, whereas the channels, left out here, are
  // carried over.
  auto replaced = pkg->copyWith({.relayPool = pool, .relays = SharePkgData::Relays{}});
  EXPECT_EQ(replaced->relayPool, pool);
  EXPECT_TRUE(replaced->relays.empty());
  EXPECT_EQ(replaced->channels.size(), 1u);
  EXPECT_EQ(replaced->toString(), "SharePkgData{relayPool: " + pool->toString() +
                                      ", relays: 0, channels: 1, orchestrators: 1}");
}
