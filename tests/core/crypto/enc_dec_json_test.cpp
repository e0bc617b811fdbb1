// The plain JSON codec: what maps become as bytes, what bytes are refused, and the kinds that
// survive the round trip.
#include "core/crypto/enc_dec_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/core/async/run_task.h"
#include "tests/core/qt_test_app.h"

namespace {

using vessa::Bytes;
using vessa::Map;
using vessa::Value;

// Runs the JSON codec in both directions and pins exact text, value kinds and refusals. The
// helpers build a fresh EncDecJson per call and wait for its task through runTask, so the cases
// compare plain strings and maps. Unusable input shows up as JsonDecodeError, a value that cannot
// be written as JsonEncodeError. Cases that run tasks call qtApp first.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes encrypt(const Map& m) { return vornel_test::runTask(EncDecJson().encrypt(m)); }
Map decrypt(const Bytes& b) { return vornel_test::runTask(EncDecJson().decrypt(b)); }

// The depth counts array levels with the innermost one empty: nested(3) gives "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(EncDecJson, WritesCompactUtf8Json) {
  vornel_test::qtApp();
  EXPECT_EQ(textOf(encrypt({})), "{}");
  // A whole real is written as 1.0, not 1, so its text differs from an integer's. IntList and
  // Bytes both become plain number arrays.
  Map m{{"text", "Grüße, 世界 🙂"},
        {"n", 42},
        {"r", 1.0},
        {"flag", true},
        {"none", nullptr},
        {"list", vessa::List{1, "two", vessa::List{}}},
        {"ids", vessa::IntList{3, 4}},
        {"bytes", Bytes{0, 255}},
        {"inner", Map{{"a", "b"}}}};
  EXPECT_EQ(textOf(encrypt(m)),
            "{\"text\":\"Grüße, 世界 🙂\",\"n\":42,\"r\":1.0,\"flag\":true,\"none\":null,"
            "\"list\":[1,\"two\",[]],\"ids\":[3,4],\"bytes\":[0,255],\"inner\":{\"a\":\"b\"}}");
}

TEST(EncDecJson, RoundTripKeepsKindsAndOrder) {
  vornel_test::qtApp();
  // The integer is -(2^53 + 1), which a double cannot hold exactly, so the comparison would fail
  // if integers passed through one on the way.
  Map m{{"z", "last key first"},
        {"text", "Ünïcödé ✓ \"quoted\" \\ \n\t\x01"},
        {"int", int64_t{-9007199254740993}},
        {"real", 0.1},
        {"wholeReal", 3.0},
        {"list", vessa::List{nullptr, false, Map{{"k", 1}}}}};
  Map back = decrypt(encrypt(m));
  EXPECT_EQ(back, m);
  EXPECT_EQ(back.entries().front().first, Value("z"));
  EXPECT_TRUE(back.find("int")->isInt());
  EXPECT_TRUE(back.find("wholeReal")->isReal());
}

TEST(EncDecJson, ReadsOneMemberObjectAndLargeNumbers) {
  vornel_test::qtApp();
  EXPECT_EQ(decrypt(bytesOf("{\"a\":1}")), (Map{{"a", 1}}));
  // The first number is 2^64 - 1, beyond int64_t, and is read as a real. The exponent makes 1e3 a
  // real too, although its value is whole.
  Map big = decrypt(bytesOf("{\"u\":18446744073709551615,\"e\":1e3}"));
  EXPECT_TRUE(big.find("u")->isReal());
  EXPECT_TRUE(big.find("e")->isReal());
  // A repeated key keeps its first place and its last value.
  EXPECT_EQ(decrypt(bytesOf("{\"a\":1,\"b\":2,\"a\":3}")), (Map{{"a", 3}, {"b", 2}}));
}

TEST(EncDecJson, RefusesBadBytes) {
  vornel_test::qtApp();
  // In the UTF-8 rows, C3 announces a continuation byte but 28 is not one, and C0 AF spells "/" in
  // two bytes instead of one. The last row has kMaxDepth arrays inside the object, one level too
  // many.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"array at the top", "[1,2]"},
      {"text at the top", "\"hello\""},
      {"number at the top", "7"},
      {"null at the top", "null"},
      {"empty input", ""},
      {"truncated object", "{\"a\":"},
      {"trailing garbage", "{} x"},
      {"malformed UTF-8 in a text", "{\"a\":\"\xC3\x28\"}"},
      {"overlong UTF-8", "{\"a\":\"\xC0\xAF\"}"},
      {"lone surrogate escape", "{\"a\":\"\\ud800\"}"},
      {"too deep", "{\"a\":" + nested(EncDecJson::kMaxDepth) + "}"},
  };
  for (const auto& c : cases) EXPECT_THROW(decrypt(bytesOf(c.bytes)), JsonDecodeError) << c.name;
}

TEST(EncDecJson, DepthLimitIsTheSameBothWays) {
  vornel_test::qtApp();
  // The top-level object and kMaxDepth - 1 arrays inside it are the deepest accepted value.
  Map ok = decrypt(bytesOf("{\"a\":" + nested(EncDecJson::kMaxDepth - 1) + "}"));
  EXPECT_EQ(textOf(encrypt(ok)), "{\"a\":" + nested(EncDecJson::kMaxDepth - 1) + "}");
  // One empty list wrapped kMaxDepth - 1 times makes kMaxDepth lists; the map around them brings
  // the total to one over the limit.
  vessa::Value deeper = vessa::List{};
  for (int i = 0; i < EncDecJson::kMaxDepth - 1; ++i) deeper = vessa::List{deeper};
  EXPECT_THROW(encrypt(Map{{"a", deeper}}), JsonEncodeError);
}

TEST(EncDecJson, ParseErrorsDoNotQuoteTheInput) {
  // A plain try block is used because the message itself is checked: it must not carry input text
  // into logs.
  try {
    EncDecJson::parseObject(std::string_view("{\"secret\": tru-3f2a9c1e}"));
    FAIL() << "no error";
  } catch (const JsonDecodeError& e) {
    EXPECT_EQ(std::string(e.what()).find("3f2a9c1e"), std::string::npos) << e.what();
  }
}

TEST(EncDecJson, RefusesValuesJsonCannotHold) {
  vornel_test::qtApp();
  const struct {
    const char* name;
    Map map;
  } cases[] = {
      {"NaN", Map{{"r", std::nan("")}}},
      {"infinity", Map{{"r", std::numeric_limits<double>::infinity()}}},
      {"integer key", Map{{1, "one"}}},
      {"date-time", Map{{"t", vessa::DateTime{0, true}}}},
      {"malformed UTF-8 text", Map{{"s", std::string("\xFF")}}},
  };
  for (const auto& c : cases) EXPECT_THROW(encrypt(c.map), JsonEncodeError) << c.name;
}

}  // namespace
