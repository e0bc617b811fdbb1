// The provider router: padding, canonical associated data, per-layer provider selection by the
// rotation seed, and whole cipher sequences written by one provider and read by the other.
#include "core/zaq/zaq_provider_router.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/data/records/zaq_data.h"
#include "core/zaq/channel_zaq_profile.h"
#include "core/zaq/crypto_wolf_ssl.h"
#include "core/zaq/zaq_cryptography_executor.h"
#include "core/zaq/zaq_errors.h"
#include "core/zaq/zaq_rotation_seed.h"
#include "tests/core/zaq/zaq_test_support.h"

namespace {

using Bytes = vessa::Bytes;
using P = ZaqCryptoProvider;
using zaqtest::bytesOf;

const std::string kUuid = "3f2a9c1e-7b4d-4e8a-9f10-2c5d6e7f8a9b";

vessa::Map adMap(const std::string& v, int64_t sequence, const std::string& direction) {
  vessa::Map ad;
  ad.set("v", v);
  ad.set("channel_uuid", kUuid);
  ad.set("zaq_combo", 5);
  ad.set("zaq_iterations", 1);
  ad.set("message_sequence", sequence);
  ad.set("direction", direction);
  ad.set("kdf_function", "sha256");
  ad.set("kdf_function_value", 1);
  return ad;
}

vessa::Map messageParams(const std::string& v = "phase2-ratchet", vessa::Bytes root = {}) {
  vessa::Map params = zaqtest::paramsWithRoot(std::move(root));
  params.set("phase1_associated_data", adMap(v, 9, "out"));
  return params;
}

std::string text(const std::optional<Bytes>& b) {
  return b ? std::string(b->begin(), b->end()) : "<none>";
}

// ---- padding ----

TEST(ZaqPadding, Goldens) {
  const struct {
    size_t n;
    size_t total;
    Bytes trailer;
  } cases[] = {
      {100, 256, {0x9C, 0x00, 0x00, 0x00}},
      {221, 512, {0x23, 0x01, 0x00, 0x00}},
      {0, 256, {0x00, 0x01, 0x00, 0x00}},
      {220, 256, {0x24, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes plain(c.n, 0x61);
    const Bytes padded = ZaqProviderRouter::applyPadding(plain, {});
    ASSERT_EQ(padded.size(), c.total) << c.n;
    EXPECT_EQ(Bytes(padded.begin(), padded.begin() + c.n), plain);
    EXPECT_EQ(Bytes(padded.end() - 4, padded.end()), c.trailer);
    EXPECT_EQ(ZaqProviderRouter::stripPadding(padded), plain);
  }
}

TEST(ZaqPadding, FillerIsRandom) {
  const Bytes a = ZaqProviderRouter::applyPadding(bytesOf("m"), {});
  const Bytes b = ZaqProviderRouter::applyPadding(bytesOf("m"), {});
  EXPECT_NE(Bytes(a.begin() + 1, a.end() - 4), Bytes(b.begin() + 1, b.end() - 4));
}

TEST(ZaqPadding, BlockAndMinimumFromParams) {
  for (int64_t block : {0, 1, -5}) {
    vessa::Map params;
    params.set("zaq_block_size", block);
    EXPECT_EQ(ZaqProviderRouter::applyPadding(Bytes(10), params).size(), 10u + 32u + 4u);
  }
  vessa::Map params;
  params.set("zaq_block_size", 64);
  params.set("zaq_min_padding_bytes", 0);
  EXPECT_EQ(ZaqProviderRouter::applyPadding(Bytes(60), params).size(), 64u);
  EXPECT_EQ(ZaqProviderRouter::applyPadding(Bytes(61), params).size(), 128u);

  // A padding length below 4, or beyond what the 32-bit trailer can hold, is refused.
  params.set("zaq_block_size", 1);
  params.set("zaq_min_padding_bytes", -1);
  EXPECT_THROW(ZaqProviderRouter::applyPadding(Bytes(10), params), ZaqRangeError);
  params.set("zaq_min_padding_bytes", 0);
  EXPECT_EQ(ZaqProviderRouter::applyPadding(Bytes(10), params).size(), 14u);
  // A negative minimum is fine while the block rounding still leaves room for the trailer.
  params.set("zaq_block_size", 64);
  params.set("zaq_min_padding_bytes", -8);
  EXPECT_EQ(ZaqProviderRouter::applyPadding(Bytes(10), params).size(), 64u);
  params.set("zaq_block_size", int64_t{1} << 40);
  params.set("zaq_min_padding_bytes", 32);
  EXPECT_THROW(ZaqProviderRouter::applyPadding(Bytes(10), params), ZaqRangeError);
  params.set("zaq_block_size", "256");
  EXPECT_THROW(ZaqProviderRouter::applyPadding(Bytes(10), params), ZaqArgumentError);
}

// Block size and minimum come from channel settings, which can arrive in another user's share
// package: each is capped at 64 KiB, by the router and when the channel's profile is built.
TEST(ZaqPadding, SettingsAbove64KiBAreRefused) {
  struct Case {
    int64_t minimum, block;
    bool accepted;
  };
  const Bytes plain(100, 0x41);
  for (const Case& c : {Case{65536, 65536, true}, Case{65537, 256, false}, Case{32, 65537, false},
                        Case{int64_t{1} << 40, 256, false}}) {
    SCOPED_TRACE(std::to_string(c.minimum) + "/" + std::to_string(c.block));
    const vessa::Map params{{"zaq_min_padding_bytes", c.minimum}, {"zaq_block_size", c.block}};
    const ZAQData zaq(5, 1, ZAQDataOptions{.minPaddingBytes = c.minimum, .blockSize = c.block});
    if (c.accepted) {
      EXPECT_EQ(ZaqProviderRouter::applyPadding(plain, params).size(), 2u * 65536);
      EXPECT_NO_THROW(ChannelZaqProfile::fromZaqData(&zaq));
    } else {
      EXPECT_THROW(ZaqProviderRouter::applyPadding(plain, params), ZaqRangeError);
      EXPECT_THROW(ChannelZaqProfile::fromZaqData(&zaq), ZaqRangeError);
    }
  }
}

TEST(ZaqPadding, TrailersThatDoNotFitLeaveTheDataAsItIs) {
  const Bytes tooShort = {1, 2, 3};
  EXPECT_EQ(ZaqProviderRouter::stripPadding(tooShort), tooShort);
  const Bytes three = {9, 9, 9, 3, 0, 0, 0};
  EXPECT_EQ(ZaqProviderRouter::stripPadding(three), three);
  const Bytes beyond = {9, 9, 9, 8, 0, 0, 0};
  EXPECT_EQ(ZaqProviderRouter::stripPadding(beyond), beyond);
  const Bytes huge = {9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ZaqProviderRouter::stripPadding(huge), huge);
  EXPECT_TRUE(ZaqProviderRouter::stripPadding({9, 9, 9, 7, 0, 0, 0}).empty());
  EXPECT_EQ(ZaqProviderRouter::stripPadding({9, 4, 0, 0, 0}), Bytes{9});
}

// ---- associated data ----

TEST(ZaqAssociatedData, CanonicalBytesOfARatchetContext) {
  const auto ad = ZaqProviderRouter::buildAssociatedDataBytes(messageParams());
  EXPECT_EQ(text(ad), "{\"channel_uuid\":\"" + kUuid +
                          "\",\"kdf_function\":\"sha256\",\"kdf_function_value\":1,"
                          "\"v\":\"phase2-ratchet\",\"zaq_combo\":5,\"zaq_iterations\":1}");
}

TEST(ZaqAssociatedData, DirectionAndSequenceDoNotMatterButVersionDoes) {
  vessa::Map a, b, c;
  a.set("phase1_associated_data", adMap("phase1-v1", 0, "out"));
  b.set("phase1_associated_data", adMap("phase1-v1", 77, "in"));
  c.set("phase1_associated_data", adMap("phase2-ratchet", 0, "out"));
  EXPECT_EQ(ZaqProviderRouter::buildAssociatedDataBytes(a),
            ZaqProviderRouter::buildAssociatedDataBytes(b));
  EXPECT_NE(ZaqProviderRouter::buildAssociatedDataBytes(a),
            ZaqProviderRouter::buildAssociatedDataBytes(c));
  EXPECT_FALSE(ZaqProviderRouter::buildAssociatedDataBytes(zaqtest::paramsWithRoot()));
}

TEST(ZaqAssociatedData, SortsByUtf16AndEscapesLikeJson) {
  vessa::Map inner;
  inner.set("\xEF\xBD\xA1", 2);      // U+FF61: after the emoji in UTF-16 order
  inner.set("\xF0\x9F\x98\x80", 1);  // U+1F600, a surrogate pair
  inner.set(10, "ten");              // keys become text
  vessa::Map top;
  top.set("b", inner);
  top.set("B",
          vessa::List{3, "q\"\\\n\x01\x7F\xC3\xA9", true, nullptr, vessa::Map{{"z", 1}, {"y", 2}}});
  top.set("a", 1.5);
  top.set("direction", "in");  // dropped at the top level only
  inner.set("direction", "kept");
  top.set("c", inner);
  vessa::Map params;
  params.set("phase1_associated_data", top);
  EXPECT_EQ(text(ZaqProviderRouter::buildAssociatedDataBytes(params)),
            "{\"B\":[3,\"q\\\"\\\\\\n\\u0001\x7F\xC3\xA9\",true,null,{\"y\":2,\"z\":1}],"
            "\"a\":1.5,"
            "\"b\":{\"10\":\"ten\",\"\xF0\x9F\x98\x80\":1,\"\xEF\xBD\xA1\":2},"
            "\"c\":{\"10\":\"ten\",\"direction\":\"kept\",\"\xF0\x9F\x98\x80\":1,"
            "\"\xEF\xBD\xA1\":2}}");
}

// Keys that are not texts are written as their text form and sorted among the others; values
// nested past the JSON codec's bound are refused.
TEST(ZaqAssociatedData, NonTextKeysKnownAnswerAndDepthBound) {
  vessa::Map top;
  top.set(2, "two");
  top.set(10, vessa::IntList{1, 2});
  top.set("1", vessa::Map{{7, false}, {-3, 0.5}});
  top.set(-3, nullptr);
  top.set("message_sequence", 5);
  vessa::Map params;
  params.set("phase1_associated_data", top);
  EXPECT_EQ(text(ZaqProviderRouter::buildAssociatedDataBytes(params)),
            "{\"-3\":null,\"1\":{\"-3\":0.5,\"7\":false},\"10\":[1,2],\"2\":\"two\"}");

  vessa::Value deep = vessa::List{1};
  for (int i = 0; i < ZaqProviderRouter::kAssociatedDataMaxDepth + 1; ++i) deep = vessa::List{deep};
  params.set("phase1_associated_data", deep);
  EXPECT_THROW(ZaqProviderRouter::buildAssociatedDataBytes(params), ZaqArgumentError);
}

// Each thread keeps the last entry it wrote with its text, and a following entry that differs
// only in the top-level entries left out gets it too. Entries that compare equal but write
// differently (entry order among keys of the same text, the sign of a zero) must not share a
// text, and a changed entry must not get the old one.
TEST(ZaqAssociatedData, RepeatedEntriesAnswerTheirOwnText) {
  const auto paramsOf = [](vessa::Value entry) {
    vessa::Map params;
    params.set("phase1_associated_data", std::move(entry));
    return params;
  };
  // The text on a thread that has written nothing before.
  const auto fresh = [](const vessa::Map& params) {
    std::optional<Bytes> out;
    std::thread([&] { out = ZaqProviderRouter::buildAssociatedDataBytes(params); }).join();
    return out;
  };
  vessa::Map intFirst, textFirst;
  intFirst.set(1, "int key");
  intFirst.set("1", "text key");
  textFirst.set("1", "text key");
  textFirst.set(1, "int key");
  ASSERT_EQ(vessa::Value(intFirst), vessa::Value(textFirst));
  const std::vector<vessa::Map> sequence = {
      paramsOf(intFirst),
      paramsOf(textFirst),
      paramsOf(vessa::Map{{"x", 0.0}}),
      paramsOf(vessa::Map{{"x", -0.0}}),
      paramsOf(vessa::Map{{"x", -0.0}}),
      messageParams(),
      paramsOf(vessa::Map{{"v", "phase2-ratchet"}}),
      paramsOf(vessa::Map{{"v", "phase1-v1"}}),
      messageParams(),
      // Ratchet messages: their own sequence and direction, one text; only at the top level.
      paramsOf(adMap("phase2-ratchet", 10, "out")),
      paramsOf(adMap("phase2-ratchet", 11, "in")),
      paramsOf(adMap("phase1-v1", 12, "out")),
      paramsOf(vessa::Map{{"x", vessa::Map{{"message_sequence", 1}}}}),
      paramsOf(vessa::Map{{"x", vessa::Map{{"message_sequence", 2}}}}),
  };
  std::vector<std::optional<Bytes>> texts;
  for (const vessa::Map& params : sequence) {
    texts.push_back(ZaqProviderRouter::buildAssociatedDataBytes(params));
    EXPECT_EQ(texts.back(), fresh(params)) << text(texts.back());
  }
  // The pairs above do write differently, so a shared text would have shown.
  EXPECT_NE(texts[0], texts[1]);
  EXPECT_NE(texts[2], texts[3]);
  EXPECT_NE(texts[6], texts[7]);
  EXPECT_EQ(texts[9], texts[10]);
  EXPECT_NE(texts[10], texts[11]);
  EXPECT_NE(texts[12], texts[13]);
}

TEST(ZaqAssociatedData, ListsTextsAndUnwritableValues) {
  vessa::Map params;
  params.set("phase1_associated_data",
             vessa::List{vessa::Map{{"direction", "out"}, {"a", 1}}, "x"});
  EXPECT_EQ(text(ZaqProviderRouter::buildAssociatedDataBytes(params)),
            "[{\"a\":1,\"direction\":\"out\"},\"x\"]");
  params.set("phase1_associated_data", "plain text");
  EXPECT_EQ(text(ZaqProviderRouter::buildAssociatedDataBytes(params)), "plain text");
  params.set("phase1_associated_data", 42);
  EXPECT_EQ(text(ZaqProviderRouter::buildAssociatedDataBytes(params)), "42");
  params.set("phase1_associated_data", vessa::Map{{"k", Bytes{1, 2}}});
  EXPECT_THROW(ZaqProviderRouter::buildAssociatedDataBytes(params), ZaqArgumentError);
  params.set("phase1_associated_data", vessa::Map{{"k", std::string("\xC3")}});
  EXPECT_THROW(ZaqProviderRouter::buildAssociatedDataBytes(params), ZaqArgumentError);
}

// ---- rotation seed ----

Bytes hmac(const Bytes& key, const Bytes& data) {
  Bytes out(32);
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &len);
  return out;
}

TEST(ZaqRotationSeed, SeedPagesAndSelectionFollowTheFormat) {
  for (int64_t counter : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{0x0102030405060708}}) {
    Bytes be(8);
    for (int i = 0; i < 8; ++i)
      be[i] = static_cast<uint8_t>(static_cast<uint64_t>(counter) >> (56 - 8 * i));
    const Bytes seed = hmac(bytesOf(kUuid), be);
    const Bytes page1 = hmac(seed, bytesOf("|page|1"));
    const Bytes page2 = hmac(seed, bytesOf("|page|2"));
    ZaqRotationSeed rs = ZaqRotationSeed::derive(kUuid, counter);
    ASSERT_EQ(Bytes(rs.seed().begin(), rs.seed().end()), seed);
    for (int layer = 0; layer < 48; ++layer) {
      const Bytes& page = layer < 16 ? seed : layer < 32 ? page1 : page2;
      const size_t off = (layer % 16) * 2;
      const unsigned v = page[off] * 256u + page[off + 1];
      const P expected = v % 2 == 0 ? P::cryptography : P::wolfssl;
      EXPECT_EQ(rs.selectProvider(layer, 12), expected) << "layer " << layer;
    }
    EXPECT_EQ(rs.selectProvider(5, 15), P::wolfssl);
    EXPECT_EQ(rs.selectProvider(5, 30), P::wolfssl);
  }
  ZaqRotationSeed rs = ZaqRotationSeed::derive(kUuid, 0);
  try {
    rs.selectProvider(3, 99);
    ADD_FAILURE();
  } catch (const ZaqStateError& e) {
    EXPECT_STREQ(e.what(), "No available provider supports cipher 99 for layer 3");
  }
}

// ---- router over fake executors ----

struct Call {
  char provider;
  int cipher;
  int layer;
  bool encrypt;
  std::string ad;
};

// Appends (encrypt) or removes (decrypt) one marker byte and records the call.
class RecordingExecutor : public ZaqCipherExecutor {
 public:
  RecordingExecutor(char name, std::vector<Call>& calls, int failAtLayer = -1)
      : name_(name), calls_(calls), failAtLayer_(failAtLayer) {}
  Bytes executeSingleCipher(const Bytes& data, int cipherId, const vessa::Map&, bool isEncrypt,
                            int layerIndex, const std::optional<Bytes>& ad) override {
    calls_.push_back({name_, cipherId, layerIndex, isEncrypt, text(ad)});
    if (layerIndex == failAtLayer_) throw ZaqArgumentError("layer failed");
    Bytes out = data;
    if (isEncrypt) {
      out.push_back(static_cast<uint8_t>(layerIndex));
    } else {
      EXPECT_EQ(out.back(), static_cast<uint8_t>(layerIndex));
      out.pop_back();
    }
    return out;
  }

 private:
  char name_;
  std::vector<Call>& calls_;
  int failAtLayer_;
};

TEST(ZaqProviderRouter, NeedsAnExecutor) {
  try {
    ZaqProviderRouter router({});
    ADD_FAILURE();
  } catch (const ZaqArgumentError& e) {
    EXPECT_STREQ(e.what(), "At least one ZaqCipherExecutor must be provided");
  }
  EXPECT_THROW(ZaqProviderRouter({{P::wolfssl, nullptr}}), ZaqArgumentError);
}

TEST(ZaqProviderRouter, SeedPicksTheProviderOfEachLayerAndDecryptUsesCatalogOrder) {
  std::vector<Call> calls;
  ZaqProviderRouter router({{P::cryptography, std::make_shared<RecordingExecutor>('s', calls)},
                            {P::wolfssl, std::make_shared<RecordingExecutor>('n', calls)}});
  const std::vector<int> sequence(40, 12);
  const vessa::Map params = messageParams();
  const Bytes sealed = router.encrypt(kUuid, sequence, params, bytesOf("hi"), 7);
  ZaqRotationSeed seed = ZaqRotationSeed::derive(kUuid, 7);
  const std::string ad = text(ZaqProviderRouter::buildAssociatedDataBytes(params));
  ASSERT_EQ(calls.size(), 40u);
  int native = 0;
  for (int i = 0; i < 40; ++i) {
    const char expected = seed.selectProvider(i, 12) == P::wolfssl ? 'n' : 's';
    native += expected == 'n';
    EXPECT_EQ(calls[i].provider, expected);
    EXPECT_EQ(calls[i].layer, i);
    EXPECT_TRUE(calls[i].encrypt);
    EXPECT_EQ(calls[i].ad, ad);
  }
  EXPECT_GT(native, 0);
  EXPECT_LT(native, 40);
  EXPECT_EQ(sealed.size(), 256u + 40u);  // padded plaintext plus one marker per layer

  calls.clear();
  EXPECT_EQ(router.decrypt(sequence, sealed, params), bytesOf("hi"));
  ASSERT_EQ(calls.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(calls[i].provider, 's');
    EXPECT_EQ(calls[i].layer, 39 - i);
    EXPECT_FALSE(calls[i].encrypt);
  }
}

TEST(ZaqProviderRouter, SoftwareOnlyRouterTakesTheLayersTheSeedGaveToTheNativeProvider) {
  std::vector<Call> calls;
  ZaqProviderRouter router({{P::cryptography, std::make_shared<RecordingExecutor>('s', calls)}});
  router.encrypt(kUuid, std::vector<int>(40, 12), zaqtest::paramsWithRoot(), {}, 3);
  ASSERT_EQ(calls.size(), 40u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.provider, 's');
    EXPECT_EQ(c.ad, "<none>");  // no associated-data entry: every layer gets none
  }
}

TEST(ZaqProviderRouter, AFailingLayerEndsTheCall) {
  std::vector<Call> calls;
  ZaqProviderRouter router({{P::cryptography, std::make_shared<RecordingExecutor>('s', calls, 2)}});
  EXPECT_THROW(router.encrypt(kUuid, {12, 13, 14, 32, 33}, {}, {}, 0), ZaqArgumentError);
  EXPECT_EQ(calls.size(), 3u);
  calls.clear();
  EXPECT_THROW(router.decrypt({12, 13, 14, 32, 33}, Bytes{0, 1, 2, 3, 4}, {}), ZaqArgumentError);
  EXPECT_EQ(calls.size(), 3u);  // layers 4, 3, 2
}

TEST(ZaqProviderRouter, MissingExecutorsAreNamed) {
  std::vector<Call> calls;
  auto software = std::make_shared<RecordingExecutor>('s', calls);
  ZaqProviderRouter softwareOnly({{P::cryptography, software}});
  ZaqProviderRouter both(
      {{P::cryptography, software}, {P::wolfssl, std::make_shared<RecordingExecutor>('n', calls)}});
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const ZaqStateError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] {
              softwareOnly.encrypt(kUuid, {12, 15}, {}, {}, 0);
            }),
            "No executor available for cipher 15 at layer 1 (seed selected wolfssl, executors: "
            "cryptography)");
  EXPECT_EQ(message([&] { softwareOnly.decrypt({15}, Bytes(300), {}); }),
            "No executor available for cipher 15 at layer 0 (executors: cryptography)");
  EXPECT_EQ(message([&] { both.encrypt(kUuid, {99}, {}, {}, 0); }),
            "No available provider supports cipher 99 for layer 0");
  EXPECT_EQ(message([&] {
              both.decrypt({12, 99}, Bytes(300), {});
            }),
            "No executor available for cipher 99 at layer 1 (executors: cryptography, wolfssl)");
}

// ---- router over the real providers ----

class ZaqRouterChains : public zaqtest::Routers {};

TEST_F(ZaqRouterChains, Combo0OnlyPads) {
  const Bytes out = both_.encrypt(kUuid, {}, {}, {}, 0);
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_TRUE(both_.decrypt({}, out, {}).empty());
  const Bytes message = bytesOf("{\"t\":\"hello\"}");
  const Bytes padded = softwareOnly_.encrypt(kUuid, {}, {}, message, 5);
  EXPECT_EQ(Bytes(padded.begin(), padded.begin() + message.size()), message);
  EXPECT_EQ(nativeOnly_.decrypt({}, padded, {}), message);
}

// Every combination's cipher sequence, written by one provider and read by the other, and
// written with the seed's mix and read by either.
TEST_F(ZaqRouterChains, EverySequenceCrossesProviders) {
  const std::vector<std::vector<int>> sequences = {
      {12, 13, 32, 33}, {13, 14, 12}, {12, 13, 33},        {14, 32, 33}, {12}, {13}, {14},
      {12, 13},         {12, 13, 14}, {12, 13, 14, 32, 33}};
  const vessa::Map params = messageParams();
  const Bytes message = bytesOf("{\"m\":\"crossing providers\"}");
  for (const auto& sequence : sequences) {
    // Five iterations of the longest sequences pass 16 layers and use a second seed page.
    std::vector<int> repeated;
    for (int i = 0; i < 5; ++i) repeated.insert(repeated.end(), sequence.begin(), sequence.end());
    const std::vector<const std::vector<int>*> variants = {&sequence, &repeated};
    for (const auto* seq : variants) {
      SCOPED_TRACE("layers " + std::to_string(seq->size()) + " first " +
                   std::to_string(seq->front()));
      const Bytes bySoftware = softwareOnly_.encrypt(kUuid, *seq, params, message, 1);
      EXPECT_EQ(nativeOnly_.decrypt(*seq, bySoftware, params), message);
      const Bytes byNative = nativeOnly_.encrypt(kUuid, *seq, params, message, 2);
      EXPECT_EQ(softwareOnly_.decrypt(*seq, byNative, params), message);
      for (int64_t counter : {3, 4, 5}) {
        const Bytes mixed = both_.encrypt(kUuid, *seq, params, message, counter);
        EXPECT_EQ(softwareOnly_.decrypt(*seq, mixed, params), message);
        EXPECT_EQ(nativeOnly_.decrypt(*seq, mixed, params), message);
        EXPECT_EQ(both_.decrypt(*seq, mixed, params), message);
      }
    }
  }
}

// The chain runs its layers in place in one buffer; what it writes and reads must stay byte
// for byte the layer-by-layer format: padding, then each layer's output as the single-layer
// call gives it. Every layer of the chain's output is peeled off by that call (the tags prove
// the bytes), and a message built by it layer by layer is read by the chain, large ones too.
TEST_F(ZaqRouterChains, InPlaceChainKeepsTheLayerByLayerFormat) {
  const vessa::Map params = messageParams();
  const std::optional<Bytes> ad = ZaqProviderRouter::buildAssociatedDataBytes(params);
  const std::vector<int> sequence = {12, 13, 14, 32, 33, 14, 12};
  const size_t overhead = 28 + 28 + 40 + 64 + 64 + 40 + 28;
  for (size_t n : {size_t{0}, size_t{219}, size_t{65536}, size_t{(1 << 20) + 3}}) {
    SCOPED_TRACE("size " + std::to_string(n));
    Bytes message(n);
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i * 31 + 5);
    const size_t padded = (n + 32 + 4 + 255) / 256 * 256;

    const Bytes sealed = both_.encrypt(kUuid, sequence, params, message, 21);
    ASSERT_EQ(sealed.size(), padded + overhead);
    // A message handed over is sealed in its own storage when its capacity has the room, else
    // in a copy; the same bytes either way.
    for (size_t room : {size_t{0}, padded - n + overhead}) {
      Bytes own;
      own.reserve(n + room);
      own.assign(message.begin(), message.end());
      const uint8_t* storage = own.data();
      const Bytes moved = both_.encrypt(kUuid, sequence, params, std::move(own), 21);
      ASSERT_EQ(moved.size(), sealed.size());
      EXPECT_EQ(moved.data() == storage, room > 0);
      EXPECT_EQ(nativeOnly_.decrypt(sequence, moved, params), message);
    }
    Bytes peeled = sealed;
    for (size_t i = sequence.size(); i-- > 0;)
      peeled = software_->executeSingleCipher(peeled, sequence[i], params, false,
                                              static_cast<int>(i), ad);
    ASSERT_EQ(peeled.size(), padded);
    EXPECT_EQ(Bytes(peeled.begin(), peeled.begin() + static_cast<std::ptrdiff_t>(n)), message);
    const uint32_t pad = static_cast<uint32_t>(padded - n);
    EXPECT_EQ(Bytes(peeled.end() - 4, peeled.end()),
              (Bytes{static_cast<uint8_t>(pad), static_cast<uint8_t>(pad >> 8), 0, 0}));

    Bytes built = ZaqProviderRouter::applyPadding(message, params);
    for (size_t i = 0; i < sequence.size(); ++i)
      built = (i % 2 ? native_ : software_)
                  ->executeSingleCipher(built, sequence[i], params, true, static_cast<int>(i), ad);
    EXPECT_EQ(softwareOnly_.decrypt(sequence, built, params), message);
    EXPECT_EQ(nativeOnly_.decrypt(sequence, built, params), message);
  }
}

// A file sealed in pieces, each layer on a thread of its own once it is large, is what the
// whole-buffer chain writes: the same length, read by either provider, and peeled layer by
// layer by the single-layer call. The body's pieces are the plaintext's own bytes, in order.
TEST_F(ZaqRouterChains, SealingInPiecesWritesTheChainsFormat) {
  const vessa::Map params = messageParams();
  const std::optional<Bytes> ad = ZaqProviderRouter::buildAssociatedDataBytes(params);
  const std::vector<int> sequence = {12, 13, 14, 32, 33, 14, 12};
  ASSERT_TRUE(ZaqProviderRouter::sealsInPieces(sequence));
  for (size_t n : {size_t{0}, size_t{219}, size_t{512 * 1024 + 1}, size_t{(9 << 20) + 7}}) {
    SCOPED_TRACE("size " + std::to_string(n));
    Bytes message(n);
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i * 31 + 5);
    Bytes plain = message;
    Bytes sealed;
    size_t nextInPlace = 0;  // where the next in-place piece must start
    const int64_t total =
        ZaqProviderRouter::sealInPieces(sequence, params, plain.data(), plain.size(),
                                        [&](const uint8_t* data, size_t size, bool inPlace) {
                                          if (inPlace) {
                                            EXPECT_EQ(data, plain.data() + nextInPlace);
                                            nextInPlace += size;
                                          }
                                          sealed.insert(sealed.end(), data, data + size);
                                        });
    EXPECT_EQ(nextInPlace, n);
    ASSERT_EQ(static_cast<size_t>(total), sealed.size());
    ASSERT_EQ(sealed.size(), both_.encrypt(kUuid, sequence, params, message, 3).size());
    EXPECT_EQ(softwareOnly_.decrypt(sequence, sealed, params), message);
    EXPECT_EQ(nativeOnly_.decrypt(sequence, sealed, params), message);
    Bytes peeled = sealed;
    for (size_t i = sequence.size(); i-- > 0;)
      peeled = software_->executeSingleCipher(peeled, sequence[i], params, false,
                                              static_cast<int>(i), ad);
    EXPECT_EQ(ZaqProviderRouter::stripPadding(peeled), message);
  }
}

// Only chains whose every layer runs in pieces are sealed so; a failure of what takes the
// pieces ends the seal with that failure, and nothing comes out after it.
TEST_F(ZaqRouterChains, SealingInPiecesRefusesOtherChainsAndStopsAtAFailure) {
  const struct {
    std::vector<int> sequence;
    bool inPieces;
  } chains[] = {{{12, 13, 14, 32, 33}, true},
                {{}, false},
                {{12, 15}, false},
                {{1, 12}, false},
                {{30}, false}};
  for (const auto& c : chains)
    EXPECT_EQ(ZaqProviderRouter::sealsInPieces(c.sequence), c.inPieces) << c.sequence.size();

  const vessa::Map params = messageParams();
  for (size_t n : {size_t{3 << 20}, size_t{12 << 20}}) {
    SCOPED_TRACE("size " + std::to_string(n));
    Bytes plain(n, 0x42);
    int calls = 0;
    int callsAfterFailure = 0;
    auto out = [&](const uint8_t*, size_t, bool) {
      if (calls >= 5) ++callsAfterFailure;
      if (++calls == 5) throw std::runtime_error("disk full");
    };
    try {
      ZaqProviderRouter::sealInPieces({12, 13, 14}, params, plain.data(), plain.size(), out);
      ADD_FAILURE() << "the seal went on after its pieces failed";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(callsAfterFailure, 0);
  }
}

TEST_F(ZaqRouterChains, TamperWrongKeyAndWrongAssociatedDataFail) {
  const vessa::Map params = messageParams();
  auto error = [](const ZaqProviderRouter& r, const std::vector<int>& seq, const Bytes& data,
                  const vessa::Map& p) {
    try {
      r.decrypt(seq, data, p);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string nativeAead = "AEAD authentication failed — message tampered or wrong key";

  const std::vector<int> full = {12, 13, 14, 32, 33};
  Bytes sealed = both_.encrypt(kUuid, full, params, bytesOf("secret"), 11);
  Bytes damaged = sealed;
  damaged[40] ^= 0x10;
  EXPECT_EQ(error(softwareOnly_, full, damaged, params), "MAC verification failed");
  EXPECT_EQ(error(nativeOnly_, full, damaged, params), "Hash verification failed");

  // The digest layer binds no key, so the HMAC layer below it reports the wrong key.
  const vessa::Map otherRoot = messageParams("phase2-ratchet", Bytes(32, 0x77));
  EXPECT_EQ(error(both_, full, sealed, otherRoot), "MAC verification failed");

  const std::vector<int> aead = {13, 14};
  sealed = both_.encrypt(kUuid, aead, params, bytesOf("secret"), 11);
  EXPECT_EQ(error(softwareOnly_, aead, sealed, otherRoot),
            "XChaCha20-Poly1305 authentication failed");
  EXPECT_EQ(error(nativeOnly_, aead, sealed, otherRoot), nativeAead);
  const vessa::Map otherVersion = messageParams("phase1-v1");
  EXPECT_EQ(error(softwareOnly_, aead, sealed, otherVersion),
            "XChaCha20-Poly1305 authentication failed");
  EXPECT_EQ(error(nativeOnly_, aead, sealed, otherVersion), nativeAead);
  // Another direction or message sequence in the map is the same associated data.
  vessa::Map otherDirection = zaqtest::paramsWithRoot();
  otherDirection.set("phase1_associated_data", adMap("phase2-ratchet", 1234, "in"));
  EXPECT_EQ(both_.decrypt(aead, sealed, otherDirection), bytesOf("secret"));
}

}  // namespace
