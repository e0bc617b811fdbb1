// The message crypto facade over the real worker pool: message maps through several cipher
// chains and back as a peer reads them, the argument check, and failed jobs.
#include "core/crypto/crypto_zaq.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/attachment_crypto_context.h"
#include "core/crypto/enc_dec_json.h"
#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_key_schedule.h"
#include "core/zaq/zaq_provider_router.h"
#include "tests/core/async/run_task.h"
#include "tests/core/qt_test_app.h"

namespace {

using vessa::Bytes;
using vessa::Map;

// Passed to every context built by contextsFor. The last test spells out this value's first group
// and its SHA-256 prefix as literals, so changing it means changing both there.
const std::string kUuid = "6b1f0d2e-93a4-4c57-8e21-d0f4a7b9c3e5";

// Blocks the test body until the task finishes and hands back its result. The tests also rely on
// an exception inside the task coming out of this call, which is what lets them use EXPECT_THROW
// and catch around it.
template <typename T>
T run(QCoro::Task<T> task) {
  return vornel_test::runTask(std::move(task));
}

// The contexts of one message as its sender and a receiver build them.
struct MessageContexts {
  CryptoContext sender;
  CryptoContext receiver;
};

// Both contexts derive from one ZAQData and one profile, so they agree on cipher sequence, channel
// and counter and differ only in the own flag, true for the sender and false for the receiver. The
// tests encrypt with the first and decrypt with the second.
MessageContexts contextsFor(int64_t combo, int64_t iterations, int64_t counter) {
  const ZAQData zaq(combo, iterations);
  const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
  auto params = [&](bool own) {
    vessa::Map p = ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kUuid, own).params;
    // Counter 0 means no ratchet step: the parameters built from the channel's ZAQData are used as
    // they are.
    if (counter == 0) return p;
    // A ratchet message: keyed by its message key at its counter.
    Bytes key(32, static_cast<uint8_t>(counter));
    // The key is 32 copies of the counter's low byte: 51 gives 0x33, and 1200 (0x4B0) gives 0xB0.
    // Sender and receiver get the same bytes because both calls see the same counter.
    return ZaqKeySchedule::withKeyEntries(p, &zaq, kUuid, ZaqKeySchedule::kRatchetVersion, counter,
                                          key, own);
  };
  return {CryptoContext(kUuid, counter, true, profile.cipherSequence(), params(true), counter),
          CryptoContext(kUuid, counter, false, profile.cipherSequence(), params(false), counter)};
}

// Mixes the value kinds the JSON step must preserve: multi-byte text, an integer too large for 32
// bits, null, a list, and a nested map with a bool and a double. Each call builds a fresh map, so
// comparisons never share state with what was encrypted.
Map message() {
  return {{"type", "text"},
          {"text", "Grüße aus Köln — 你好 🙂"},
          {"ts", int64_t{1765700000123}},
          {"replyTo", nullptr},
          {"mentions", vessa::List{"a", "b"}},
          {"meta", Map{{"edited", false}, {"score", 0.5}}}};
}

TEST(CryptoZaq, MessagesRoundTripThroughThePool) {
  vornel_test::qtApp();
  CryptoZaq zaq;
  const struct {
    int64_t combo;
    int64_t iterations;
    int64_t counter;
  } cases[] = {{0, 1, 0}, {5, 1, 0}, {7, 1, 3}, {9, 2, 51}, {12, 1, 1200}};
  for (const auto& c : cases) {
    SCOPED_TRACE("combo " + std::to_string(c.combo) + " counter " + std::to_string(c.counter));
    MessageContexts ctx = contextsFor(c.combo, c.iterations, c.counter);
    Bytes sealed = run(zaq.encrypt(message(), ctx.sender));
    // Combo 0 leaves the JSON readable behind its padding, so the search for "Köln" would succeed
    // there and the check applies only to the other combos.
    if (c.combo != 0) {
      const std::string json = EncDecJson::toJsonText(message());
      EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("Köln"), std::string::npos);
      EXPECT_GT(sealed.size(), json.size());
    }
    EXPECT_EQ(run(zaq.decrypt(sealed, ctx.receiver)), message());
  }
  EXPECT_TRUE(zaq.isInitialized());
  EXPECT_EQ(zaq.manager()->metrics().errors, 0);
  // The loop encrypts once per case, five in all, which gives the lower bound.
  EXPECT_GE(zaq.manager()->metrics().immediateEncryptions, 5);
}

TEST(CryptoZaq, PlaintextComboCarriesThePaddedJsonOnly) {
  vornel_test::qtApp();
  CryptoZaq zaq;
  MessageContexts ctx = contextsFor(0, 1, 0);
  // An empty map is valid input, not an error: it becomes the two bytes "{}", leaving 254 of the
  // 256 bytes as padding.
  Bytes sealed = run(zaq.encrypt({}, ctx.sender));
  // "{}" padded to one block, nothing else added by the facade.
  ASSERT_EQ(sealed.size(), 256u);
  EXPECT_EQ(ZaqProviderRouter::stripPadding(sealed), (Bytes{'{', '}'}));
  EXPECT_EQ(run(zaq.decrypt(sealed, ctx.receiver)), Map{});
}

TEST(CryptoZaq, EmptyChannelUuidIsRefusedAfterInitialising) {
  vornel_test::qtApp();
  // The test keeps its own reference to the manager so that it can read the state and metrics
  // behind the facade.
  auto manager = std::make_shared<CryptoIsolateManager>();
  CryptoZaq zaq(manager);
  MessageContexts ctx = contextsFor(0, 1, 0);
  // Everything except the uuid comes from a working sender context, so the empty uuid is the only
  // possible reason for the refusal.
  const CryptoContext noChannel("", 0, true, ctx.sender.cipherSequence(), ctx.sender.params(), 0);
  try {
    run(zaq.encrypt(message(), noChannel));
    FAIL() << "no error";
  } catch (const ZaqArgumentError& e) {
    EXPECT_STREQ(e.what(), "CryptoZaq requires a non-empty channelUuid in CryptoContext");
  }
  // The zero bytes are no real message; the argument error has to win over any decryption failure.
  EXPECT_THROW(run(zaq.decrypt(Bytes(256), noChannel)), ZaqArgumentError);
  EXPECT_TRUE(manager->isInitialized());
  EXPECT_EQ(manager->metrics().encryptions + manager->metrics().errors, 0) << "a job ran";
}

TEST(CryptoZaq, FailedJobsAndBadPlaintextAreErrors) {
  vornel_test::qtApp();
  CryptoZaq zaq;
  MessageContexts ctx = contextsFor(5, 1, 0);
  Bytes sealed = run(zaq.encrypt(message(), ctx.sender));
  // One flipped bit in the middle of the ciphertext must be enough to make the job fail.
  sealed[sealed.size() / 2] ^= 1;
  try {
    run(zaq.decrypt(sealed, ctx.receiver));
    FAIL() << "no error";
  } catch (const CryptoZaqError& e) {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this prefix. The next check requires a reason after it.
    EXPECT_EQ(std::string(e.what()).rfind("CryptoZaq decrypt failed: ", 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), std::string("CryptoZaq decrypt failed: ").size());
  }
  // Counts just the damaged message, so this check has to stay ahead of the failing calls below.
  EXPECT_EQ(zaq.manager()->metrics().errors, 1);

  // Another channel's keys do not open the message.
  const std::string other = "0a0b0c0d-1111-4222-8333-444455556666";
  const CryptoContext wrong(
      other, 0, false, ctx.receiver.cipherSequence(),
      ZaqKeySchedule::buildMessageParams(ChannelZaqProfile::fromZaqData(ZAQData::blank()).params(),
                                         ZAQData::blank().get(), other, false)
          .params,
      0);
  EXPECT_THROW(run(zaq.decrypt(run(zaq.encrypt(message(), ctx.sender)), wrong)), CryptoZaqError);

  // Plaintext that decrypts but is not a JSON object: the decoding error passes on unchanged.
  MessageContexts plain = contextsFor(0, 1, 0);
  // With combo 0 the padded plaintext is itself a readable ciphertext, so the test can hand
  // decrypt any bytes it likes. "[1]" is valid JSON but an array.
  Bytes padded = ZaqProviderRouter::applyPadding(Bytes{'[', '1', ']'}, plain.sender.params());
  EXPECT_THROW(run(zaq.decrypt(padded, plain.receiver)), JsonDecodeError);
  // 0xC3 opens a two-byte UTF-8 sequence, and the quote after it is no continuation byte.
  Bytes notUtf8 =
      ZaqProviderRouter::applyPadding(Bytes{'{', '"', 0xC3, '"', '}'}, plain.sender.params());
  EXPECT_THROW(run(zaq.decrypt(notUtf8, plain.receiver)), JsonDecodeError);
}

// A page decrypted as one batch: every entry opens or fails as its single call does, in the
// page's order, and a failing entry leaves the others alone.
TEST(CryptoZaq, BatchEntriesAnswerAsSingleCalls) {
  vornel_test::qtApp();
  CryptoZaq zaq;
  // The number makes each message distinct, so results returned in the wrong order would not
  // compare equal.
  auto numbered = [](int64_t n) {
    Map m = message();
    m.set("n", n);
    return m;
  };
  std::vector<CryptoAbstract::Sealed> batch;
  std::vector<std::optional<Map>> expected;
  const int64_t combos[] = {5, 9, 0, 12, 7};
  for (int64_t i = 0; i < 5; ++i) {
    // Counters run from 1 to 5, so every entry, combo 0 included, carries its own message key.
    MessageContexts ctx = contextsFor(combos[i], 1, i + 1);
    batch.push_back({run(zaq.encrypt(numbered(i), ctx.sender)), ctx.receiver});
    expected.push_back(numbered(i));
  }
  // A damaged entry, one without a channel, one whose plaintext is not a JSON object.
  batch[1].ciphertext[batch[1].ciphertext.size() / 2] ^= 1;
  expected[1].reset();
  MessageContexts plain = contextsFor(0, 1, 0);
  batch.push_back({batch[0].ciphertext, CryptoContext("", 0, false, plain.receiver.cipherSequence(),
                                                      plain.receiver.params(), 0)});
  batch.push_back({ZaqProviderRouter::applyPadding(Bytes{'[', '1', ']'}, plain.sender.params()),
                   plain.receiver});
  // Grows the list from 5 to 7; the added entries are empty optionals, meaning no message is
  // expected.
  expected.resize(batch.size());

  // What a single call answers: the message, or the kind of its failure.
  auto kindOf = [](std::exception_ptr failure) -> std::string {
    // An exception_ptr does not reveal its type, so it is rethrown here and sorted by the
    // handlers.
    try {
      std::rethrow_exception(failure);
    } catch (const CryptoZaqError&) {
      return "crypto";
    } catch (const ZaqArgumentError&) {
      return "argument";
    } catch (const JsonDecodeError&) {
      return "json";
    } catch (...) {
      return "other";
    }
  };
  const std::vector<CryptoAbstract::Opened> opened = run(zaq.decryptAll(batch));
  ASSERT_EQ(opened.size(), batch.size());
  std::vector<std::string> failures;
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    std::optional<Map> single;
    std::string singleFailure;
    try {
      single = run(zaq.decrypt(batch[i].ciphertext, batch[i].context));
    } catch (...) {
      singleFailure = kindOf(std::current_exception());
    }
    // A call that throws leaves single empty, which equals the empty expectation of a failing
    // entry.
    EXPECT_EQ(single, expected[i]);
    if (opened[i].failure) {
      failures.push_back(kindOf(opened[i].failure));
      EXPECT_EQ(failures.back(), singleFailure);
    } else {
      // The empty string keeps failures aligned with the batch indexes.
      failures.push_back("");
      EXPECT_EQ(opened[i].message, expected[i].value_or(Map{{"missing", true}}));
    }
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"", "crypto", "", "", "", "argument", "json"}));
}

TEST(CryptoContext, TextFormsShowNoChannelUuidOrKey) {
  MessageContexts ctx = contextsFor(5, 1, 7);
  const std::string text = ctx.sender.toString();
  EXPECT_EQ(text.find(kUuid), std::string::npos) << text;
  // The first group is searched for separately because a shortened uuid would pass the check
  // above.
  EXPECT_EQ(text.find("6b1f0d2e"), std::string::npos) << text;
  // The first 16 hex digits of SHA-256 over the uuid's bytes (sha256sum agrees).
  EXPECT_EQ(CryptoContext::channelFingerprint(kUuid), "e15e0bd1a173350f");
  EXPECT_NE(text.find("channel: e15e0bd1a173350f,"), std::string::npos) << text;

  const AttachmentCryptoContext attachment(ctx.receiver.cipherSequence(), ctx.receiver.params());
  const std::string a = attachment.toString();
  // The pointer from find is used unchecked, so the receiver's parameters must hold this entry.
  const std::string rootKey = ctx.receiver.params().find("phase1_root_key_b64")->asText();
  EXPECT_EQ(a.find(rootKey), std::string::npos) << a;
  EXPECT_EQ(a.find(kUuid), std::string::npos) << a;
  EXPECT_NE(a.find("[12]"), std::string::npos) << a;
}

}  // namespace
