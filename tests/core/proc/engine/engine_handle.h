// Hands the relays' reports to an engine while there is one: a test can kill the engine (a
// crash) or restart it while the connection state and its relays still run. A test can also
// lose inbound messages on the way (`lose`), as a relay that never delivered them would.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/data/records/msg_data_out_cache.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/seams/proc_msg_abstract.h"

namespace vornel_test {

class EngineHandle : public ProcMsgAbstract {
 public:
  void procMsgIn(InMsgData msg) override {
    ++reached[msg.relayDbid];
    if (lose && lose(msg)) {
      lost.push_back(msg);
      return;
    }
    if (engine) engine->procMsgIn(std::move(msg));
  }
  void procMsgOutTotalCount(int64_t relay, int64_t count) override {
    if (engine) engine->procMsgOutTotalCount(relay, count);
  }
  void preActivateSyncGuard(int64_t relay) override {
    if (engine) engine->preActivateSyncGuard(relay);
  }
  void procRelaySyncFailed(int64_t relay) override {
    if (engine) engine->procRelaySyncFailed(relay);
  }
  void queueOutboundRetry(std::vector<std::shared_ptr<MsgDataOutCache>> messages) override {
    if (engine) engine->queueOutboundRetry(std::move(messages));
  }
  void releaseInboundSeenThrough(int64_t relay, int64_t sequence) override {
    if (engine) engine->releaseInboundSeenThrough(relay, sequence);
  }
  std::set<int64_t> syncingRelays() const override {
    return engine ? engine->syncingRelays() : std::set<int64_t>{};
  }
  std::map<int64_t, int64_t> ackPendingReplayBoundaries() const override {
    return engine ? engine->ackPendingReplayBoundaries() : std::map<int64_t, int64_t>{};
  }
  bool canAckPendingReplay() const override { return engine && engine->canAckPendingReplay(); }

  ProcBgMsg* engine = nullptr;
  // Inbound messages that reached the handle, per relay (lost ones included).
  std::map<int64_t, int> reached;
  std::function<bool(const InMsgData&)> lose;
  std::vector<InMsgData> lost;
};

}  // namespace vornel_test
