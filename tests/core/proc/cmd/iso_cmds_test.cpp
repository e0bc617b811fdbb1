/*
 * Checks that the protocol's messages survive the trip through maps and frames, and that bad input
 * is refused. Macro lists generate one sample of each registered class, with its fields filled by
 * type through edgeValue, once at the empty edge and once at the full one. A sample then goes
 * through toMap, encodeFrame, decodeBody and decode, and has to come back with the same map and
 * the same bytes. The remaining tests use hand-built messages for constructor defaults, the size
 * of large payloads, refusal reasons, inexact frames and log texts.
 */
#include "core/proc/cmd/iso_cmds.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/data/records/relay_mode.h"
#include "core/proc/cmd/iso_cmd_codec.h"

namespace {

// Field values at the two ends of what the protocol carries: everything empty, zero or
// absent; and everything present, large, nested and non-ASCII.
enum class Edge { empty, full };

// This is 2^53 - 1, the top of the range in which a double holds each integer exactly. The samples
// use its negative as well.
constexpr int64_t kBigInt = 9'007'199'254'740'991;  // the largest integer the codec keeps exact
// Accents, a symbol, an emoji, quotes and a newline give characters of several UTF-8 lengths as
// well as ones that text formats escape.
const std::string kText = "ünï ✓ 😀 \"quoted\"\n";
constexpr size_t kBigPayload = 1u << 20;

// Mixes lists, null, a real, an empty map and several levels of nesting. The blob has 300 bytes,
// more than a one-byte length can count.
vessa::Map nestedMap() {
  vessa::Bytes blob(300, 0xAB);
  return vessa::Map{{"a", vessa::Map{{"b", vessa::List{1, "x", nullptr, vessa::Map{{"c", blob}}}}}},
                    {"deep", vessa::Map{{"d", vessa::Map{{"e", vessa::Map{{"f", -kBigInt}}}}}}},
                    {"real", 0.5},
                    {"empty", vessa::Map{}}};
}

// The bytes run 7, 38, 69 and so on, wrapping at 256: index 8 gives 255 and index 9 gives 30. As
// 31 is odd, all 256 values occur before the pattern repeats, so shifted or altered bytes show up
// in a comparison.
vessa::Bytes bigBytes() {
  vessa::Bytes b(kBigPayload);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

// Left without a definition on purpose of the build: a message field of a type that has no
// specialization below cannot be built until one is added.
template <typename T>
T edgeValue(Edge e);

template <>
int64_t edgeValue(Edge e) { return e == Edge::full ? kBigInt : 0; }
template <>
bool edgeValue(Edge e) { return e == Edge::full; }
template <>
std::string edgeValue(Edge e) { return e == Edge::full ? kText : ""; }
template <>
vessa::Bytes edgeValue(Edge e) { return e == Edge::full ? bigBytes() : vessa::Bytes{}; }
template <>
vessa::DateTime edgeValue(Edge e) {
  // The full value has 123 milliseconds beyond the whole second, so a loss of the fraction would
  // show.
  return e == Edge::full ? vessa::DateTime{1'700'000'000'123'000, false} : vessa::DateTime{};
}
template <>
vessa::Map edgeValue(Edge e) { return e == Edge::full ? nestedMap() : vessa::Map{}; }
template <>
std::vector<vessa::Map> edgeValue(Edge e) {
  if (e == Edge::empty) return {};
  // An empty map stands between two filled ones, so an element that is dropped or shifted changes
  // the comparison.
  return {nestedMap(), vessa::Map{}, vessa::Map{{"k", kText}}};
}
template <>
std::vector<int64_t> edgeValue(Edge e) {
  return e == Edge::full ? std::vector<int64_t>{-kBigInt, 0, kBigInt} : std::vector<int64_t>{};
}
template <>
std::vector<std::string> edgeValue(Edge e) {
  return e == Edge::full ? std::vector<std::string>{"", kText, "/tmp/a b.jpg"}
                         : std::vector<std::string>{};
}
template <>
vessa::IntSet edgeValue(Edge e) {
  // The members are given out of sorted order and include a negative one.
  return e == Edge::full ? vessa::IntSet{9, -1, 4} : vessa::IntSet{};
}
template <>
iso::IntBoolMap edgeValue(Edge e) {
  if (e == Edge::empty) return {};
  // The keys are integers, not texts, and cover a negative, zero and the largest value; false is
  // present as a value, distinct from a missing key.
  return {{-1, true}, {0, false}, {kBigInt, true}};
}
template <>
RelayConnectionStatus edgeValue(Edge e) {
  return e == Edge::full ? RelayConnectionStatus::unknown : RelayConnectionStatus::disconnected;
}
template <>
SharePkgResult edgeValue(Edge e) {
  return e == Edge::full ? SharePkgResult::error : SharePkgResult::success;
}
template <>
iso::PoolObj edgeValue(Edge e) {
  // Even the empty edge makes a real pool object, with dbid -1 and an empty name, never a null
  // pointer. Only the full edge lists relays.
  auto pool = std::make_shared<RelayPoolData>(e == Edge::full ? 42 : -1, edgeValue<std::string>(e),
                                              RelayMode::single, "pool-uuid");
  if (e == Edge::full) pool->relayDbIdList = {1, 2, 3};
  return pool;
}
template <>
SendMsgData edgeValue(Edge e) { return SendMsgData(edgeValue<int64_t>(e), edgeValue<vessa::Map>(e)); }
template <>
UISendMsgData edgeValue(Edge e) {
  return UISendMsgData(edgeValue<int64_t>(e), edgeValue<vessa::Map>(e));
}
// Picks the value for a field by its declared type. A plain type goes straight to edgeValue, so it
// is present at both edges.
template <typename T>
struct OptionalEdge {
  static T get(Edge e) { return edgeValue<T>(e); }
};
// An optional field is absent at the empty edge and holds the full value of its inner type at the
// other. This is how the samples cover a missing value as well as an empty one.
template <typename T>
struct OptionalEdge<std::optional<T>> {
  static std::optional<T> get(Edge e) {
    if (e == Edge::empty) return std::nullopt;
    return edgeValue<T>(e);
  }
};

// fieldCount is the number of fields the macros filled, kept beside the command so that a test can
// compare it with the size of the map.
struct Sample {
  std::unique_ptr<IsoCmd> cmd;
  size_t fieldCount;
};

// Relies on the names c, edge and fields being in scope where SAMPLE expands it. The semicolons
// belong to the macro, because the field lists put nothing between their entries.
#define FILL(T, n) c->n = OptionalEdge<T>::get(edge); ++fields;
// The default d is ignored, so a field with a default is filled like the others and a default
// cannot hide a lost value.
#define FILL_D(T, n, d) FILL(T, n)
// Name is pasted into the name of that class's field list, which calls FILL or FILL_D for each
// field. Id, Log and Extra are accepted only to fit the class list. The braces give each class its
// own c and fields, and the count starts again at 0.
#define SAMPLE(Name, Id, Log, Extra)                                 \
  {                                                                  \
    auto c = std::make_unique<Name>(IsoBlank{});                     \
    c->id = edge == Edge::full ? -kBigInt : 0;                       \
    size_t fields = 0;                                               \
    VORNEL_ISO_FIELDS_##Name(FILL, FILL_D) out.push_back({std::move(c), fields}); \
  }

// Expands the whole class list into one block per class, so a class added to that list is tested
// without a change here.
std::vector<Sample> everyClass(Edge edge) {
  std::vector<Sample> out;
  VORNEL_ISO_CLASSES(SAMPLE)
  return out;
}
#undef SAMPLE
#undef FILL
#undef FILL_D

std::vector<std::string> keysOf(const vessa::Map& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  return keys;
}

TEST(IsoCmdsTest, EveryClassCrossesThePortAndComesBackEqualAtBothEdges) {
  // Compares the number of samples with the name registry before the loop, so a class known to
  // only one of them is noticed.
  ASSERT_EQ(everyClass(Edge::empty).size(), isoClassNames().size());
  for (Edge edge : {Edge::empty, Edge::full}) {
    // The two extra entries in the size check are isoCmd and id: a class with three fields must
    // give a map of five. The empty edge is not counted, since absent fields may be left out
    // there.
    for (const auto& [cmd, fieldCount] : everyClass(edge)) {
      SCOPED_TRACE(std::string(cmd->className()) + (edge == Edge::full ? " full" : " empty"));
      const vessa::Map map = cmd->toMap();
      if (edge == Edge::full) {
        // Nothing is left out when every field is present.
        EXPECT_EQ(map.size(), fieldCount + 2) << ::testing::PrintToString(keysOf(map));
      }
      const auto frame = IsoCmdCodec::encodeFrame(map);
      // A frame is a four-byte length followed by the body, and the length counts the body alone.
      // A frame of 104 bytes therefore announces 100.
      ASSERT_EQ(IsoCmdCodec::frameLength(std::span<const uint8_t, 4>(frame.data(), 4)),
                frame.size() - 4);
      auto body = IsoCmdCodec::decodeBody(std::span(frame).subspan(4));
      ASSERT_TRUE(body.has_value());
      auto decoded = IsoCmdCodec::decode(*body);
      // The refusal is read only when the assertion fails, which is when the variant holds one; on
      // success that std::get would throw.
      ASSERT_TRUE(std::holds_alternative<std::unique_ptr<IsoCmd>>(decoded))
          << std::get<IsoRefusal>(decoded).text;
      const auto& rebuilt = *std::get<std::unique_ptr<IsoCmd>>(decoded);
      EXPECT_EQ(rebuilt.type(), cmd->type());
      EXPECT_EQ(rebuilt.id, cmd->id);
      EXPECT_EQ(rebuilt.toMap(), map);
      // A second hop gives the same bytes: nothing grows as a message is passed on.
      EXPECT_EQ(IsoCmdCodec::encodeFrame(rebuilt.toMap()), frame);
    }
  }
}

// The allowance of 128 bytes covers the map's keys and headers. Base64 would add about a third to
// the megabyte, and a list of numbers would grow too, so either would break the limit. Each of the
// three hops encodes the previous hop's result, so growth that builds up is caught as well.
TEST(IsoCmdsTest, BigByteArraysCrossAsRawBytes) {
  LoadAttachmentFileResult r(7, true, bigBytes());
  std::vector<uint8_t> frame = IsoCmdCodec::encodeFrame(r.toMap());
  EXPECT_LT(frame.size(), kBigPayload + 128);
  for (int hop = 0; hop < 3; ++hop) {
    auto back = LoadAttachmentFileResult::fromMap(
        IsoCmdCodec::decodeBody(std::span(frame).subspan(4))->asMap());
    ASSERT_EQ(back.bytes, r.bytes);
    frame = IsoCmdCodec::encodeFrame(back.toMap());
    EXPECT_LT(frame.size(), kBigPayload + 128);
  }
}

TEST(IsoCmdsTest, ConstructorsTakeFieldsInOrderAndKeepTheGivenDefaults) {
  ClearChannelMessagesResult clear(5, true);
  EXPECT_EQ(clear.id, 5);
  EXPECT_EQ(clear.deletedMessages + clear.deletedPendingIncoming, 0);
  EXPECT_FALSE(clear.resetUnreadCount);

  UIClearChannelMessagesCmd reload(3);  // only the channel: the UI reloads the channel
  EXPECT_EQ(reload.id, 0);
  // The whole map is compared, which shows that counters left at their default are written as 0
  // and not left out.
  EXPECT_EQ(reload.toMap(), (vessa::Map{{"isoCmd", "UIClearChannelMessagesCmd"},
                                        {"id", 0},
                                        {"channelDbid", 3},
                                        {"deletedMessages", 0},
                                        {"deletedReactions", 0},
                                        {"deletedAttachmentMeta", 0},
                                        {"deletedAttachmentFiles", 0},
                                        {"deletedRatchetStates", 0},
                                        {"deletedQueuedOutgoing", 0},
                                        {"deletedPendingIncoming", 0}}));

  UIAttachmentProgressCmd progress(1, "f", 5, 10, 1, "t", "Sending...");
  EXPECT_FALSE(progress.isDownload);
  EXPECT_EQ(UIBgActivityCmd(true, false, "s", {"a"}).totals, "");

  // Defaulted keys may be missing from a map; required ones may not.
  auto back = ClearChannelMessagesResult::fromMap(
      {{"isoCmd", "ClearChannelMessagesResult"}, {"id", 9}, {"success", true}});
  // Only success was given, so the counters fall back to their defaults. Leaving out success
  // itself throws instead.
  EXPECT_TRUE(back.success);
  EXPECT_EQ(back.deletedReactions, 0);
  EXPECT_THROW(ClearChannelMessagesResult::fromMap({{"isoCmd", "ClearChannelMessagesResult"},
                                                    {"id", 9}}),
               IsoCmdFormatError);
}

// Each message is paired with the reason decode must give. The secret is placed in turn as the
// whole message, an extra field, a class name and a field value, and the refusal text must not
// repeat it in any of these places.
TEST(IsoCmdsTest, DecodeRefusesWhatIsNoCommandAndNeverNamesAValue) {
  const std::string secret = "k2m9ryqa6wzn4tfhj0sbx7pg";
  struct Case {
    const char* what;
    vessa::Value message;
    IsoRefusal::Reason reason;
  };
  // The order of the checks matters: the second action message also names a known class and has a
  // valid id, yet the action key decides the reason. Later rows name a known class and fail on its
  // id or fields, which gives malformed rather than unknownClass.
  const std::vector<Case> cases = {
      {"a text", vessa::Value(secret), IsoRefusal::Reason::notAMap},
      {"a list", vessa::List{1, 2}, IsoRefusal::Reason::notAMap},
      {"action1", vessa::Map{{"action", "action1"}}, IsoRefusal::Reason::actionMap},
      {"any action", vessa::Map{{"action", 5}, {"isoCmd", "KnockKnockCmd"}, {"id", 1}},
       IsoRefusal::Reason::actionMap},
      {"no class", vessa::Map{{"id", 1}, {"x", secret}}, IsoRefusal::Reason::unknownClass},
      {"class not text", vessa::Map{{"isoCmd", 3}, {"id", 1}}, IsoRefusal::Reason::unknownClass},
      {"unknown class", vessa::Map{{"isoCmd", secret}, {"id", 1}},
       IsoRefusal::Reason::unknownClass},
      {"missing id", vessa::Map{{"isoCmd", "KnockKnockCmd"}}, IsoRefusal::Reason::malformed},
      {"id not int", vessa::Map{{"isoCmd", "KnockKnockCmd"}, {"id", 1.5}},
       IsoRefusal::Reason::malformed},
      {"missing field", vessa::Map{{"isoCmd", "GetSharedChannelCmd"}, {"id", 1}},
       IsoRefusal::Reason::malformed},
      {"wrong kind", vessa::Map{{"isoCmd", "ConnectRelayCmd"}, {"id", 1}, {"relayDbid", secret}},
       IsoRefusal::Reason::malformed},
      {"status out of range",
       vessa::Map{{"isoCmd", "RelayConnectionErrorResult"}, {"id", 0}, {"relayDbid", 1},
                  {"status", 11}},
       IsoRefusal::Reason::malformed},
      {"bad pool record",
       vessa::Map{{"isoCmd", "AddRelayPoolCmd"}, {"id", 1}, {"pool", secret}},
       IsoRefusal::Reason::malformed},
      {"nested message not a map",
       vessa::Map{{"isoCmd", "SendMsgCmd"}, {"id", 1}, {"data", vessa::List{}}},
       IsoRefusal::Reason::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = IsoCmdCodec::decode(c.message);
    ASSERT_TRUE(std::holds_alternative<IsoRefusal>(decoded));
    const auto& refusal = std::get<IsoRefusal>(decoded);
    EXPECT_EQ(refusal.reason, c.reason);
    EXPECT_EQ(refusal.text.find(secret), std::string::npos) << refusal.text;
  }
}

// decodeBody takes the bytes after the four-byte length. One byte too few, one too many and no
// bytes at all each give an empty optional rather than a partial value.
TEST(IsoCmdsTest, FramesThatAreNotExactlyOneValueAreRefused) {
  auto frame = IsoCmdCodec::encodeFrame(KnockKnockCmd(4).toMap());
  std::span<const uint8_t> body = std::span(frame).subspan(4);
  EXPECT_TRUE(IsoCmdCodec::decodeBody(body).has_value());
  EXPECT_FALSE(IsoCmdCodec::decodeBody(body.first(body.size() - 1)).has_value());
  // The span only views the frame, so the body is copied before a byte can be added.
  std::vector<uint8_t> longer(body.begin(), body.end());
  longer.push_back(0);
  EXPECT_FALSE(IsoCmdCodec::decodeBody(longer).has_value());
  EXPECT_FALSE(IsoCmdCodec::decodeBody({}).has_value());
}

TEST(IsoCmdsTest, LogTextForms) {
  // The part before the underscore plays the channel uuid that the log lines must not show.
  const std::string transfer = "k2m9ryqa6wzn4tfhj0sbx7pg_1700000000123";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {SendReactionCmd(1, 4, 1700, "👍", "u1").toString(),
       "SendReactionCmd{channelDbid: 4, targetTimestamp: 1700, emoji: 👍, user: u1}"},
      {SendAttachmentsResult(2, false, std::nullopt, "disk full").toString(),
       "SendAttachmentsResult{success: false, attachmentKey: null, error: disk full}"},
      {LoadAttachmentFileResult(2, true, vessa::Bytes(5)).toString(),
       "LoadAttachmentFileResult{success: true, bytes: 5}"},
      {LoadAttachmentsMetaResult(2, true, vessa::Map{}).toString(),
       "LoadAttachmentsMetaResult{success: true, hasData: true}"},
      {UIAttachmentReceivedCmd(3, 1700, 2).toString(),
       "UIAttachmentReceivedCmd{channel: 3, key: 1700, count: 2}"},
      {RelayConnectionErrorResult(6, RelayConnectionStatus::error_connect).toString(),
       "RelayConnectionErrorResult{relayDbid: 6, status: RelayConnectionStatus.error_connect}"},
      {KnockKnockCmd(3).toString(), "KnockKnockCmd"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

  // A transfer id starts with the channel uuid: lines show its fingerprint; a caption is
  // message text: lines show its length.
  const std::string send =
      SendAttachmentsCmd(1, 3, {"a", "b"}, {"a"}, std::nullopt, "secret caption", 1700, transfer,
                         0, true, 1)
          .toString();
  // Looks for the first eight characters only, so a line that shortened the uuid to that prefix
  // would fail too.
  EXPECT_EQ(send.find("k2m9ryqa"), std::string::npos) << send;
  EXPECT_EQ(send.find("secret caption"), std::string::npos) << send;
  // "secret caption" has 14 bytes, two files were given with one name, and the missing package
  // reads as null.
  EXPECT_NE(send.find("files: 2, names: 1, package: null, text: 14 bytes"), std::string::npos)
      << send;

  const std::string progress =
      UIAttachmentProgressCmd(3, transfer, 1, 3, 1, transfer, "Sending...").toString();
  // One of three gives 33.3%, rounded to one decimal.
  EXPECT_NE(progress.find("progress: 33.3%, status: 1"), std::string::npos) << progress;
  EXPECT_EQ(progress.find("k2m9ryqa"), std::string::npos) << progress;
  // With a total of 0 the progress is 0.0%, even though 5 is already done, so the division by zero
  // never reaches the text.
  EXPECT_NE(UIAttachmentProgressCmd(3, "f", 5, 0, 0, "t", "m").toString().find("progress: 0.0%"),
            std::string::npos);

  const std::string state =
      RelayConnectionStateResult(2, RelayConnectionStatus::connected, {{1, true}, {4, false}},
                                 vessa::DateTime{1'700'000'000'000'000, true})
          .toString();
  // The time is given in microseconds: 1,700,000,000 seconds after the epoch is 22:13:20 UTC on 14
  // November 2023. The map prints its integer keys without quotes.
  EXPECT_EQ(state,
            "RelayConnectionStateResult{relayDbid: 2, state: RelayConnectionStatus.connected, "
            "relayPoolConnected: {1: true, 4: false}, lastConnected: 2023-11-14T22:13:20.000Z}");
}

}  // namespace
