// The checks on a peer's published ratchet key ("rk" / "rkc"), case by case.
#include "core/proc/engine/proc_bg_msg_ratchet_logic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/data/records/ratchet_state.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/ratchet_transition_exception.h"
#include "core/qlog_capture.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/zaq_key_schedule.h"

namespace {

using Code = RatchetTransitionErrorCode;

// The channel given to each receiving state, so the summary test can check that its fingerprint is
// what an error prints.
const std::string kChannel = "chan-0001";

vessa::Bytes bytes(size_t n, uint8_t fill) { return vessa::Bytes(n, fill); }
// Key text as a peer would publish it. A length other than 32 still gives well-formed base64url,
// so such a key passes the encoding check and fails only on its length.
std::string urlKey(size_t n = 32, uint8_t fill = 0xff) {
  return ZaqKeySchedule::keyText(bytes(n, fill));
}

// A receiver that has already counted messages up to lastReceived; the tests pass the counter of
// the message being checked. lastAsym 0 stands for no key step applied yet. The starting secrets
// are fixed, so two states built alike can differ later only through the key applied to them.
std::shared_ptr<RatchetState> receivingState(int64_t lastReceived, int64_t lastAsym = 0) {
  RatchetStateOptions options;
  options.lastReceivedCounter = lastReceived;
  options.lastAsymmetricRatchetCounter = lastAsym;
  return std::make_shared<RatchetState>(bytes(32, 1), bytes(32, 2), kChannel, "peer", options);
}

// The frequency decides which counters are boundaries, where a key is mandatory: with 3 these are
// 3, 6, 9, 12 and so on, but not 0. With 0 there are none, yet a key that comes anyway is still
// checked and applied.
ZAQData settings(int64_t frequency) {
  ZAQDataOptions options;
  options.ratchetFrequency = frequency;
  return ZAQData(3, 1, options);
}

struct Case {
  const char* name;
  // Without a value the field is left out of the payload, which is a different input from a field
  // present but empty.
  std::optional<vessa::Value> rk;
  std::optional<vessa::Value> rkc;
  int64_t counter;
  bool withState = true;
  int64_t frequency = 3;
  // Expected: an error code with its detail and payload counter, or an applied key.
  std::optional<Code> code = std::nullopt;
  std::string detail = "";
  // The counter read from rkc, as carried by the error. The rows expect it once the number itself
  // is judged or a later check on rk fails, such as 4 against an incoming 5; missing fields, wrong
  // types and a missing state leave it empty.
  std::optional<int64_t> payloadCounter = std::nullopt;
  // False together with no code means the call returns quietly and changes nothing in the state.
  bool applied = false;
};

// The order shows in the details: a key without rkc at counter 3 is reported as a boundary fault,
// the same pair at counter 2 as a key without its counter.
TEST(RatchetLogicTest, ChecksRunInOrderAndAlwaysTakeTheFieldsOut) {
  vornel_test::QlogCapture log;
  const std::string key = urlKey();
  const Case cases[] = {
      {"no fields off a boundary", std::nullopt, std::nullopt, 2},
      {"counter 0 is no boundary", std::nullopt, std::nullopt, 0},
      {"rkc alone off a boundary", std::nullopt, vessa::Value(int64_t{2}), 2},
      {"boundary with empty rk", vessa::Value(std::string()), vessa::Value(int64_t{3}), 3, true, 3,
       Code::missingRk, "boundary message missing rk"},
      {"boundary without rk", std::nullopt, vessa::Value(int64_t{3}), 3, true, 3, Code::missingRk,
       "boundary message missing rk"},
      {"boundary without rkc", key, std::nullopt, 3, true, 3, Code::missingRkc,
       "boundary message missing rkc"},
      {"rk without rkc", key, std::nullopt, 2, true, 3, Code::missingRkc,
       "rk present without rkc"},
      {"rkc text holding an integer", key, vessa::Value(std::string("12")), 12, true, 3,
       std::nullopt, "", std::nullopt, true},
      {"rkc text not an integer", key, vessa::Value(std::string("x")), 12, true, 3,
       Code::invalidRkcType, "rkc string is not an integer: \"x\""},
      {"rkc of another type", key, vessa::Value(1.5), 2, true, 3, Code::invalidRkcType,
       "rkc has invalid type: double"},
      {"rk of another type", vessa::Value(int64_t{5}), vessa::Value(int64_t{2}), 2, true, 3,
       Code::invalidRkType, "rk has invalid type: int"},
      {"rkc 0", key, vessa::Value(int64_t{0}), 2, true, 3, Code::invalidRkcValue,
       "rkc must be > 0", 0},
      {"rkc of another counter", key, vessa::Value(int64_t{4}), 5, true, 3, Code::rkcMismatch,
       "rkc does not match incoming sender counter", 4},
      {"rk not base64url", vessa::Value(std::string("!!not-b64!!")), vessa::Value(int64_t{2}), 2,
       true, 3, Code::invalidRkEncoding, "rk is not valid base64url", 2},
      {"rk of 31 bytes", urlKey(31), vessa::Value(int64_t{2}), 2, true, 3, Code::invalidRkLength,
       "rk length=31, expected 32", 2},
      {"rk of 33 bytes", urlKey(33), vessa::Value(int64_t{2}), 2, true, 3, Code::invalidRkLength,
       "rk length=33, expected 32", 2},
      {"no ratchet state", key, vessa::Value(int64_t{2}), 2, false, 3, Code::missingRatchetState,
       "rk present but ratchet context is unavailable"},
      {"valid pair on a boundary", key, vessa::Value(int64_t{3}), 3, true, 3, std::nullopt, "",
       std::nullopt, true},
      {"valid pair without boundaries", key, vessa::Value(int64_t{4}), 4, true, 0, std::nullopt,
       "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vessa::Map payload{{"type", "text"}};
    if (c.rk) payload.set("rk", *c.rk);
    if (c.rkc) payload.set("rkc", *c.rkc);
    auto state = c.withState ? receivingState(c.counter) : nullptr;
    // A copy taken beforehand, since applying a key replaces the chain key inside the state
    // itself.
    const vessa::Bytes chainBefore = state ? state->chainKey : vessa::Bytes{};
    const ZAQData zaq = settings(c.frequency);
    try {
      ProcBgMsgRatchetLogic::applyRemoteRatchetKeyIfPresent(zaq, payload, c.counter, state);
      EXPECT_FALSE(c.code) << "no error thrown";
    } catch (const RatchetTransitionException& e) {
      // An assertion and not an expectation, because the next line dereferences the code; an
      // unexpected error therefore ends the test and the remaining rows do not run.
      ASSERT_TRUE(c.code) << e.summary();
      EXPECT_EQ(e.code, *c.code);
      EXPECT_EQ(e.detail, c.detail);
      EXPECT_EQ(e.payloadCounter, c.payloadCounter);
      EXPECT_EQ(e.incomingCounter, c.counter);
      // An error can name the channel only when a ratchet state was passed in.
      EXPECT_EQ(e.channel.has_value(), c.withState && c.code != Code::missingRatchetState);
    }
    // Checked after a throw as well as after a normal return: the key fields must not stay in the
    // payload on either path, while other fields remain.
    EXPECT_FALSE(payload.contains("rk"));
    EXPECT_FALSE(payload.contains("rkc"));
    EXPECT_TRUE(payload.contains("type"));
    if (state) {
      // A rejected key must leave the chain and the key map as they were, so a failed check cannot
      // leave a half-applied step behind.
      EXPECT_EQ(state->chainKey != chainBefore, c.applied);
      EXPECT_EQ(state->asymmetricRatchetPublicKeys.contains(c.counter), c.applied);
      if (c.applied) EXPECT_EQ(state->lastAsymmetricRatchetCounter, c.counter);
    }
  }
}

TEST(RatchetLogicTest, PaddingAndTheStandardAlphabetReadAsTheSameKey) {
  vornel_test::QlogCapture log;
  const ZAQData zaq = settings(3);
  // 0xff bytes give "/" in the standard alphabet and "_" in the URL one; 32 bytes need "=".
  const std::string url = urlKey();
  const std::string standard = QByteArray(32, '\xff').toBase64().toStdString();
  // These two guard the premise: without a "/" and a trailing "=" the standard form would not
  // exercise the tolerant reading.
  ASSERT_NE(standard.find('/'), std::string::npos);
  ASSERT_EQ(standard.back(), '=');
  std::vector<vessa::Bytes> chains;
  for (const std::string& form : {url, url + "=", standard}) {
    // A fresh state for each form, as a second key at counter 3 on the same state would be skipped
    // as a duplicate.
    auto state = receivingState(3);
    vessa::Map payload{{"rk", form}, {"rkc", int64_t{3}}};
    ProcBgMsgRatchetLogic::applyRemoteRatchetKeyIfPresent(zaq, payload, 3, state);
    EXPECT_EQ(state->remoteDhPublicKey, bytes(32, 0xff)) << form;
    chains.push_back(state->chainKey);
  }
  // Equal starting secrets and an equal key must give equal chains, so a difference here would
  // mean one form was decoded to other bytes.
  EXPECT_EQ(chains[0], chains[1]);
  EXPECT_EQ(chains[0], chains[2]);
}

TEST(RatchetLogicTest, AKeyAppliedBeforeIsSkippedWithAWarning) {
  vornel_test::QlogCapture log;
  const ZAQData zaq = settings(3);
  auto state = receivingState(3);
  vessa::Map first{{"rk", urlKey()}, {"rkc", int64_t{3}}};
  ProcBgMsgRatchetLogic::applyRemoteRatchetKeyIfPresent(zaq, first, 3, state);
  const vessa::Bytes chain = state->chainKey;
  // Another key under the same counter: duplicates are recognised by counter and not by key bytes,
  // and the differing fill would show in the remote key if it were applied.
  vessa::Map again{{"rk", urlKey(32, 0x11)}, {"rkc", int64_t{3}}};
  ProcBgMsgRatchetLogic::applyRemoteRatchetKeyIfPresent(zaq, again, 3, state);
  EXPECT_EQ(state->chainKey, chain);
  EXPECT_EQ(state->remoteDhPublicKey, bytes(32, 0xff));
  // The skipped path takes the fields out too, and it throws nothing.
  EXPECT_FALSE(again.contains("rk"));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Skipping duplicate remote asymmetric ratchet at counter=3 (lastApplied=3)") !=
           std::string::npos;
  }));
}

// The summary prints the channel's fingerprint in place of its id.
TEST(RatchetLogicTest, SummaryNamesTheCodeTheChannelFingerprintAndBothCounters) {
  const RatchetTransitionException withChannel(Code::rkcMismatch, kChannel, 5, 4, "d");
  EXPECT_EQ(withChannel.summary(), "[RatchetTransitionErrorCode.rkcMismatch] channel=" +
                                       secretFingerprint(kChannel) +
                                       " incomingCounter=5 payloadCounter=4 detail=d");
  // With nothing to print, the channel reads "unknown" and the payload counter -1; what() gives
  // text in the same layout as summary().
  const RatchetTransitionException bare(Code::missingRatchetState, std::nullopt, 2, std::nullopt,
                                        "x");
  EXPECT_EQ(std::string(bare.what()),
            "[RatchetTransitionErrorCode.missingRatchetState] channel=unknown incomingCounter=2 "
            "payloadCounter=-1 detail=x");
}

}  // namespace
