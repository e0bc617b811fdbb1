// The outbound path of the message engine: clock and ratchet stamps, the durable mirror
// around the send, the local copy flushed at the end of the pass, failures, rollback, and
// the one-shot encryption for attachments interleaved with the loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/data/records/msg_data_out_cache.h"
#include "tests/core/proc/engine/engine_fixture.h"

namespace {

TEST_F(EngineTest, SentTextIsMirroredBeforeTheSendAndStoredLocallyAfterIt) {
  size_t mirrorsAtSend = 0;
  net.onSend = [&](const RelayMsgData&) { mirrorsAtSend = mirrors(channel).size(); };
  const auto result = send(text(1));

  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.queued);
  EXPECT_EQ(result.releaseSignal, DeferredOutboundReleaseResultSignal::sent);
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(mirrorsAtSend, 1u);           // durable before anything left
  EXPECT_TRUE(mirrors(channel).empty());  // and gone once stored locally
  EXPECT_EQ(localCopies(channel), 1);
  ASSERT_EQ(ui.sentStatuses.size(), 1u);
  EXPECT_TRUE(ui.sentStatuses[0].success);
  EXPECT_EQ(ui.sentStatuses[0].timestampMs, timestampOf(1));
  EXPECT_TRUE(ui.sentStatuses[0].localSerial.has_value());
  EXPECT_EQ(counter(0), 1);
  EXPECT_EQ(net.sent[0].senderCounter, 1);
  EXPECT_EQ(net.sent[0].senderUuid, engine->myIdentifier());
  EXPECT_EQ(payload(0).find("lc")->asInt(), 1);
}

TEST_F(EngineTest, LogicalClockRisesPerMessageAndSaturates) {
  send(text(1));
  send(text(2));
  EXPECT_EQ(payload(0).find("lc")->asInt(), 1);
  EXPECT_EQ(payload(1).find("lc")->asInt(), 2);
  EXPECT_EQ(store->channelDataMap().at(channel)->maxSeenClock, 2);

  store->channelDataMap().at(channel)->maxSeenClock = ProcBgMsg::kMaxLogicalClock;
  send(text(3));
  EXPECT_EQ(payload(2).find("lc")->asInt(), ProcBgMsg::kMaxLogicalClock);
  store->channelDataMap().at(channel)->maxSeenClock = INT64_MAX;  // a stored value beyond range
  send(text(4));
  EXPECT_EQ(payload(3).find("lc")->asInt(), ProcBgMsg::kMaxLogicalClock);
}

TEST_F(EngineTest, AsymmetricStepPublishesTheKeyAndAsksForARatchetSync) {
  std::vector<int64_t> syncs;
  engine->setRatchetSyncSender([&](int64_t c) -> QCoro::Task<void> {
    syncs.push_back(c);
    co_return;
  });
  for (int i = 1; i <= 3; ++i) send(text(i));
  EXPECT_FALSE(payload(1).contains("rk"));
  ASSERT_TRUE(payload(2).contains("rk"));  // ratchetFrequency 3
  EXPECT_EQ(payload(2).find("rkc")->asInt(), 3);
  EXPECT_EQ(payload(2).find("rk")->asText().size(), 43u);
  EXPECT_EQ(syncs, std::vector<int64_t>{channel});

  // A failed send of a step that publishes a key asks for no sync.
  for (int i = 4; i <= 5; ++i) send(text(i));
  net.results.push_back({SendOutDisposition::failed, {kRelay}, kRelay, "down"});
  send(text(6));
  EXPECT_TRUE(payload(5).contains("rk"));
  EXPECT_EQ(syncs.size(), 1u);
}

// A reaction's sender is told it was queued: like a persistent message it waits in the
// durable queue, but never gets a local copy; other control messages fail for good.
TEST_F(EngineTest, NoRouteQueuesPersistentMessagesAndReactionsAndFailsOtherControlMessages) {
  net.routes.erase(channel);
  const auto textResult = send(text(1));
  EXPECT_TRUE(textResult.success);
  EXPECT_TRUE(textResult.queued);
  EXPECT_EQ(textResult.releaseSignal, DeferredOutboundReleaseResultSignal::queuedForRetry);
  ASSERT_EQ(mirrors(channel).size(), 1u);
  EXPECT_FALSE(mirrors(channel)[0]->storedLocally);
  EXPECT_EQ(localCopies(channel), 0);
  EXPECT_TRUE(net.sent.empty());
  ASSERT_EQ(ui.sentStatuses.size(), 1u);
  EXPECT_FALSE(ui.sentStatuses[0].success);

  const auto reaction = send(message(MsgType::reaction, 2));
  EXPECT_TRUE(reaction.success);
  EXPECT_TRUE(reaction.queued);
  EXPECT_EQ(reaction.releaseSignal, DeferredOutboundReleaseResultSignal::queuedForRetry);
  ASSERT_EQ(mirrors(channel).size(), 2u);
  EXPECT_TRUE(mirrors(channel)[1]->isControl());

  const auto answer = send(message(MsgType::alias_response, 3));
  EXPECT_FALSE(answer.success);
  EXPECT_FALSE(answer.queued);
  EXPECT_EQ(answer.releaseSignal, DeferredOutboundReleaseResultSignal::failed);
  EXPECT_EQ(mirrors(channel).size(), 2u);

  // The route returns: the relay's resend stores the text's local copy first, then sends; the
  // reaction goes out as it was encrypted, with no local copy.
  net.routes[channel] = {kRelay};
  engine->queueOutboundRetry(mirrors(channel));
  settle();
  ASSERT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(net.sent[1].msgOptions, 1);
  EXPECT_EQ(localCopies(channel), 1);
  EXPECT_TRUE(store->msgDataOutMap().at(channel).empty());
  std::map<int64_t, vornel_test::RecordingUISend::SentStatus> last;
  for (const auto& status : ui.sentStatuses) last[status.timestampMs] = status;
  EXPECT_TRUE(last.at(timestampOf(1)).success);
  EXPECT_TRUE(last.at(timestampOf(1)).localSerial.has_value());
  EXPECT_TRUE(last.at(timestampOf(2)).success);
  EXPECT_FALSE(last.at(timestampOf(2)).localSerial.has_value());
}

// With no relay up, the durable mirror is a waiting message's one copy: when the store refuses
// it (closed by a sleep that began while the pass ran), the sender hears the message was not
// queued, with or without a route.
TEST_F(EngineTest, AMessageWhoseMirrorTheStoreRefusesIsNotQueued) {
  struct Row {
    const char* name;
    bool route;
    MsgType type;
  };
  const Row rows[] = {{"text, no route", false, MsgType::text},
                      {"reaction, no route", false, MsgType::reaction},
                      {"text, with a route", true, MsgType::text}};
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.route) {
      net.routes[channel] = {kRelay};
    } else {
      net.routes.erase(channel);
    }
    store->closeAllBoxes();
    ui.sentStatuses.clear();
    const auto result = send(message(row.type, ++i));
    store->resume();
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.queued);
    EXPECT_EQ(result.reason,
              std::optional<std::string>("failed to create durable outbound mirror"));
    EXPECT_EQ(result.releaseSignal, DeferredOutboundReleaseResultSignal::failed);
    ASSERT_EQ(ui.sentStatuses.size(), 1u);
    EXPECT_FALSE(ui.sentStatuses[0].success);
    EXPECT_TRUE(net.sent.empty());
  }
}

TEST_F(EngineTest, FailedSendKeepsOneMirrorAndNoLocalCopy) {
  net.results.push_back({SendOutDisposition::failed, {kRelay}, kRelay, " relay refused "});
  const auto result = send(text(1));
  EXPECT_TRUE(result.success);
  EXPECT_TRUE(result.queued);
  EXPECT_EQ(result.reason,
            std::optional<std::string>(
                "relay send failed; queued for retry: SendOutDisposition.failed  relay refused"));
  EXPECT_EQ(mirrors(channel).size(), 1u);
  EXPECT_EQ(localCopies(channel), 0);
  EXPECT_EQ(engine->pendingStoreCount(), 0u);

  net.results.push_back({SendOutDisposition::noRoute, {}, std::nullopt, std::nullopt});
  const auto control = send(message(MsgType::alias_response, 2));
  EXPECT_FALSE(control.success);
  EXPECT_EQ(control.reason,
            std::optional<std::string>("relay send failed: SendOutDisposition.noRoute"));
}

TEST_F(EngineTest, EncryptFailureRollsTheChainBackAndTellsTheSender) {
  crypto->failNext = 1;
  const auto failed = send(text(1));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.releaseSignal, DeferredOutboundReleaseResultSignal::failed);
  EXPECT_EQ(failed.reason, std::optional<std::string>(
                               "exception not queued: CryptoZaq encrypt failed: test failure"));
  EXPECT_TRUE(net.sent.empty());
  EXPECT_TRUE(mirrors(channel).empty());
  EXPECT_TRUE(logged("[PMSG] _procMsgOut: ratchet rolled back after encrypt failure"));
  // The next message takes the counter the failed one never used.
  send(text(2));
  EXPECT_EQ(counter(0), 1);
}

TEST_F(EngineTest, ChannelWithoutCipherSettingsSendsNothing) {
  store->channelDataMap().at(channel)->zaq = nullptr;
  const auto result = send(text(1));
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.reason);
  EXPECT_NE(result.reason->find("exception not queued: "), std::string::npos);
  EXPECT_TRUE(crypto->contexts.empty());
  EXPECT_TRUE(net.sent.empty());
  EXPECT_TRUE(mirrors(channel).empty());
}

TEST_F(EngineTest, CrashBetweenMirrorAndLocalStoreResendsExactlyOnce) {
  net.sendGate = std::make_shared<bool>(false);
  engine->procMsgOut(text(1));
  runUntil([&] { return net.sent.size() == 1; });
  engine.reset();  // the worker dies while the relay takes the message
  *net.sendGate = true;
  int turns = 0;
  runUntil([&] { return ++turns > 20; });  // let the abandoned send finish
  stop();
  start();  // a later run finds the mirror
  ASSERT_EQ(mirrors(channel).size(), 1u);
  EXPECT_FALSE(mirrors(channel)[0]->storedLocally);
  EXPECT_EQ(localCopies(channel), 0);

  makeEngine();
  net.sent.clear();
  engine->queueOutboundRetry(mirrors(channel));
  settle();
  EXPECT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(localCopies(channel), 1);
  EXPECT_TRUE(mirrors(channel).empty());
  stop();
  start();
  EXPECT_TRUE(mirrors(channel).empty());  // gone from the box too
}

TEST_F(EngineTest, FailedResendKeepsTheItemStoredLocallyOnce) {
  net.routes.erase(channel);
  send(text(1));
  net.routes[channel] = {kRelay};
  net.results.push_back({SendOutDisposition::failed, {kRelay}, kRelay, "busy"});
  auto items = mirrors(channel);
  engine->queueOutboundRetry(items);
  settle();
  ASSERT_EQ(mirrors(channel).size(), 1u);
  EXPECT_TRUE(mirrors(channel)[0]->storedLocally);
  EXPECT_EQ(localCopies(channel), 1);

  engine->queueOutboundRetry(mirrors(channel));
  settle();
  EXPECT_EQ(net.sent.size(), 2u);
  EXPECT_EQ(localCopies(channel), 1);  // no second copy
  EXPECT_TRUE(mirrors(channel).empty());
  EXPECT_EQ(ui.sentStatuses.back().localSerial, std::nullopt);
}

// The local copy of an attachment notice cannot be stored (its message box cannot be opened):
// the notice is not handed out for sending, as any message whose local store failed.
TEST_F(EngineTest, AnAttachmentNoticeWhoseLocalCopyFailsIsNotSent) {
  const std::string box =
      vessa::VessaImpl::lowerCaseName(store->getOrCreateMsgBoxManagerData(channel)->active);
  std::filesystem::create_directories(std::filesystem::path(dir) / (box + ".lock"));
  EXPECT_FALSE(vornel_test::runTask(engine->buildRelayMsgForOut(message(MsgType::attachment, 1))));
  EXPECT_TRUE(logged("[PMSG] buildRelayMsgForOut: storeMessage failed; not sent channelDbid=" +
                     std::to_string(channel) + " timestampMs=" + std::to_string(timestampOf(1))));
  EXPECT_EQ(localCopies(channel), 0);
}

TEST_F(EngineTest, AttachmentNoticesAndLoopShareTheChainWithoutReusingCounters) {
  // Text messages through the loop and attachment notifications built beside it, across
  // several asymmetric steps: every counter is used once, and the keys are published in order.
  std::vector<std::optional<RelayMsgData>> notices(4);
  for (int i = 0; i < 8; ++i) engine->procMsgOut(text(i));
  auto build = [&](int i) -> QCoro::Task<void> {
    auto notice = message(MsgType::attachment, 100 + i);
    notices[i] = co_await engine->buildRelayMsgForOut(notice);
  };
  vornel_test::runTask([&]() -> QCoro::Task<void> {
    for (int i = 0; i < 4; ++i) co_await build(i);
  }());
  settle();

  std::map<int64_t, vessa::Map> byCounter;
  for (size_t i = 0; i < net.sent.size(); ++i) byCounter[counter(i)] = payload(i);
  for (const auto& notice : notices) {
    ASSERT_TRUE(notice);
    const int64_t c = vornel_test::FakeMsgCrypto::counterOf(notice->encData);
    EXPECT_FALSE(byCounter.contains(c)) << "counter " << c << " used twice";
    byCounter[c] = vornel_test::FakeMsgCrypto::messageOf(notice->encData);
    EXPECT_EQ(notice->senderCounter, c);
  }
  ASSERT_EQ(byCounter.size(), 12u);
  EXPECT_EQ(byCounter.begin()->first, 1);
  EXPECT_EQ(byCounter.rbegin()->first, 12);
  std::set<std::string> keys;
  for (const auto& [c, map] : byCounter) {
    EXPECT_EQ(map.contains("rk"), c % 3 == 0) << "counter " << c;
    if (map.contains("rk")) {
      EXPECT_EQ(map.find("rkc")->asInt(), c);
      keys.insert(map.find("rk")->asText());
    }
  }
  EXPECT_EQ(keys.size(), 4u);
  const auto state = store->ratchetStateManager().load(engine->resolveChannelUuid(channel),
                                                       engine->myIdentifier());
  EXPECT_EQ(state->lastSentCounter, 12);
}

}  // namespace
