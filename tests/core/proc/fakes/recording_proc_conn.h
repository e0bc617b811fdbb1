// A reconnect loop that records the relays handed to it and reconnects them only when the
// test says so (`reconnectQueued`), reporting each outcome as the real loop does.
#pragma once

#include <QCoro/QCoroTask>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/proc/seams/proc_conn_abstract.h"
#include "core/proc/seams/proc_conn_state_abstract.h"
#include "core/relay/relay_state.h"

namespace vornel_test {

class RecordingProcConn : public ProcConnAbstract {
 public:
  void reConnect(RelayState& relay) override {
    reconnects.push_back(relay.dbid());
    if (std::find(queued.begin(), queued.end(), &relay) == queued.end()) queued.push_back(&relay);
  }

  void cancelReConnect(RelayState& relay) override {
    cancels.push_back(relay.dbid());
    std::erase(queued, &relay);
  }

  // One attempt for every queued relay, in turn; the relays must still be alive.
  QCoro::Task<void> reconnectQueued(ProcConnStateAbstract& state) {
    for (RelayState* relay : std::exchange(queued, {})) {
      const RelayConnectResult result = co_await relay->reconnect();
      switch (result) {
        case RelayConnectResult::connected:
          co_await state.procRelayOnline(*relay);
          break;
        case RelayConnectResult::error:
          co_await state.procRelayError(*relay);
          break;
        case RelayConnectResult::disconnected:
          co_await state.procRelayOffline(*relay, true);
          break;
      }
    }
  }

  std::vector<int64_t> reconnects;
  std::vector<int64_t> cancels;
  std::vector<RelayState*> queued;
};

}  // namespace vornel_test
