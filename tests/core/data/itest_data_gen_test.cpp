/*
 * Checks the packages ItestDataGen builds from plain arguments for one relay and from a list of
 * maps for several. Both tests pass their package to expectItestChannel, since the single channel
 * must look the same either way.
 */
#include "core/data/itest_data_gen.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/data/records/record_errors.h"
#include "core/qlog_capture.h"

namespace {

// Wraps each key as a vessa::Value; an empty list gives an empty map, which stands for a relay
// with no settings of its own.
vessa::Map relayMap(std::initializer_list<std::pair<const char*, vessa::Value>> entries) {
  vessa::Map m;
  for (const auto& [key, value] : entries) m.set(vessa::Value(key), value);
  return m;
}

// A failed ASSERT here returns from this helper only, and the calling test carries on after it.
void expectItestChannel(const SharePkgData& pkg, const std::string& name, const std::string& uuid) {
  ASSERT_EQ(pkg.channels.size(), 1u);
  const ChannelData& c = *pkg.channels[0];
  EXPECT_EQ(c.name, name);
  EXPECT_EQ(c.uuid, uuid);
  EXPECT_EQ(c.notifyAlias, name);
  EXPECT_TRUE(c.isAdmin);
  EXPECT_FALSE(c.notifyEnable || c.notifyEnabledUser || c.shareEnabled);
  // The tags must be absent; an empty string would fail.
  EXPECT_FALSE(c.tags.has_value());
  EXPECT_EQ(c.relayPoolDbid, -1);
}

TEST(ItestDataGenTest, SingleRelayPackage) {
  vornel_test::QlogCapture log;
  auto pkg = ItestDataGen::buildSeedPkg("tok", "chan", "chan-uuid", "127.0.0.1", 19999);
  ASSERT_TRUE(pkg->relayPool);
  EXPECT_EQ(pkg->relayPool->name, "itest pool");
  EXPECT_EQ(pkg->relayPool->relayMode, RelayMode::single);
  ASSERT_EQ(pkg->relays.size(), 1u);
  const RelayData& r = *pkg->relays[0];
  EXPECT_EQ(r.name, "itest relay");
  EXPECT_EQ(r.authToken, "tok");
  EXPECT_EQ(r.host, "127.0.0.1");
  EXPECT_EQ(r.port, 19999);
  EXPECT_FALSE(r.notifyEnabled || r.notifySupported);
  expectItestChannel(*pkg, "chan", "chan-uuid");
}

TEST(ItestDataGenTest, MultiRelayPackageFillsDefaultsAndRefusesBadLists) {
  vornel_test::QlogCapture log;
  // The first map is empty and so must come back with every default, while the second sets all
  // four keys and must keep its own values, such as port 20001 in place of 19800.
  auto pkg = ItestDataGen::buildMultiRelaySeedPkg(
      "multi", "multi-uuid",
      {relayMap({}), relayMap({{"name", vessa::Value("b")},
                               {"host", vessa::Value("127.0.0.2")},
                               {"port", vessa::Value(int64_t{20001})},
                               {"authToken", vessa::Value("t2")}})});
  EXPECT_EQ(pkg->relayPool->name, "itest multi pool");
  EXPECT_EQ(pkg->relayPool->relayMode, RelayMode::multi);
  ASSERT_EQ(pkg->relays.size(), 2u);
  const RelayData& a = *pkg->relays[0];
  EXPECT_EQ(a.name, "itest relay");
  EXPECT_EQ(a.host, "127.0.0.1");
  EXPECT_EQ(a.port, 19800);
  EXPECT_EQ(a.authToken, ItestDataGen::defaultAuthToken());
  EXPECT_STREQ(ItestDataGen::defaultAuthToken(), "field-proxy-codex");
  EXPECT_EQ(pkg->relays[1]->name, "b");
  EXPECT_EQ(pkg->relays[1]->port, 20001);
  EXPECT_EQ(*pkg->relayPool->relayModeData->relayPriorityIdList, (std::vector<int64_t>{0, 1}));
  expectItestChannel(*pkg, "multi", "multi-uuid");

  // Caught by hand so that the message can be compared too; FAIL covers the case where nothing is
  // thrown.
  try {
    ItestDataGen::buildMultiRelaySeedPkg("m", "u", {});
    FAIL() << "an empty list";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "relays must not be empty");
  }
  // The text "19800" has the digits of the default port but the wrong type, and must be refused,
  // neither converted nor replaced by the default.
  EXPECT_THROW(
      ItestDataGen::buildMultiRelaySeedPkg("m", "u", {relayMap({{"port", vessa::Value("19800")}})}),
      RecordTypeError);
}

}  // namespace
