// A message engine that records what the network side hands it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/proc/seams/proc_msg_abstract.h"

namespace vornel_test {

// Calls are only recorded and the queries answer only from the fields a test sets, so the two
// halves are not linked: `preActivateSyncGuard(3)` adds 3 to `preActivated` but leaves
// `syncingRelays()` unchanged.
class RecordingProcMsg : public ProcMsgAbstract {
 public:
  void procMsgIn(InMsgData msg) override { inbound.push_back(std::move(msg)); }
  void procMsgOutTotalCount(int64_t relayDbid, int64_t count) override {
    totalCounts.emplace_back(relayDbid, count);
  }
  void preActivateSyncGuard(int64_t relayDbid) override { preActivated.push_back(relayDbid); }
  void procRelaySyncFailed(int64_t relayDbid) override { syncFailed.push_back(relayDbid); }
  // Batches are flattened into one list, so the bounds between calls are lost. The entries share
  // ownership with the caller's pointers: a later change to such a message shows here too.
  void queueOutboundRetry(std::vector<std::shared_ptr<MsgDataOutCache>> messages) override {
    retried.insert(retried.end(), messages.begin(), messages.end());
  }
  void releaseInboundSeenThrough(int64_t relayDbid, int64_t relaySequence) override {
    released.emplace_back(relayDbid, relaySequence);
  }
  // Shares one list with the stream headers so that a test can check their order across both
  // calls: registering relay 3, then headers with total 5 and last sequence 9, gives "registered
  // 3", "headers 3 5 9".
  void noteRelayRegistered(int64_t relayDbid) override {
    streamNotes.push_back("registered " + std::to_string(relayDbid));
  }
  void noteRelayStreamHeaders(int64_t relayDbid, int64_t totalCount, int64_t lastSeq) override {
    streamNotes.push_back("headers " + std::to_string(relayDbid) + " " +
                          std::to_string(totalCount) + " " + std::to_string(lastSeq));
  }
  std::set<int64_t> syncingRelays() const override { return syncing; }
  std::map<int64_t, int64_t> ackPendingReplayBoundaries() const override { return boundaries; }
  bool canAckPendingReplay() const override { return canAck; }

  std::vector<InMsgData> inbound;
  std::vector<std::pair<int64_t, int64_t>> totalCounts;
  std::vector<int64_t> preActivated;
  std::vector<int64_t> syncFailed;
  std::vector<std::shared_ptr<MsgDataOutCache>> retried;
  std::vector<std::pair<int64_t, int64_t>> released;
  // "registered <relay>" and "headers <relay> <total> <last seq>", in order.
  std::vector<std::string> streamNotes;
  // Answers, set by the test.
  std::set<int64_t> syncing;
  std::map<int64_t, int64_t> boundaries;
  // A test that needs pending replays to be acknowledgeable must set this first.
  bool canAck = false;
};

}  // namespace vornel_test
