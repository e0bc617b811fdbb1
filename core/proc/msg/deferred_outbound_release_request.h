// Leave to release the outbound messages that were held back while a relay synced.
#pragma once

#include <cstdint>

struct DeferredOutboundReleaseRequest {
  int64_t relayDbid = 0;
  // The relay and its unfinished replay items become ack-pending as the release stage starts.
  bool requiresAck = false;

  bool operator==(const DeferredOutboundReleaseRequest& other) const = default;
};
