// The per-message crypto contexts: static, ratchet and counter-0, lazy creation of a sender's
// state, replays, and the refusals with their exact texts.
#include "core/proc/engine/proc_bg_msg_crypto_context.h"

#include <gtest/gtest.h>

#include <string>

#include "core/data/records/zaq_data.h"
#include "core/proc/engine/proc_msg_state_error.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/zaq_key_schedule.h"
#include "tests/core/async/run_task.h"
#include "tests/core/data/my_vessa_fixture.h"

namespace {

// Every test starts with a freshly opened store holding two channels that differ in name and
// combo: 0 gets a static context, 3 a ratchet. The contexts object is made on first use and then
// shared by all builds of a test, so cached uuids and saved sender states carry over from one
// build to the next.
class CryptoContextTest : public MyVessaTest {
 protected:
  CryptoContextTest() {
    start();
    plain = addChannel("plain", 0);
    ratchet = addChannel("ratchet", 3);
  }

  int64_t addChannel(const std::string& name, int64_t combo) {
    ZAQDataOptions options;
    // With a frequency of 2, own message 1 brings no new public key and message 2 does, so two
    // builds cover both cases.
    options.ratchetFrequency = 2;
    auto channel = ChannelData::blank({.name = name});
    channel->zaq = std::make_shared<ZAQData>(combo, 1, options);
    return store->addChannel(*channel)->dbid;
  }
  // Reads the live record on each call, so unlike resolveChannelUuid it follows a changed uuid; an
  // unknown dbid throws.
  std::string uuidOf(int64_t dbid) { return store->channelDataMap().at(dbid)->uuid; }
  RatchetStateManager& ratchets() { return store->ratchetStateManager(); }
  std::string me() { return contexts().myIdentifier(); }

  // Runs the coroutine to its end. A refusal surfaces here as an exception, which refusal() and
  // EXPECT_ANY_THROW rely on.
  template <typename... Args>
  CryptoContextResult build(Args&&... args) {
    return vornel_test::runTask(contexts().buildMessageCryptoContext(std::forward<Args>(args)...));
  }
  ProcBgMsgCryptoContext& contexts() {
    if (!contexts_) contexts_ = std::make_unique<ProcBgMsgCryptoContext>(*store, ratchets());
    return *contexts_;
  }
  // Catches only ProcMsgStateError, so any other exception fails the test. A context that was
  // built after all yields "(built)", which matches none of the expected texts.
  std::string refusal(int64_t dbid, bool own, int64_t counter, std::string sender) {
    try {
      build(dbid, own, nullptr, counter, sender);
    } catch (const ProcMsgStateError& e) {
      return e.what();
    }
    return "(built)";
  }

  int64_t plain = 0;
  int64_t ratchet = 0;
  // Declared in the derived class, so it is destroyed before the base fixture's store that it was
  // built over.
  std::unique_ptr<ProcBgMsgCryptoContext> contexts_;
};

TEST_F(CryptoContextTest, ComboZeroIsStaticForEveryDirectionAndTouchesNoState) {
  for (bool own : {true, false}) {
    // Counter 7 goes in and 0 comes out: a static context ignores the sender's counter, for own
    // and incoming messages alike.
    auto r = build(plain, own, nullptr, 7, "peer");
    EXPECT_EQ(r.counter, 0);
    EXPECT_EQ(r.cryptoContext.messageSequence(), 0);
    EXPECT_EQ(r.cryptoContext.ratchetCounter(), 0);
    EXPECT_EQ(r.cryptoContext.isUserMessage(), own);
    EXPECT_FALSE(r.ratchetState);
    EXPECT_FALSE(r.snapshot);
    EXPECT_EQ(r.cryptoContext.params().find("phase1_key_schedule_version")->asText(),
              ZaqKeySchedule::kVersion);
  }
  EXPECT_TRUE(ratchets().listForChannel(uuidOf(plain)).empty());
}

TEST_F(CryptoContextTest, FirstOwnMessageCreatesAndSavesTheStateThenSteps) {
  EXPECT_EQ(ratchets().load(uuidOf(ratchet), me()), nullptr);
  auto first = build(ratchet, true);
  EXPECT_EQ(first.counter, 1);
  EXPECT_EQ(first.cryptoContext.messageSequence(), 1);
  // The snapshot holds the state from before the step and ratchetState the one after it, hence 0
  // here and 1 below.
  EXPECT_EQ(first.snapshot->lastSentCounter, 0);
  EXPECT_EQ(first.ratchetState->lastSentCounter, 1);
  EXPECT_FALSE(first.newRatchetPublicKey);
  EXPECT_TRUE(logged("[PMSG] Lazy-initialized ratchet for channel=" +
                     secretFingerprint(uuidOf(ratchet)) + " sender=" + me() + " isUser=true"));
  // The stepped object is the store's live one; the next build continues from it.
  EXPECT_EQ(ratchets().load(uuidOf(ratchet), me()), first.ratchetState);
  auto second = build(ratchet, true);
  EXPECT_EQ(second.counter, 2);
  ASSERT_TRUE(second.newRatchetPublicKey);  // ratchetFrequency 2: an asymmetric step
  EXPECT_EQ(second.newRatchetPublicKey->size(), 32u);
  EXPECT_EQ(second.cryptoContext.params().find("phase1_key_schedule_version")->asText(),
            ZaqKeySchedule::kRatchetVersion);
}

TEST_F(CryptoContextTest, IncomingCountersStepReplayOrUseTheCounterZeroKey) {
  // The first message seen from this peer has counter 3, not 1. One build walks the chain from 0
  // to 3, so skipped counters are no error.
  auto three = build(ratchet, false, nullptr, 3, "peer");
  EXPECT_EQ(three.counter, 3);
  EXPECT_EQ(three.ratchetState->lastReceivedCounter, 3);
  EXPECT_EQ(three.snapshot->lastReceivedCounter, 0);
  EXPECT_TRUE(logged("[PMSG] Lazy-initialized ratchet for channel=" +
                     secretFingerprint(uuidOf(ratchet)) + " sender=peer isUser=false"));
  // A new sender's state is the message's alone until the caller saves it (after the message
  // decrypted): another build starts from the root again.
  EXPECT_EQ(ratchets().load(uuidOf(ratchet), "peer"), nullptr);
  auto fromRoot = build(ratchet, false, nullptr, 3, "peer");
  EXPECT_EQ(fromRoot.snapshot->lastReceivedCounter, 0);
  // Separate objects: stepping one unsaved state cannot advance the other.
  EXPECT_NE(fromRoot.ratchetState, three.ratchetState);
  // Without this save the next build would step from the root once more instead of taking the
  // replay path.
  ratchets().save(three.ratchetState);

  // At the last received counter: a replay from a checkpoint; the state stays.
  auto again = build(ratchet, false, nullptr, 3, "peer");
  EXPECT_EQ(again.counter, 3);
  EXPECT_EQ(again.ratchetState->lastReceivedCounter, 3);
  // The replay must arrive at the same key as the first build, or a message delivered twice could
  // not be decrypted again.
  EXPECT_EQ(again.cryptoContext.params().find("phase1_root_key_b64")->asText(),
            three.cryptoContext.params().find("phase1_root_key_b64")->asText());
  EXPECT_TRUE(logged("REPLAY DETECTED  incomingCounter=3 <= lastRecvCounter=3"));

  // Counter 0: keyed by the sender's counter-0 key, no state at all.
  const std::string uuid = uuidOf(ratchet);
  // A sender not used before, so the null load below proves that counter 0 creates no state.
  auto zero = build(ratchet, false, nullptr, 0, "other");
  EXPECT_EQ(zero.counter, 0);
  EXPECT_FALSE(zero.ratchetState);
  EXPECT_FALSE(zero.snapshot);
  EXPECT_EQ(ratchets().load(uuid, "other"), nullptr);
  const auto& zaq = *store->channelDataMap().at(ratchet)->zaq;
  // The expected key is derived here from the channel's settings, its uuid and the sender, without
  // going through the context builder.
  const auto key = RatchetEngine::deriveCounter0MessageKey(
      zaq, uuid, ZaqKeySchedule::deriveRootKey(&zaq, uuid), "other");
  EXPECT_EQ(zero.cryptoContext.params().find("phase1_root_key_b64")->asText(),
            ZaqKeySchedule::keyText(key));
}

TEST_F(CryptoContextTest, RefusalsCarryTheirExactTexts) {
  const std::string fp = secretFingerprint(uuidOf(ratchet));
  // Counter 4 is valid, so only the empty sender can cause this refusal; the next case turns that
  // round with a valid sender and counter -1.
  EXPECT_EQ(refusal(ratchet, false, 4, ""),
            "[PMSG] SECURITY VIOLATION: encrypted channel (combo=3) received message without "
            "senderUuid. channel=" +
                fp + " — relay must populate sender_uuid in the proto Message.");
  EXPECT_EQ(ratchets().load(uuidOf(ratchet), ""), nullptr);  // refused before any state
  EXPECT_EQ(refusal(ratchet, false, -1, "peer"),
            "[PMSG] SECURITY VIOLATION: encrypted channel (combo=3) received message with "
            "senderCounter=-1. channel=" +
                fp + " sender=peer — relay must populate sender_counter >= 0.");
  EXPECT_EQ(refusal(99, true, 0, ""), "Channel UUID not found for channelDbid=99");

  const auto& zaq = *store->channelDataMap().at(ratchet)->zaq;
  auto state = RatchetEngine::initializeFromRoot(zaq, uuidOf(ratchet), vessa::Bytes(32, 1), "p");
  try {
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
    // Called directly because buildMessageCryptoContext sends counter 0 to the counter-0 key, so
    // this check is not reached through it.
    vornel_test::runTask(ProcBgMsgCryptoContext::buildRatchetCryptoContext(
        zaq, uuidOf(ratchet), false, profile, 0, state));
    // Without this line a call that does not throw would let the test pass unnoticed.
    ADD_FAILURE() << "counter 0 built a ratchet context";
  } catch (const ProcMsgStateError& e) {
    EXPECT_EQ(std::string(e.what()),
              "[PMSG] SECURITY VIOLATION: _buildRatchetCryptoContext called with senderCounter=0 "
              "for channel=" +
                  fp + " sender=p — this should have been caught earlier.");
  }
}

TEST_F(CryptoContextTest, MissingSettingsRefuseAnyContext) {
  // Clears the settings on the live record. The build must then throw rather than fall back to a
  // static context, and leave no sender state behind.
  store->channelDataMap().at(ratchet)->zaq = nullptr;
  EXPECT_ANY_THROW(build(ratchet, true));
  EXPECT_EQ(ratchets().load(uuidOf(ratchet), me()), nullptr);
}

TEST_F(CryptoContextTest, ChannelUuidIsCachedOnceResolved) {
  const std::string uuid = uuidOf(ratchet);
  // This first call fills the cache, so it has to come before the uuid is changed.
  EXPECT_EQ(contexts().resolveChannelUuid(ratchet), uuid);
  store->channelDataMap().at(ratchet)->uuid = "changed";
  EXPECT_EQ(contexts().resolveChannelUuid(ratchet), uuid);
}

}  // namespace
