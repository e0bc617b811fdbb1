// What the request table's methods give back where a reply is more than one value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/share/share_pkg_result.h"
#include "vessa/value.h"

class ChannelData;

// A chat space as the UI shows it, rebuilt from a reply's channel map.
using ProcChannelSnapshot = std::shared_ptr<const ChannelData>;
// A relay pool as the UI shows it: the pool map the worker returned.
using ProcRelayPoolSnapshot = vessa::Map;

// (success or ok, error text): sharing, orchestrator probes, attachment retries and deletes.
struct ProcOkError {
  bool ok = false;
  std::optional<std::string> error;
};

struct ProcSharedChannel {
  SharePkgResult result = SharePkgResult::error;
  ProcChannelSnapshot channel;  // none when the package carried no chat space
};

struct ProcSendAttachments {
  bool success = false;
  std::optional<int64_t> attachmentKey;
  std::optional<std::string> error;
  // The person cancelled the transfer: no failure to report.
  bool cancelled = false;
};

struct ProcPreparedAttachments {
  bool success = false;
  std::string package;
  std::vector<vessa::Map> items;
  std::optional<std::string> error;
};

struct ProcProvisionedRelay {
  int64_t relayDbid = -1;
  std::optional<vessa::Map> relay;
  std::optional<std::string> error;  // why no relay came, when the worker knows
};
