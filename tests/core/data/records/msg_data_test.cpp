/*
 * Checks MsgData, the message payload, and its table of message kinds. Most tests go through the
 * map form: toMap writes the payload, toIpcMap adds the ordering values, and fromMap reads either
 * back and validates it. The others cover the copies made by toStorage and withOrderingMetadata,
 * the text form and the default timestamp. Small helpers supply a fully set options object and a
 * minimal valid map, which the tests then alter. Timestamps are microseconds in the object but
 * milliseconds in the map, so a round trip loses the last three digits.
 */
#include "core/data/records/msg_data.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/data/records/map_form_check.h"
#include "core/data/records/record_errors.h"
#include "vessa/type_registry.h"

namespace {

// The false marks the time as local and not UTC, the same flag a payload gets when no timestamp is
// given.
vessa::DateTime at(int64_t micros) { return vessa::DateTime{micros, false}; }

// Lists the keys in the map's iteration order, so the tests can check the order of the keys as
// well as their presence.
std::vector<std::string> keysOf(const vessa::Map& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k.asText());
  return keys;
}

// Every optional field set.
MsgDataOptions fullOptions() {
  // The numbers all differ, so two swapped fields would show up. The timestamp ends in 456
  // microseconds to make the loss of precision in the map form visible.
  return {.content2 = "c2",
          .timestamp = at(1'700'000'000'123'456),
          .reactionKey = -5,
          .attachmentData = vessa::Bytes{0xFF, 0x00, 0x10},
          .piggybackUuid = "p",
          .logicalClock = 42,
          .senderCounter = 7,
          .ingestOrderLocal = 3,
          .relaySequence = 9,
          .relayDbid = 2};
}

vessa::Map validMap() {
  // Holds just the four required keys. The timestamp is in milliseconds here, so 1000 means one
  // second after the epoch.
  return vessa::Map{{"userUuid", "u1"}, {"content", "hi"}, {"timestamp", 1000}, {"type", "text"}};
}

TEST(MsgTypeTest, KindsKeepTheirFixedOrderAndNames) {
  // A name's position in this list is the numeric value its kind must have, so inserting or
  // reordering kinds in the enum breaks the test.
  const std::vector<std::string> names = {"dummy",
                                          "alias_response",
                                          "avatar",
                                          "typing",
                                          "online",
                                          "offline",
                                          "system",
                                          "testBurstMsg",
                                          "decrypt_error",
                                          "ratchet_sync_request",
                                          "ratchet_sync_response",
                                          "reaction",
                                          "end_special_message_types",
                                          "alias",
                                          "deleted",
                                          "clear_messages",
                                          "text",
                                          "leave",
                                          "read",
                                          "thread",
                                          "avatar_image",
                                          "emoji_large",
                                          "stickers",
                                          "attachment"};
  // This has to stop the test on a mismatch, because the loop below indexes the list up to
  // kMsgTypeCount.
  ASSERT_EQ(names.size(), static_cast<size_t>(kMsgTypeCount));
  for (int i = 0; i < kMsgTypeCount; ++i) {
    auto t = static_cast<MsgType>(i);
    EXPECT_EQ(msgTypeName(t), names[static_cast<size_t>(i)]);
    EXPECT_EQ(msgTypeByName(names[static_cast<size_t>(i)]), t);
    // Index 12 is the marker end_special_message_types, which is neither special nor ordinary.
    // Kinds 0 to 11, up to reaction, are special; 13 to 23, from alias on, are ordinary.
    EXPECT_EQ(isSpecialMsgType(t), i < 12);
    EXPECT_EQ(isOrdinaryMsgType(t), i > 12);
  }
  EXPECT_EQ(msgTypeToString(MsgType::ratchet_sync_request), "MsgType.ratchet_sync_request");
  // The lookup by name is case sensitive and reports an unknown name with an empty result.
  EXPECT_FALSE(msgTypeByName("Text"));
}

TEST(MsgDataTest, ToMapKeyOrderAndPresence) {
  MsgData plain("hi", MsgType::text, "u1", {.timestamp = at(1'234'567)});
  vessa::Map m = plain.toMap();
  EXPECT_EQ(keysOf(m),
            (std::vector<std::string>{"userUuid", "content", "content2", "timestamp", "type",
                                      "reactionKey", "attachmentData", "piggybackUuid"}));
  // The four nulls are content2, reactionKey, attachmentData and piggybackUuid: unset, they keep
  // their keys. The keys sc and lc behave differently and are left out altogether when unset,
  // which is why the plain map has only eight keys.
  int nulls = 0;
  for (const auto& [k, v] : m) nulls += v.isNull();
  EXPECT_EQ(nulls, 4);
  // 1,234,567 microseconds become 1234 milliseconds; the remaining 567 are dropped.
  EXPECT_EQ(*m.find("timestamp"), vessa::Value(1234));
  EXPECT_EQ(*m.find("type"), vessa::Value("text"));

  MsgData full("👍", MsgType::reaction, "u2", fullOptions());
  vessa::Map f = full.toMap();
  auto keys = keysOf(f);
  ASSERT_EQ(keys.size(), 10u);
  // The two optional keys come after the eight fixed ones, sc before lc, so the positions of the
  // others don't depend on them.
  EXPECT_EQ(keys[8], "sc");
  EXPECT_EQ(keys[9], "lc");
  EXPECT_EQ(*f.find("sc"), vessa::Value(7));
  EXPECT_EQ(*f.find("lc"), vessa::Value(42));
  // Bytes travel as base64 text: FF 00 10 splits into the six-bit groups 63, 48, 0 and 16, which
  // give "/wAQ".
  EXPECT_EQ(*f.find("attachmentData"), vessa::Value("/wAQ"));

  auto ipc = keysOf(full.toIpcMap());
  // Skips the ten keys already counted for toMap and compares only what the IPC form adds at the
  // end.
  EXPECT_EQ(std::vector<std::string>(ipc.begin() + 10, ipc.end()),
            (std::vector<std::string>{"ingestOrderLocal", "relaySequence", "relayDbid"}));
  // An unset ordering value adds no key, so without any of them the two forms are equal.
  EXPECT_EQ(plain.toIpcMap(), plain.toMap());
  EXPECT_TRUE(vornel_test::isPortableMapValue(full.toIpcMap()));
}

TEST(MsgDataTest, TimestampMillisAreTheFloorOfMicroseconds) {
  // Negative times tell floor from C++ integer division, which rounds toward zero: -1500 must give
  // -2 and not -1, and -1 must give -1 and not 0. Positive times come out the same either way.
  for (auto [micros, ms] :
       std::vector<std::pair<int64_t, int64_t>>{{-1500, -2},
                                                {-1000, -1},
                                                {-1, -1},
                                                {0, 0},
                                                {999, 0},
                                                {1'700'000'000'123'999, 1'700'000'000'123}}) {
    MsgData m("c", MsgType::text, "u", {.timestamp = at(micros)});
    EXPECT_EQ(*m.toMap().find("timestamp"), vessa::Value(ms)) << micros;
  }
}

TEST(MsgDataTest, RoundTripKeepsFieldsButSubMillisecondsAndOrderingWithoutIpc) {
  MsgData full("body", MsgType::attachment, " u1 ", fullOptions());
  // toMap doesn't carry ingestOrderLocal, relaySequence and relayDbid, so they have to be absent
  // after this trip although the source has them.
  MsgData back = MsgData::fromMap(full.toMap());
  EXPECT_EQ(back.userUuid(), " u1 ");  // kept as given; only the checks trim
  EXPECT_EQ(back.content(), "body");
  EXPECT_EQ(back.content2(), "c2");
  // The map held 1,700,000,000,123 milliseconds; the 456 microseconds beyond that can't come back.
  EXPECT_EQ(back.timestamp().micros, 1'700'000'000'123'000);
  EXPECT_EQ(back.type(), MsgType::attachment);
  EXPECT_EQ(back.reactionKey(), -5);
  EXPECT_EQ(back.attachmentData(), (vessa::Bytes{0xFF, 0x00, 0x10}));
  EXPECT_EQ(back.piggybackUuid(), "p");
  EXPECT_EQ(back.logicalClock(), 42);
  EXPECT_EQ(back.senderCounter(), 7);
  EXPECT_FALSE(back.ingestOrderLocal());
  EXPECT_FALSE(back.relaySequence());
  EXPECT_FALSE(back.relayDbid());
  // Reading the IPC form does restore the ordering values. Adding the same three to the copy that
  // lost them must give an equal map, which shows that nothing else separates the two forms.
  EXPECT_EQ(MsgData::fromMap(full.toIpcMap()).toIpcMap(),
            back.withOrderingMetadata(3, 9, 2).toIpcMap());
}

TEST(MsgDataTest, FromMapAcceptsTheOlderUserKeyAndPaddedKinds) {
  vessa::Map m = validMap();
  // userId is consulted only as a fallback, so userUuid has to go first for the older key to
  // count.
  m.erase("userUuid");
  m.set("userId", "old");
  m.set("type", " text ");
  m.set("rk", "ignored");
  MsgData d = MsgData::fromMap(m);
  EXPECT_EQ(d.userUuid(), "old");
  EXPECT_EQ(d.type(), MsgType::text);

  m.set("userUuid", nullptr);  // null counts as missing
  EXPECT_EQ(MsgData::fromMap(m).userUuid(), "old");
  m.set("type", "end_special_message_types");  // the lookup accepts the marker
  EXPECT_EQ(MsgData::fromMap(m).type(), MsgType::end_special_message_types);
}

TEST(MsgDataTest, FromMapErrors) {
  // Stands for the exception class a case expects; each catch clause below compares it with the
  // class it caught.
  enum Kind { format, type, range, argument };
  struct Case {
    std::function<void(vessa::Map&)> change;
    Kind kind;
    std::string message;
  };
  // The class depends on the key. A missing or wrongly typed required key is a format error, while
  // a wrong type in an optional key such as sc or content2 is a type error naming both types. An
  // unknown kind is an invalid argument, and a timestamp past the date limit is out of range.
  const std::vector<Case> cases = {
      {[](vessa::Map& m) { m.erase("userUuid"); }, format,
       "MsgData.fromMap: missing or invalid userUuid"},
      {[](vessa::Map& m) { m.set("userUuid", 5); }, format,
       "MsgData.fromMap: missing or invalid userUuid"},
      {[](vessa::Map& m) { m.erase("content"); }, format,
       "MsgData.fromMap: missing or invalid content"},
      {[](vessa::Map& m) { m.set("timestamp", 1000.0); }, format,
       "MsgData.fromMap: missing or invalid timestamp"},
      {[](vessa::Map& m) { m.set("timestamp", "1000"); }, format,
       "MsgData.fromMap: missing or invalid timestamp"},
      {[](vessa::Map& m) { m.set("type", nullptr); }, format,
       "MsgData.fromMap: missing or invalid type"},
      // Checked in order: the first failing key is reported.
      {[](vessa::Map& m) {
         m.set("content", 1);
         m.erase("type");
       },
       format, "MsgData.fromMap: missing or invalid content"},
      {[](vessa::Map& m) { m.set("userUuid", " \t "); }, format, "MsgData.fromMap: empty userUuid"},
      {[](vessa::Map& m) { m.set("type", "  "); }, format, "MsgData.fromMap: empty type"},
      {[](vessa::Map& m) { m.set("type", "dummy"); }, format,
       "MsgData.fromMap: placeholder type is not valid payload data"},
      {[](vessa::Map& m) { m.set("type", "sticker"); }, argument, "MsgData.fromMap: unknown type"},
      {[](vessa::Map& m) { m.set("timestamp", vessa::kMaxDateMillis + 1); }, range,
       "MsgData.fromMap: timestamp out of range"},
      {[](vessa::Map& m) { m.set("sc", "7"); }, type,
       "MsgData.fromMap: invalid sc: expected int, found String"},
      {[](vessa::Map& m) { m.set("content2", 2); }, type,
       "MsgData.fromMap: invalid content2: expected String, found int"},
      {[](vessa::Map& m) { m.set("attachmentData", "@@@"); }, format,
       "MsgData.fromMap: invalid attachmentData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Every case starts from a fresh valid map, so the changes of one case can't cause the failure
    // of the next.
    vessa::Map m = validMap();
    c.change(m);
    try {
      // Reaching the line after this call means that the bad map was read, which must count as a
      // failure; otherwise the case would pass without any check.
      MsgData::fromMap(m);
      ADD_FAILURE() << "accepted";
    } catch (const RecordFormatError& e) {
      EXPECT_EQ(c.kind, format);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const RecordTypeError& e) {
      EXPECT_EQ(c.kind, type);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.kind, range);
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.kind, argument);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The edge of the date range is still accepted.
  vessa::Map edge = validMap();
  edge.set("timestamp", -vessa::kMaxDateMillis);
  EXPECT_EQ(MsgData::fromMap(edge).timestampMillis(), -vessa::kMaxDateMillis);
}

TEST(MsgDataTest, ToStorageDropsOnlyAttachmentBytes) {
  MsgData att("files", MsgType::attachment, "u",
              {.timestamp = at(1000), .attachmentData = vessa::Bytes{9, 9}, .logicalClock = 4});
  // For an attachment the bytes are removed in the copy. The expected map nulls the key instead of
  // erasing it, since toMap writes attachmentData even when it is unset.
  MsgData stored = att.toStorage();
  EXPECT_FALSE(stored.attachmentData());
  vessa::Map expected = att.toMap();
  expected.set("attachmentData", nullptr);
  EXPECT_EQ(stored.toMap(), expected);

  // The kind decides, not the presence of bytes: a text message that carries attachment data keeps
  // it.
  MsgData text("t", MsgType::text, "u", {.attachmentData = vessa::Bytes{1}});
  EXPECT_EQ(text.toStorage().toIpcMap(), text.toIpcMap());
  EXPECT_TRUE(text.toStorage().attachmentData());
}

TEST(MsgDataTest, WithOrderingMetadataReplacesOnlyWhatIsGiven) {
  MsgData m("c", MsgType::text, "u", {.relaySequence = 9, .relayDbid = 4});
  // An argument left out keeps the present value: only the ingest order is given, so 9 and 4 stay.
  // Below, the second argument replaces 9 with 11 and the 4 still stays.
  MsgData a = m.withOrderingMetadata(5);
  EXPECT_EQ(a.ingestOrderLocal(), 5);
  EXPECT_EQ(a.relaySequence(), 9);
  EXPECT_EQ(a.relayDbid(), 4);
  MsgData b = m.withOrderingMetadata(5, 11);
  EXPECT_EQ(b.relaySequence(), 11);
  EXPECT_EQ(b.relayDbid(), 4);
  EXPECT_FALSE(m.ingestOrderLocal());  // the original is unchanged
}

TEST(MsgDataTest, TextFormJoinsFieldsInItsOrder) {
  MsgData m("hello", MsgType::text, "u1",
            {.content2 = "c2",
             .timestamp = at(0),
             .reactionKey = 7,
             .attachmentData = vessa::Bytes{1, 2}});
  std::string s = m.toString();
  // The printed time depends on the machine's time zone, so it is cut out of the result, from
  // after "u1, " (four characters) up to the kind, and put back into the expected text. Only its
  // length is checked: 10 for the date, 1 space and 12 for the time.
  std::string local = s.substr(4, s.find(", MsgType") - 4);
  EXPECT_EQ(s, "u1, " + local + ", MsgType.text, hello, c2, null, 7, [1, 2]");
  EXPECT_EQ(local.size(), 23u);  // YYYY-MM-DD HH:MM:SS.mmm
}

TEST(MsgDataTest, DefaultTimestampIsNow) {
  // The clock is read on both sides of the constructor. The bounds are inclusive because all three
  // readings may fall within the same microsecond.
  auto before = std::chrono::system_clock::now();
  MsgData m("c", MsgType::text, "u");
  auto after = std::chrono::system_clock::now();
  auto micros = [](auto t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(m.timestamp().micros, micros(before));
  EXPECT_LE(m.timestamp().micros, micros(after));
  EXPECT_FALSE(m.timestamp().utc);
}

}  // namespace
