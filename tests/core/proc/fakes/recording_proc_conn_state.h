// A connection state that records the reports of relay states and the reconnect loop.
#pragma once

#include <cstdint>
#include <vector>

#include "core/proc/seams/proc_conn_state_abstract.h"
#include "core/relay/relay_state.h"

namespace vornel_test {

// Each report goes to the list of its own kind, so order is kept within a kind but not between,
// say, an online and an error report. The coroutines never suspend and store the dbid instead of
// the relay, so an entry stays readable after its relay is gone.
class RecordingProcConnState : public ProcConnStateAbstract {
 public:
  struct Offline {
    int64_t relayDbid;
    bool reconnect;
  };

  QCoro::Task<void> procRelayOnline(RelayState& relay) override {
    online.push_back(relay.dbid());
    co_return;
  }
  QCoro::Task<void> procRelayError(RelayState& relay) override {
    errors.push_back(relay.dbid());
    co_return;
  }
  QCoro::Task<void> procRelayOffline(RelayState& relay, bool reconnect) override {
    offline.push_back({relay.dbid(), reconnect});
    co_return;
  }
  void requestFcmTokenRefresh(int64_t relayDbid) override { fcmRefreshes.push_back(relayDbid); }

  std::vector<int64_t> online;
  std::vector<int64_t> errors;
  std::vector<Offline> offline;
  std::vector<int64_t> fcmRefreshes;
};

}  // namespace vornel_test
