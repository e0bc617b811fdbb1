// Outbound messages held while their relay replays, their release, and the relay sync
// callbacks that lead there.
#include <gtest/gtest.h>

#include "core/data/records/msg_data_out_cache.h"
#include "tests/core/proc/engine/engine_fixture.h"

namespace {

class DeferredTest : public EngineTest {
 protected:
  DeferredTest() {
    engine->preActivateSyncGuard(kRelay);
    engine->procMsgOutTotalCount(kRelay, 2);
  }
};

TEST_F(DeferredTest, HeldWhileReplayingThenSentAsEncryptedAtTheRelease) {
  const auto control = send(message(MsgType::alias_response, 1));
  EXPECT_TRUE(control.success);
  EXPECT_TRUE(control.queued);
  EXPECT_EQ(engine->draftCount(channel), 1u);

  const auto textResult = send(text(2));
  EXPECT_TRUE(textResult.success);
  EXPECT_TRUE(textResult.queued);
  ASSERT_EQ(mirrors(channel).size(), 1u);
  EXPECT_FALSE(mirrors(channel)[0]->storedLocally);
  EXPECT_EQ(localCopies(channel), 0);
  EXPECT_TRUE(net.sent.empty());
  EXPECT_TRUE(ui.sentStatuses.empty());  // told when the resend succeeds
  const size_t encryptions = crypto->contexts.size();
  EXPECT_EQ(encryptions, 2u);

  engine->procMsgOutTotalCount(kRelay, 0);  // the replay ended
  settle();
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(crypto->contexts.size(), encryptions);  // nothing encrypted twice
  EXPECT_EQ(counter(0), 2);  // the resend step runs first, then the draft with its own bytes
  EXPECT_EQ(counter(1), 1);
  EXPECT_EQ(engine->draftCount(channel), 0u);
  EXPECT_EQ(localCopies(channel), 1);
  EXPECT_TRUE(mirrors(channel).empty());
  ASSERT_EQ(ui.sentStatuses.size(), 2u);
  EXPECT_EQ(ui.sentStatuses[0].timestampMs, timestampOf(2));
  EXPECT_TRUE(ui.sentStatuses[0].localSerial.has_value());
  EXPECT_EQ(ui.sentStatuses[1].timestampMs, timestampOf(1));
  EXPECT_EQ(ui.syncEvents,
            (std::vector<std::string>{"start 7 2", "total 7 2", "total -1 0", "done 7"}));
}

// A reaction's sender was told it is queued: held during a replay, it waits where a worker
// that dies and starts again finds it, and goes out once at the release.
TEST_F(DeferredTest, AReactionHeldWhileReplayingOutlivesTheWorker) {
  const auto reaction = send(message(MsgType::reaction, 1));
  EXPECT_TRUE(reaction.success);
  EXPECT_TRUE(reaction.queued);
  EXPECT_EQ(engine->draftCount(channel), 0u);
  ASSERT_EQ(mirrors(channel).size(), 1u);

  engine.reset();
  stop();
  start();
  makeEngine();
  ASSERT_EQ(mirrors(channel).size(), 1u);
  engine->queueOutboundRetry(engine->drainRetryCacheForRelay(kRelay));
  settle();
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(localCopies(channel), 0);  // a reaction has no local copy of its own
  EXPECT_TRUE(mirrors(channel).empty());
}

TEST_F(DeferredTest, ReleaseDrainsOnlyChannelsOfThatRelay) {
  auto otherPool = store->addRelayPool(RelayPoolData::blank("other"));
  otherPool->relayDbIdList = {8};
  auto c = ChannelData::blank({.name = "o", .relayPoolDbid = otherPool->dbid});
  c->zaq = std::make_shared<ZAQData>(3, 1);
  const int64_t other = store->addChannel(*c)->dbid;
  net.routes[other] = {kRelay};  // routed through the syncing relay, pooled elsewhere

  send(message(MsgType::alias_response, 1));
  send(message(MsgType::alias_response, 2, other));
  EXPECT_TRUE(engine->hasDeferredOutboundForRelay(kRelay));
  EXPECT_TRUE(engine->hasDeferredOutboundForRelay(8));

  auto drained = engine->drainDraftQueue(kRelay);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0]->channelDbid, channel);
  EXPECT_EQ(engine->draftCount(other), 1u);
  EXPECT_TRUE(engine->drainDraftQueue(kRelay).empty());
}

TEST_F(DeferredTest, RetryDrainTakesMemoryOnlyAndABlockedResendGoesBack) {
  send(text(1));
  send(text(2));
  auto items = engine->drainRetryCacheForRelay(kRelay);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(mirrors(channel).empty());
  engine.reset();
  stop();
  start();
  EXPECT_EQ(mirrors(channel).size(), 2u);  // the box kept them
  makeEngine();
  engine->preActivateSyncGuard(kRelay);

  // Still blocked: back to the durable queue unchanged, nothing encrypted or sent.
  engine->queueOutboundRetry(engine->drainRetryCacheForRelay(kRelay));
  settle();
  EXPECT_EQ(mirrors(channel).size(), 2u);
  EXPECT_FALSE(mirrors(channel)[0]->storedLocally);
  EXPECT_TRUE(net.sent.empty());
  EXPECT_TRUE(
      logged("[PMSG] Retry deferred — relay syncing: channelDbid=" + std::to_string(channel)));
}

TEST_F(DeferredTest, DraftReleasedIntoABlockedRouteIsEncryptedAgain) {
  engine->preActivateSyncGuard(8);
  net.routes[channel] = {kRelay, 8};  // both relays replay
  send(message(MsgType::alias_response, 1));
  ASSERT_EQ(engine->draftCount(channel), 1u);

  engine->procMsgOutTotalCount(kRelay, 0);  // only relay 7 is released; 8 still blocks
  settle();
  EXPECT_TRUE(net.sent.empty());
  EXPECT_EQ(engine->draftCount(channel), 1u);
  EXPECT_EQ(crypto->contexts.size(), 2u);  // a new position; the old bytes never leave

  net.routes[channel] = {kRelay};
  engine->releaseInboundSeenThrough(kRelay, 2);
  settle();
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(counter(0), 2);
}

// The route clears while a released draft is encrypted again: the draft goes out with the next
// pass, and its relay's release stage still ends (it would hold every acknowledgement).
TEST_F(DeferredTest, ARouteThatClearsDuringTheReEncryptionStillEndsTheReleaseStage) {
  engine->preActivateSyncGuard(8);
  net.routes[channel] = {kRelay, 8};
  send(message(MsgType::alias_response, 1));
  ASSERT_EQ(engine->draftCount(channel), 1u);

  crypto->onEncrypt = [&] { net.routes[channel] = {kRelay}; };
  engine->procMsgOutTotalCount(kRelay, 0);  // relay 7 is released while 8 still blocks
  settle();
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(counter(0), 2);
  EXPECT_EQ(engine->draftCount(channel), 0u);
  EXPECT_EQ(engine->coordinator().activeOutboundReleaseRelayCount(), 0);
  EXPECT_TRUE(logged("result=DeferredOutboundReleaseResultSignal.queuedForRetry remaining=0 "
                     "(route cleared during re-encryption; re-queued)"));
}

TEST_F(DeferredTest, FailedRelayReleasesItsHeldMessages) {
  send(message(MsgType::alias_response, 1));
  engine->procRelaySyncFailed(kRelay);
  settle();
  EXPECT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(engine->draftCount(channel), 0u);
  EXPECT_TRUE(
      logged("[PMSG] Relay 7 sync failed — draining deferred outbound to avoid stuck "
             "drafts"));

  // A relay that was not syncing is only marked failed.
  ui.syncEvents.clear();
  engine->procRelaySyncFailed(9);
  EXPECT_EQ(ui.syncEvents, std::vector<std::string>{"total -1 0"});
}

TEST_F(EngineTest, SyncEndWithoutReplayOrHeldMessagesOnlyTellsTheUi) {
  engine->procMsgOutTotalCount(kRelay, 0);
  EXPECT_EQ(ui.syncEvents, (std::vector<std::string>{"total -1 0", "done 7"}));
  EXPECT_EQ(engine->coordinator().pendingOutboundReleaseRelayCount(), 0);
}

}  // namespace
