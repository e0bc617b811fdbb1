// The seed packages: the first-run package that a new store imports so that a fresh
// installation has a relay pool with two relays and the three support channels to start from,
// and the developer package of three test channels on a pool of three relays.
//
// The relays' hosts, ports and access tokens and the channels' uuids are settings of the build
// (VORNEL_SEED_* in cmake/VornelCore.cmake); every host defaults to the loopback address, and
// each developer relay has a port of its own so that the three stay distinct endpoints there.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/data/records/share_pkg_data.h"

class Beta1DataGen {
 public:
  static constexpr int64_t kRelay1Port = 19760;
  static constexpr int64_t kRelay2Port = 19761;
  static constexpr const char* kChannelTags = "Vornel Beta Support";
  static constexpr const char* kTestChannelTags = "Beta Test";

  // A new package on every call: pool "beta1 pool" in multi mode with its priority list
  // prepared, relays "beta1 relay1" and "beta1 relay2" (each with a fresh user id), channels
  // "lobby", "bug reports" and "feedback and support" bound to the unnumbered pool (-1); no
  // orchestrators and no live states. Never fails.
  static std::shared_ptr<SharePkgData> getSeedDB();
  // A new package on every call: pool "test1 pool" in multi mode, relays "dovrik", "chunky"
  // and "M3 local" in that order (priority order the reverse), channels "beta test 1" to
  // "beta test 3" administered by this user with notifications on. Never fails.
  static std::shared_ptr<SharePkgData> getSeedDBTest();

  // The port of the seed's relay `name` ("relay1", "relay2", "share", as seed_relays.txt names
  // them): `builtIn`, except in a build with the app tour's control (VORNEL_TOUR_CONTROL) started
  // with VORNEL_TOUR_SEED_PORTS ("relay1=P relay2=P share=P"), so that the tour's relays take
  // free ports and leave the seed's ports to whatever else runs on the machine.
  static int64_t seedPort(std::string_view name, int64_t builtIn);

  Beta1DataGen() = delete;
};
