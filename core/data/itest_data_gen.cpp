/*
 * Assembles chat-space packages for integration tests: relays, a pool prepared from them, and one
 * channel on the not yet numbered pool (-1). The single-relay builder takes its values as
 * arguments, while the multi-relay builder reads them from maps and fills the gaps with the
 * defaults of the class. Both go through the same two makers, so their relays and channels differ
 * only in the values passed in.
 */
#include "core/data/itest_data_gen.h"

#include <stdexcept>

#include "core/data/records/record_map.h"

#ifndef VORNEL_ITEST_TOKEN
#error "The seed setting VORNEL_ITEST_TOKEN comes from the build (cmake/VornelCore.cmake)."
#endif

namespace {

std::shared_ptr<RelayData> itestRelay(const std::string& authToken, const std::string& host,
                                      const std::string& name, int64_t port) {
  return std::make_shared<RelayData>(RelayData::blank(authToken, host, name,
                                                      /*notifyEnabled=*/false,
                                                      /*notifySupported=*/false, port));
}

// No tags are named, so that field keeps the default of its declaration. The alias is the
// channel's own name.
std::shared_ptr<ChannelData> itestChannel(const std::string& name, const std::string& uuid) {
  return ChannelData::blank({.isAdmin = true,
                             .name = name,
                             .notifyEnable = false,
                             .notifyEnabledUser = false,
                             .relayPoolDbid = -1,
                             .shareEnabled = false,
                             .notifyAlias = name,
                             .uuid = uuid});
}

}  // namespace

const char* ItestDataGen::defaultAuthToken() { return VORNEL_ITEST_TOKEN; }

std::shared_ptr<SharePkgData> ItestDataGen::buildSeedPkg(const std::string& authToken,
                                                         const std::string& channelName,
                                                         const std::string& channelUuid,
                                                         const std::string& host, int64_t port) {
  auto pkg = std::make_shared<SharePkgData>();
  // The relay name is fixed here; only the token, host and port come from the caller.
  pkg->relays = {itestRelay(authToken, host, kDefaultRelayName, port)};
  pkg->relayPool =
      std::make_shared<RelayPoolData>(RelayPoolData::blank("itest pool", RelayMode::single));
  pkg->relayPool->initRelayMode(pkg->relays);
  pkg->channels = {itestChannel(channelName, channelUuid)};
  return pkg;
}

std::shared_ptr<SharePkgData> ItestDataGen::buildMultiRelaySeedPkg(
    const std::string& channelName, const std::string& channelUuid,
    const std::vector<vessa::Map>& relays) {
  // Checked before anything is built, so a pool without relays is never made.
  if (relays.empty()) throw std::invalid_argument("relays must not be empty");
  auto pkg = std::make_shared<SharePkgData>();
  for (const auto& map : relays) {
    RecordMap m(map, "itest relay");
    // Each missing entry falls back separately. An empty map and one with only port 19801 give two
    // relays on the default host, at 19800 and 19801, both named "itest relay"; maps meant as
    // distinct relays must therefore differ at least in host or port.
    pkg->relays.push_back(itestRelay(m.valueOr<std::string>("authToken", defaultAuthToken()),
                                     m.valueOr<std::string>("host", kDefaultHost),
                                     m.valueOr<std::string>("name", kDefaultRelayName),
                                     m.valueOr<int64_t>("port", kDefaultPort)));
  }
  pkg->relayPool =
      std::make_shared<RelayPoolData>(RelayPoolData::blank("itest multi pool", RelayMode::multi));
  pkg->relayPool->initRelayMode(pkg->relays);
  pkg->channels = {itestChannel(channelName, channelUuid)};
  return pkg;
}
