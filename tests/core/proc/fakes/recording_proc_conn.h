// A reconnect loop that records the relays handed to it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/proc/seams/proc_conn_abstract.h"
#include "core/relay/relay_state.h"

namespace vornel_test {

class RecordingProcConn : public ProcConnAbstract {
 public:
  void reConnect(RelayState& relay) override { reconnects.push_back(relay.dbid()); }

  std::vector<int64_t> reconnects;
};

}  // namespace vornel_test
