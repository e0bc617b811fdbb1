// Checks of share packages against this device, and the relay copies a package may carry.
//
// De-duplication decides what an incoming package means here (a channel we already have, a
// pool that already runs, relays we already know) on copies: neither the package nor any live
// or stored record changes until the user accepts the package, so a declined or bad package
// leaves everything as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/data/records/channel_data.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/share_pkg_data.h"

// A relay that cannot go into a share package; the text names the relay.
class ShareRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DedupResult {
  // A local relay that stands for a package relay, and the priority id it takes on accept.
  struct PriorityChange {
    std::shared_ptr<RelayData> localRelay;
    std::optional<int64_t> priorityId;
  };

  bool sameChannelUuid = false;
  std::shared_ptr<SharePkgData> pkgData;  // absent when sameChannelUuid
  std::vector<PriorityChange> priorityChanges;
};

class SharePkgTools {
 public:
  using LocalChannels = std::vector<std::shared_ptr<ChannelData>>;
  using LocalPools = std::vector<std::shared_ptr<RelayPoolStateAbstract>>;
  using LocalRelays = std::vector<std::shared_ptr<RelayStateAbstract>>;

  // A package channel whose uuid is here already refuses the package; a pool whose uuid runs
  // here is reused as it is; otherwise each package relay that matches a local one (by relay
  // id when both have one, else by host and port) is replaced by the local relay. Changes
  // nothing: the result holds a new package and the changes `accept` makes.
  static DedupResult dedupSharePkgData(const LocalChannels& localChannels, const SharePkgData& pkg,
                                       const LocalPools& localPools,
                                       const LocalRelays& localRelays);

  // The user accepted: writes the priority ids into the matched live relays and hands out the
  // package to import. None for a refused package.
  static std::shared_ptr<SharePkgData> accept(const DedupResult& result);

  // `RelayData.sanitize`, refused with a text naming the relay when the relay has an admin
  // identity but no client certificate and key of its own: invitees get no admin rights, and
  // without a client identity they could not connect.
  static RelayData sanitizeRelayForShare(const RelayData& relay);

  SharePkgTools() = delete;
};
