// The first-run seed: the package that a new store imports so that a fresh installation has a
// relay pool with two relays and the three support channels to start from.
//
// The relays' host and access tokens and the channels' uuids are settings of the build
// (VORNEL_SEED_* in cmake/VornelCore.cmake); the host defaults to the loopback address.
#pragma once

#include <memory>

#include "core/data/records/share_pkg_data.h"

class Beta1DataGen {
 public:
  static constexpr int64_t kRelay1Port = 19760;
  static constexpr int64_t kRelay2Port = 19761;
  static constexpr const char* kChannelTags = "Vornel Beta Support";

  // A new package on every call: pool "beta1 pool" in multi mode with its priority list
  // prepared, relays "beta1 relay1" and "beta1 relay2" (each with a fresh user id), channels
  // "lobby", "bug reports" and "feedback and support" bound to the unnumbered pool (-1); no
  // orchestrators and no live states. Never fails.
  static std::shared_ptr<SharePkgData> getSeedDB();

  Beta1DataGen() = delete;
};
