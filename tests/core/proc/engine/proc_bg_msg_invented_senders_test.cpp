// Messages under sender uuids that no member holds: a relay can put any uuid on a message, for
// instance on a copy of a genuine ciphertext. None of them may leave a stored ratchet state or a
// lasting per-sender entry behind, while genuine senders go on decrypting, and a genuine new
// sender's state is saved with its first message and kept across a restart. Real message
// crypto, real stores, retries in virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/proc/engine/proc_bg_msg_inbound.h"
#include "core/utilz/level_logger.h"
#include "core/zaq/ratchet_state_manager.h"
#include "tests/core/proc/engine/engine_pair_fixture.h"

namespace vornel_test {
namespace {

// Drops every line: thousands of failures would otherwise pile up in the capture.
class DroppedLogOutput : public LogOutput {
 public:
  void output(const std::vector<std::string>&) override {}
};

class InventedSendersTest : public EnginePairTest {
 protected:
  // Ten times the bound on receive turns: enough to show that nothing grows with them (each one
  // is tried seven times through the real crypto, which is most of this test's time).
  static constexpr int kInvented = 10 * static_cast<int>(ProcBgMsgInbound::kMaxReceiveTurns);

  std::shared_ptr<RatchetState> stateOf(EnginePeer& p, const std::string& sender) {
    return p.store->ratchetStateManager().load(kPairChannelUuid, sender);
  }
  std::vector<std::string> storedSenders(EnginePeer& p) {
    std::vector<std::string> out;
    for (const auto& s : p.store->ratchetStateManager().listForChannel(kPairChannelUuid))
      out.push_back(s->sender);
    return out;
  }
  // A text of `p`, which the pair's settling does not watch; returns what reached its network.
  RelayMsgData sendFrom(EnginePeer& p, const std::string& text) {
    const size_t before = p.net.sent.size();
    p.engine->procMsgOut(std::make_shared<OutMsgData>(
        p.channel, MsgData(text, MsgType::text, p.me(),
                           MsgDataOptions{.timestamp = vessa::DateTime{nextMicros()}})));
    runUntil([&] { return p.net.sent.size() > before && !p.engine->loopRunning(); });
    EXPECT_GT(p.net.sent.size(), before);
    return p.net.sent.at(before);
  }
  // Until `p`'s loop has stopped with its inbound queue empty (bounded, real time: the crypto
  // pool works through every message).
  void drain(EnginePeer& p) {
    runTask([](EnginePeer& peer, VirtualClock& clock) -> QCoro::Task<void> {
      for (int i = 0; i < 600'000; ++i) {
        clock.runDue();
        if (!peer.engine->loopRunning() && peer.engine->inQueueLength() == 0) co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
      }
      ADD_FAILURE() << "the engine did not drain its inbound queue";
    }(p, clock));
  }

  EnginePeer c{clock, crypto, 33};
};

TEST_F(InventedSendersTest, InventedSendersLeaveNoStateAndGenuineOnesKeepDecrypting) {
  startBoth(1);
  c.start(1);
  relay(b, a, "before");
  const std::vector<std::string> known = storedSenders(a);
  ASSERT_EQ(known, std::vector<std::string>{b.me()});

  // A message of b the relay saw, delivered to a, then the same bytes again under invented
  // sender uuids, replayed by the relay with sequences of their own.
  const RelayMsgData sample = send(b, "sample");
  deliver(a, a.inbound(sample, ++sequence, kPairRelay, b.relayUserId));
  Qlog::setLog(std::make_shared<LevelLogger>(std::make_shared<DeviceLogFilter>(),
                                             Qlog::prettyPrinterPlain(),
                                             std::make_shared<DroppedLogOutput>()));
  const int64_t storedBefore = a.storedCount();
  for (int i = 0; i < kInvented; ++i) {
    InMsgData forged = a.inbound(sample, ++sequence, kPairRelay, 99);
    forged.senderUuid = "invented" + std::to_string(i);
    forged.isCacheReplay = true;
    a.engine->procMsgIn(std::move(forged));
  }
  drain(a);
  // Every failed message is tried six more times (300 ms x attempt apart).
  for (int attempt = 1; attempt <= ProcBgMsgInbound::kMaxInboundRetries; ++attempt) {
    a.ui.shown.clear();
    clock.advance(std::chrono::milliseconds(300 * attempt));
    drain(a);
  }
  EXPECT_EQ(a.engine->inbound()->pendingRetries(), 0u);
  EXPECT_EQ(a.storedCount(), storedBefore);

  EXPECT_EQ(storedSenders(a), known);
  EXPECT_LE(a.engine->inbound()->receiveTurnCount(), ProcBgMsgInbound::kMaxReceiveTurns);

  // The known sender goes on; a new genuine one is saved with its first message.
  a.ui.shown.clear();
  relay(b, a, "after");
  EXPECT_EQ(a.shownTexts(), std::vector<std::string>{"after"});
  EXPECT_EQ(stateOf(a, c.me()), nullptr);
  deliver(a, a.inbound(sendFrom(c, "first of c"), ++sequence, kPairRelay, c.relayUserId));
  EXPECT_EQ(a.shownTexts(), (std::vector<std::string>{"after", "first of c"}));
  ASSERT_TRUE(stateOf(a, c.me()));
  EXPECT_EQ(stateOf(a, c.me())->lastReceivedCounter, 1);
  EXPECT_LE(a.engine->inbound()->receiveTurnCount(), ProcBgMsgInbound::kMaxReceiveTurns);

  // A later run reads both chains from the store and goes on with them.
  a.restart();
  ASSERT_TRUE(stateOf(a, c.me()));
  EXPECT_EQ(stateOf(a, c.me())->lastReceivedCounter, 1);
  EXPECT_EQ(storedSenders(a).size(), 2u);
  a.ui.shown.clear();
  deliver(a, a.inbound(sendFrom(c, "second of c"), ++sequence, kPairRelay, c.relayUserId));
  relay(b, a, "b again");
  EXPECT_EQ(a.shownTexts(), (std::vector<std::string>{"second of c", "b again"}));
}

}  // namespace
}  // namespace vornel_test
