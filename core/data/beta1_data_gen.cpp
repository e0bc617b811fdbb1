/*
 * Builds the two seed packages in memory from the build's VORNEL_SEED_* settings. Both builders
 * work in the same order: the relays first, then a pool whose priority list is prepared from those
 * same relay objects, then the channels, which name their pool as -1 because it has no number yet.
 * The small makers at the top fix the fields that relays or channels of one kind share. Nothing is
 * stored here and no state is kept; the caller imports the package.
 */
#include "core/data/beta1_data_gen.h"

#if !defined(VORNEL_SEED_RELAY_HOST) || !defined(VORNEL_SEED_RELAY1_TOKEN) ||               \
    !defined(VORNEL_SEED_RELAY2_TOKEN) || !defined(VORNEL_SEED_CHANNEL1_UUID) ||            \
    !defined(VORNEL_SEED_CHANNEL2_UUID) || !defined(VORNEL_SEED_CHANNEL3_UUID) ||           \
    !defined(VORNEL_SEED_TEST_TOKEN) || !defined(VORNEL_SEED_TEST_DOVRIK_PORT) ||           \
    !defined(VORNEL_SEED_TEST_CHUNKY_HOST) || !defined(VORNEL_SEED_TEST_CHUNKY_PORT) ||     \
    !defined(VORNEL_SEED_TEST_M3_HOST) || !defined(VORNEL_SEED_TEST_M3_PORT) ||             \
    !defined(VORNEL_SEED_TEST_CHANNEL1_UUID) || !defined(VORNEL_SEED_TEST_CHANNEL2_UUID) || \
    !defined(VORNEL_SEED_TEST_CHANNEL3_UUID)
#error "The seed settings VORNEL_SEED_* come from the build (cmake/VornelCore.cmake)."
#endif

#ifdef VORNEL_TOUR_CONTROL
#include <QtCore/QByteArray>
#include <cstdlib>
#endif

namespace {

// Token, name and host are all plain C strings here, so a swapped pair would still compile. The
// order also differs from RelayData::blank(), which takes the host before the name.
std::shared_ptr<RelayData> seedRelay(const char* token, const char* name, int64_t port,
                                     const char* host = VORNEL_SEED_RELAY_HOST) {
  return std::make_shared<RelayData>(RelayData::blank(token, host, name,
                                                      /*notifyEnabled=*/true,
                                                      /*notifySupported=*/true, port));
}

std::shared_ptr<ChannelData> seedChannel(const char* name, const char* uuid) {
  return ChannelData::blank({.isAdmin = false,
                             .name = name,
                             .notifyEnable = true,
                             .notifyEnabledUser = false,
                             .relayPoolDbid = -1,
                             .shareEnabled = true,
                             .notifyAlias = name,
                             .tags = Beta1DataGen::kChannelTags,
                             .uuid = uuid});
}

// Differs from seedChannel() in three fields: this user is admin, notifyEnabledUser is on, and the
// tags are the test ones.
std::shared_ptr<ChannelData> testChannel(const char* name, const char* uuid) {
  return ChannelData::blank({.isAdmin = true,
                             .name = name,
                             .notifyEnable = true,
                             .notifyEnabledUser = true,
                             .relayPoolDbid = -1,
                             .shareEnabled = true,
                             .notifyAlias = name,
                             .tags = Beta1DataGen::kTestChannelTags,
                             .uuid = uuid});
}

}  // namespace

int64_t Beta1DataGen::seedPort(std::string_view name, int64_t builtIn) {
#ifdef VORNEL_TOUR_CONTROL
  const char* given = std::getenv("VORNEL_TOUR_SEED_PORTS");
  if (!given) return builtIn;
  // The '=' is part of what is matched, so "relay1" does not pick up an entry for "relay10". With
  // "relay1=20001 relay2=20002", asking for "relay2" skips the first pair and reads 20002.
  const QByteArray wanted = QByteArray(name.data(), qsizetype(name.size())) + '=';
  // simplified() turns runs of white space into single spaces and trims the ends, so extra blanks
  // in the variable do no harm.
  for (const QByteArray& pair : QByteArray(given).simplified().split(' ')) {
    if (!pair.startsWith(wanted)) continue;
    bool ok = false;
    const int port = pair.mid(wanted.size()).toInt(&ok);
    // A value that is not wholly a number, or lies outside 1 to 65535, is passed over and the
    // search goes on. When no pair fits, the built-in port stands.
    if (ok && port > 0 && port < 65536) return port;
  }
#else
  (void)name;
#endif
  return builtIn;
}

std::shared_ptr<SharePkgData> Beta1DataGen::getSeedDB() {
  auto pkg = std::make_shared<SharePkgData>();
  // The list order is the pool's priority order.
  pkg->relays = {
      seedRelay(VORNEL_SEED_RELAY1_TOKEN, "beta1 relay1", seedPort("relay1", kRelay1Port)),
      seedRelay(VORNEL_SEED_RELAY2_TOKEN, "beta1 relay2", seedPort("relay2", kRelay2Port))};
  pkg->relayPool =
      std::make_shared<RelayPoolData>(RelayPoolData::blank("beta1 pool", RelayMode::multi));
  // Needs the relay list to be filled already, since the pool takes its order from it.
  pkg->relayPool->initRelayMode(pkg->relays);
  pkg->channels = {seedChannel("lobby", VORNEL_SEED_CHANNEL1_UUID),
                   seedChannel("bug reports", VORNEL_SEED_CHANNEL2_UUID),
                   seedChannel("feedback and support", VORNEL_SEED_CHANNEL3_UUID)};
  return pkg;
}

std::shared_ptr<SharePkgData> Beta1DataGen::getSeedDBTest() {
  auto pkg = std::make_shared<SharePkgData>();
  // Without a host argument this relay gets the default relay host; the other two bring their own.
  auto dovrik = seedRelay(VORNEL_SEED_TEST_TOKEN, "dovrik", VORNEL_SEED_TEST_DOVRIK_PORT);
  auto chunky = seedRelay(VORNEL_SEED_TEST_TOKEN, "chunky", VORNEL_SEED_TEST_CHUNKY_PORT,
                          VORNEL_SEED_TEST_CHUNKY_HOST);
  auto m3 = seedRelay(VORNEL_SEED_TEST_TOKEN, "M3 local", VORNEL_SEED_TEST_M3_PORT,
                      VORNEL_SEED_TEST_M3_HOST);
  pkg->relays = {dovrik, chunky, m3};
  pkg->relayPool =
      std::make_shared<RelayPoolData>(RelayPoolData::blank("test1 pool", RelayMode::multi));
  // The nearest machine first.
  pkg->relayPool->initRelayMode({m3, chunky, dovrik});
  pkg->channels = {
      testChannel("beta test 1", VORNEL_SEED_TEST_CHANNEL1_UUID),
      testChannel("beta test 2", VORNEL_SEED_TEST_CHANNEL2_UUID),
      testChannel("beta test 3 really long name to see how it looks, like really really long, "
                  "wow such a long name",
                  VORNEL_SEED_TEST_CHANNEL3_UUID)};
  return pkg;
}
