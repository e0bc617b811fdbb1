// A relay that ends a member's stream right after the headers that announce its retained
// messages, before the first of them: the member must not stay in that replay (its relay
// syncing, its channel's sends held back), and the next stream must bring every message, each
// stored once. Once for a member started again on its folder, once for a running member whose
// relay came back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/proc/engine/relay_pair_fixture.h"

namespace vornel_test {
namespace {

enum class Member { restarted, reconnected };

class RelayReplayEndTest : public RelayPairTest, public ::testing::WithParamInterface<Member> {
 public:
  // The reconnect loop's passes for `p` until it is online with its replay ended; the
  // engine's acknowledgement poll is let pass whenever no acknowledgement is on its way.
  bool reconnect(RelayPeer& p) {
    auto reconnecting = startTask(p.loop.reconnectQueued(*p.conn));
    if (!waitFor([&] { return reconnecting->ended(); })) return false;
    return waitFor([&] {
      if (!p.ready() && p.acksInFlight == 0 && p.engine->canAckPendingReplay())
        clock.advance(ProcBgMsg::kAckRetryPoll);
      return p.ready();
    });
  }
  int count(const std::vector<std::string>& texts, const std::string& text) {
    return int(std::count(texts.begin(), texts.end(), text));
  }
};

TEST_P(RelayReplayEndTest, AStreamEndedBetweenItsHeadersAndItsReplayReleasesAndTheNextDelivers) {
  startBoth(5);
  relay(a, b, "m0");
  auto& service = relays[0]->service();
  const int64_t kept = b.storedCount();

  if (GetParam() == Member::restarted) {
    b.down();
    b.closeStore();
  } else {
    // Every stream ends; a comes back, b waits for its reconnect loop.
    service.endStreams();
    ASSERT_TRUE(waitFor(
        [&] { return a.conn->onlineRelayDbids().empty() && b.conn->onlineRelayDbids().empty(); }));
    ASSERT_TRUE(reconnect(a));
  }
  const std::vector<std::string> texts = {"r1", "r2", "r3", "r4"};
  const int sentBefore = a.net.sent;
  for (const auto& text : texts) post(a, text);
  int quiet = 0;
  ASSERT_TRUE(waitFor([&] {
    quiet = a.net.sent >= sentBefore + int(texts.size()) && a.idle() ? quiet + 1 : 0;
    return quiet >= 5;
  }));
  // The texts and whatever key messages went with them.
  const uint32_t atRelay = *service.relayClientIdOf("user-b");
  const size_t announced = service.retainedFor(atRelay).size();
  ASSERT_GE(announced, texts.size());

  service.endNextStreamAfterHeaders();
  const int streamsBefore = service.callCount(RelayMethod::GetMessages);
  if (GetParam() == Member::restarted) {
    b.open(servers(), 5, RelayMode::single, 3);
    b.up();
  } else {
    auto reconnecting = startTask(b.loop.reconnectQueued(*b.conn));
    ASSERT_TRUE(waitFor([&] { return reconnecting->ended(); }));
  }
  const std::string ended = "headers=true replayed=0/" + std::to_string(announced);
  ASSERT_TRUE(waitFor([&] { return logged(ended); }))
      << "the relay did not end the stream after announcing " << announced;
  EXPECT_EQ(service.callCount(RelayMethod::GetMessages), streamsBefore + 1);
  // The ended stream took its replay with it: the relay is offline, nothing of it syncs.
  ASSERT_TRUE(waitFor([&] {
    return b.conn->onlineRelayDbids().empty() && b.engine->syncingRelays().empty();
  })) << runTask(b.engine->debugQueueSummary(b.channel));
  EXPECT_EQ(b.storedCount(), kept);
  EXPECT_EQ(b.loop.queued.size(), 1u) << "the relay was not handed to the reconnect loop";

  ASSERT_TRUE(reconnect(b)) << runTask(b.engine->debugQueueSummary(b.channel));
  ASSERT_TRUE(waitFor([&] { return b.storedCount() == kept + int64_t(texts.size()); }));
  settle();
  EXPECT_EQ(b.storedCount(), kept + int64_t(texts.size()));
  const auto stored = b.storedTexts();
  for (const auto& text : texts) EXPECT_EQ(count(stored, text), 1) << text;
  // What was stored is acknowledged: nothing stays kept for b.
  ASSERT_TRUE(waitFor([&] {
    if (b.acksInFlight == 0 && !service.retainedFor(atRelay).empty())
      clock.advance(ProcBgMsg::kAckRetryPoll);
    return service.retainedFor(atRelay).empty();
  }));
}

INSTANTIATE_TEST_SUITE_P(Members, RelayReplayEndTest,
                         ::testing::Values(Member::restarted, Member::reconnected),
                         [](const auto& info) {
                           return info.param == Member::restarted ? "Restarted" : "Reconnected";
                         });

}  // namespace
}  // namespace vornel_test
