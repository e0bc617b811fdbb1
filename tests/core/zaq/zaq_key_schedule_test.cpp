// The channel key schedule: root labels and root keys for every key-derivation hash (known
// answers computed independently), the phase1 entries, the associated-data map, key texts,
// and phase1 jobs that one direction writes and the other reads.
#include "core/zaq/zaq_key_schedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_layer_keys.h"
#include "core/zaq/zaq_provider_router.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

// The id is part of the root labels and the expected key texts, so changing it invalidates every
// precomputed answer below.
const std::string kChannel = "k3x9m2p7q1w8e5r4t6y0u2i8";

// The defaults, combo 5 and one iteration, are the settings behind the known answers in the
// per-hash table; changing them breaks that table.
ZAQData withKdf(int64_t kdf, int64_t combo = 5, int64_t iterations = 1) {
  ZAQDataOptions o;
  o.kdfFunction = kdf;
  return ZAQData(combo, iterations, o);
}

// The entry must exist, because the result of find is dereferenced unchecked.
std::string text(const vessa::Map& m, const char* key) { return m.find(key)->asText(); }

TEST(ZaqKeySchedule, RootLabelHoldsTheStoredComboAndIterations) {
  const ZAQData five = withKdf(1);
  EXPECT_EQ(ZaqKeySchedule::rootLabel(&five, kChannel),
            "qex|phase1-v1|root|" + kChannel + "|combo:5|iter:1");
  // The label takes the stored number and not the effective one, so 0 stays "iter:0". Writing 1
  // instead would change the label and with it the derived keys.
  const ZAQData zeroIterations = withKdf(1, 9, 0);  // the profile runs it once
  EXPECT_EQ(ZaqKeySchedule::rootLabel(&zeroIterations, kChannel),
            "qex|phase1-v1|root|" + kChannel + "|combo:9|iter:0");
  // Out-of-range values are written as they stand too, so a combo of -1 isn't clamped to 0.
  const ZAQData negative = withKdf(1, -1, 40);
  EXPECT_EQ(ZaqKeySchedule::rootLabel(&negative, kChannel),
            "qex|phase1-v1|root|" + kChannel + "|combo:-1|iter:40");

  // Missing settings are treated as combo 0 and 0 iterations, and a key can still be derived from
  // them.
  EXPECT_EQ(ZaqKeySchedule::rootLabel(nullptr, kChannel),
            "qex|phase1-v1|root|" + kChannel + "|combo:0|iter:0");
  EXPECT_EQ(zaqtest::toHex(ZaqKeySchedule::deriveRootKey(nullptr, kChannel)),
            "7309217159ed9fd7b2f4b0b31745ed1c3a772271d05b4c256ed45eacc993e4c5");
}

// Root keys and phase1 keys of combo 5, one iteration, for each hash.
TEST(ZaqKeySchedule, RootAndPhase1KeysForEveryKdf) {
  // rootHex is the 32-byte root key in hex; phase1Text is the whole digest in unpadded base64url,
  // so its length follows the hash: 43, 64, 86 and 86 characters.
  struct Case {
    int64_t kdf;
    std::string name;
    std::string rootHex;
    std::string phase1Text;
  };
  const std::vector<Case> cases = {
      {1, "sha256", "554c075dceacface342eab305e6ffd14572022098f85178c935a19b51acdd45d",
       "VUwHXc6s-s40LqswXm_9FFcgIgmPhReMk1oZtRrN1F0"},
      {2, "sha384", "5b61be517650ad4888632fbbea950dde001c8e06cc3e3c7a35dabe40d3674358",
       "W2G-UXZQrUiIYy-76pUN3gAcjgbMPjx6Ndq-QNNnQ1hmFFRx5zweb4Dr6kpplmI8"},
      {3, "sha512", "d8d2613efa26de76856234ad20c59082c13b3e02595a32a5279d988f1d0c5ba8",
       "2NJhPvom3naFYjStIMWQgsE7PgJZWjKlJ52Yjx0MW6jbmWDrwVoXAAZsXQV91WtIGfoxkN1kS-d_21WoJ5nH6A"},
      {4, "blake2b512", "65624934418cc7b76666da77e988dfef512d2a2e8e5b8e602f4606879ecdae87",
       "ZWJJNEGMx7dmZtp36Yjf71EtKi6OW45gL0YGh57Nrof_LI7z0NROI2tb-nQ-MGCKa9sqjBDvv1EVA_ld2GaUOw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZAQData zaq = withKdf(c.kdf);
    EXPECT_EQ(zaqtest::toHex(ZaqKeySchedule::deriveRootKey(&zaq, kChannel)), c.rootHex);

    const vessa::Map in{{"zaq_combo", 5}};
    // Only the numbers and the hash vary between the cases; the direction is incoming throughout,
    // as it doesn't affect the keys.
    const vessa::Map params = ZaqKeySchedule::buildMessageParams(in, &zaq, kChannel, false).params;
    EXPECT_EQ(in.size(), 1u);  // the given map is not changed

    std::vector<std::string> keys;
    for (const auto& [k, v] : params) keys.push_back(k.asText());
    // The caller's own entries come first and the phase1 entries follow in a fixed order, so this
    // comparison checks the order as well as the names.
    EXPECT_EQ(keys, (std::vector<std::string>{"zaq_combo", "phase1_key_schedule_version",
                                              "phase1_kdf_function", "phase1_kdf_function_value",
                                              "phase1_effective_sequence", "phase1_root_key_b64",
                                              "phase1_associated_data"}));
    EXPECT_EQ(text(params, "phase1_key_schedule_version"), "phase1-v1");
    EXPECT_EQ(text(params, "phase1_kdf_function"), c.name);
    EXPECT_EQ(*params.find("phase1_kdf_function_value"), vessa::Value(c.kdf));
    EXPECT_EQ(*params.find("phase1_effective_sequence"), vessa::Value(0));
    // The phase1 key is the whole digest; the root key its first 32 bytes.
    EXPECT_EQ(text(params, "phase1_root_key_b64"), c.phase1Text);
    // Decoding the text ties the two columns of the table together: for sha384 it gives 48 bytes,
    // or 96 hex digits, of which the first 64 must equal the root key.
    EXPECT_EQ(zaqtest::toHex(ZaqLayerKeys::decodeBase64UrlNoPad(c.phase1Text)).substr(0, 64),
              c.rootHex);
  }
}

TEST(ZaqKeySchedule, KdfNumbersOutsideTheTableMeanSha256) {
  const ZAQData seven = withKdf(7);
  const ZAQData one = withKdf(1);
  EXPECT_EQ(ZaqKeySchedule::kdfFunctionOf(&seven), ZaqKdfFunction::sha256);
  // Not only the reported hash but also the derived key must match that of kdf 1, so the fallback
  // is applied in the derivation too.
  EXPECT_EQ(ZaqKeySchedule::deriveRootKey(&seven, kChannel),
            ZaqKeySchedule::deriveRootKey(&one, kChannel));
  EXPECT_EQ(ZaqKeySchedule::kdfFunctionOf(nullptr), ZaqKdfFunction::sha256);
  // Settings read from a map take kdf texts: "abc" is SHA-256, "2" is SHA-384.
  EXPECT_EQ(ZaqKeySchedule::kdfFunctionOf(ZAQData::fromMap({{"kdfFunction", "abc"}}).get()),
            ZaqKdfFunction::sha256);
  // fromMap returns a smart pointer whose temporary lives until the end of the full expression, so
  // the raw pointer stays valid during the call.
  EXPECT_EQ(ZaqKeySchedule::kdfFunctionOf(ZAQData::fromMap({{"kdfFunction", "2"}}).get()),
            ZaqKdfFunction::sha384);
}

TEST(ZaqKeySchedule, KeyTextsAreUnpaddedBase64Url) {
  struct Case {
    size_t bytes;
    size_t chars;
  };
  // Without padding, n bytes take 4n/3 characters rounded up: 1 byte gives 2, 32 give 43, 48 give
  // exactly 64 and 64 give 86.
  for (const Case c :
       {Case{0, 0}, Case{1, 2}, Case{2, 3}, Case{3, 4}, Case{32, 43}, Case{48, 64}, Case{64, 86}}) {
    // 0xFB is chosen because three such bytes encode to "-_v7", which standard base64 writes as
    // "+/v7". A wrong alphabet would therefore be caught by the search below.
    const std::string t = ZaqKeySchedule::keyText(vessa::Bytes(c.bytes, 0xFB));
    EXPECT_EQ(t.size(), c.chars) << c.bytes;
    EXPECT_EQ(t.find_first_of("=+/"), std::string::npos) << t;
  }
  // The 16 bits split into 62, 63 and a last group of 1111, filled up with two zero bits to 60:
  // "-", "_" and "8".
  EXPECT_EQ(ZaqKeySchedule::keyText({0xFB, 0xFF}), "-_8");
}

TEST(ZaqKeySchedule, AssociatedDataMapAndDirections) {
  ZAQDataOptions o;
  o.kdfFunction = 3;
  const ZAQData zaq(1, 0, o);
  // The last argument selects the direction: true gives "out", false gives "in".
  const vessa::Map ad = ZaqKeySchedule::associatedData(&zaq, kChannel, "phase1-v1", 0, true);
  EXPECT_EQ(ad, (vessa::Map{{"v", "phase1-v1"},
                            {"channel_uuid", kChannel},
                            {"zaq_combo", 1},
                            {"zaq_iterations", 0},
                            {"message_sequence", 0},
                            {"direction", "out"},
                            {"kdf_function", "sha512"},
                            {"kdf_function_value", 3}}));
  // The order of the entries is checked separately, in addition to the equality of the maps above.
  std::vector<std::string> order;
  for (const auto& [k, v] : ad) order.push_back(k.asText());
  EXPECT_EQ(order, (std::vector<std::string>{"v", "channel_uuid", "zaq_combo", "zaq_iterations",
                                             "message_sequence", "direction", "kdf_function",
                                             "kdf_function_value"}));

  // Both directions differ only in "direction".
  const vessa::Map out = ZaqKeySchedule::buildMessageParams({}, &zaq, kChannel, true).params;
  vessa::Map in = ZaqKeySchedule::buildMessageParams({}, &zaq, kChannel, false).params;
  EXPECT_EQ(in.find("phase1_associated_data")->asMap().find("direction")->asText(), "in");
  // Once this one field is rewritten, the maps must be equal. So the root key can't depend on the
  // direction, otherwise a receiver would derive a different key from the sender's.
  in.find("phase1_associated_data")->asMap().set("direction", "out");
  EXPECT_EQ(in, out);
}

TEST(ZaqKeySchedule, RatchetEntriesEncodeToTheSharedAssociatedData) {
  const ZAQData zaq = withKdf(1);
  // Here version, sequence and key are handed in instead of being derived from the settings, and
  // they must appear unchanged in the entries.
  const vessa::Map params = ZaqKeySchedule::withKeyEntries(
      {}, &zaq, kChannel, ZaqKeySchedule::kRatchetVersion, 42, vessa::Bytes(32, 7), false);
  EXPECT_EQ(text(params, "phase1_key_schedule_version"), "phase2-ratchet");
  EXPECT_EQ(*params.find("phase1_effective_sequence"), vessa::Value(42));
  EXPECT_EQ(text(params, "phase1_root_key_b64"), ZaqKeySchedule::keyText(vessa::Bytes(32, 7)));
  const auto bytes = ZaqProviderRouter::buildAssociatedDataBytes(params);
  // The result may be empty, so it is checked before being dereferenced.
  ASSERT_TRUE(bytes);
  // The encoded form sorts its keys and leaves out message_sequence and direction, although the
  // map holds both. Sender and receiver thus authenticate the same bytes even though their maps
  // say "out" and "in".
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
            "{\"channel_uuid\":\"" + kChannel +
                "\",\"kdf_function\":\"sha256\",\"kdf_function_value\":1,"
                "\"v\":\"phase2-ratchet\",\"zaq_combo\":5,\"zaq_iterations\":1}");
}

// What one member's device encrypts in a phase1 job (outgoing), another reads (incoming),
// for every hash, so that keys of every length reach the layers intact.
TEST(ZaqKeySchedule, Phase1JobsOfBothDirectionsReadEachOther) {
  // Only one provider is registered, so each layer of the sequence has to be served by this
  // executor.
  ZaqProviderRouter router{
      {{ZaqCryptoProvider::cryptography, std::make_shared<ZaqCryptographyExecutor>()}}};
  const vessa::Bytes message = zaqtest::bytesOf("{\"content\":\"phase one\"}");
  // The four hashes hand over phase1 keys of 32, 48, 64 and 64 bytes, so the layers also meet keys
  // longer than 32 bytes.
  for (int64_t kdf : {1, 2, 3, 4}) {
    SCOPED_TRACE(kdf);
    const ZAQData zaq = withKdf(kdf, 9, 2);
    // The same profile supplies the parameters and the cipher sequence to both sides, so the two
    // jobs differ only in their direction.
    const ChannelZaqProfile profile = ChannelZaqProfile::fromZaqData(&zaq);
    const auto out = ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kChannel, true);
    const auto in = ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, kChannel, false);
    const vessa::Bytes sealed =
        router.encrypt(kChannel, profile.cipherSequence(), out.params, message, 0);
    EXPECT_EQ(router.decrypt(profile.cipherSequence(), sealed, in.params), message);

    // Another channel's keys do not open it.
    const auto other = ZaqKeySchedule::buildMessageParams(profile.params(), &zaq, "x", false);
    // The channel id enters both the root label and the associated data, so key and authenticated
    // bytes both differ. The test requires a failure but leaves the exception type open.
    EXPECT_ANY_THROW(router.decrypt(profile.cipherSequence(), sealed, other.params));
  }
}

}  // namespace
