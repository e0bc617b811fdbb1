// The integration-test seed packages: a chat space on one relay, or on a pool of several, that
// tests and the developer commands import like a shared chat space to reach test relays.
//
// The default access token is a setting of the build (VORNEL_ITEST_TOKEN in
// cmake/VornelCore.cmake); relays default to the loopback address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/records/share_pkg_data.h"
#include "vessa/value.h"

class ItestDataGen {
 public:
  static constexpr const char* kDefaultHost = "127.0.0.1";
  static constexpr int64_t kDefaultPort = 19800;
  static constexpr const char* kDefaultRelayName = "itest relay";
  // The build's default access token of the test relays.
  static const char* defaultAuthToken();

  // Pool "itest pool" in single mode with one relay "itest relay" (notifications off) and one
  // channel administered by this user, notifications off, not shareable, no tags.
  static std::shared_ptr<SharePkgData> buildSeedPkg(const std::string& authToken,
                                                    const std::string& channelName,
                                                    const std::string& channelUuid,
                                                    const std::string& host, int64_t port);
  // Pool "itest multi pool" in multi mode, one relay per map ("name", "host", "port",
  // "authToken", each with its default), priority in list order, one channel as above.
  // std::invalid_argument "relays must not be empty" for an empty list; a value of the wrong
  // kind throws the record reader's type error.
  static std::shared_ptr<SharePkgData> buildMultiRelaySeedPkg(
      const std::string& channelName, const std::string& channelUuid,
      const std::vector<vessa::Map>& relays);

  ItestDataGen() = delete;
};
