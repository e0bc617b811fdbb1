/*
 * Checks how a message wrapped for the view survives the trip between workers as a map, how it
 * prints, and which message kinds show a header. Each test builds its wrapper from the same small
 * message, so the expected values trace back to one place. The map tests go through toMap and then
 * fromMap and compare the results, while the later tests set fields on the wrapper directly and
 * read the answer.
 */
#include "core/bloc/msg_data_ui.h"

#include <gtest/gtest.h>

#include "core/data/records/record_errors.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// The timestamp is in microseconds. The text form prints it as 1700000000123, in milliseconds, so
// the last three digits are dropped.
MsgData message() {
  return MsgData("hello", MsgType::text, "u1",
                 MsgDataOptions{.timestamp = vessa::DateTime{1'700'000'000'123'000, false},
                                .ingestOrderLocal = 12,
                                .relaySequence = 4,
                                .relayDbid = 2});
}

TEST(MsgDataUITest, MapFormCarriesTheInterWorkerMessageAndOnlyTheFlagsThatTravel) {
  MsgDataUI plain(message(), true);
  plain.isSent = false;  // view-only flags never travel
  plain.detailsShown = true;
  const vessa::Map m = plain.toMap();
  EXPECT_EQ(m, (vessa::Map{{"me", true}, {"msgData", message().toIpcMap()}}));

  MsgDataUI rebuilt = MsgDataUI::fromMap(m);
  EXPECT_TRUE(rebuilt.me);
  // The source had false here, so true shows that the rebuilt object starts from its default and
  // not from the sender's state.
  EXPECT_TRUE(rebuilt.isSent);
  EXPECT_FALSE(rebuilt.detailsShown);
  EXPECT_FALSE(rebuilt.sendFailed);
  EXPECT_FALSE(rebuilt.reactions.has_value());
  EXPECT_EQ(rebuilt.msgData.ingestOrderLocal(), 12);
  EXPECT_EQ(rebuilt.msgData.relaySequence(), 4);

  // Reactions keep their first-use order across the hand-over.
  MsgDataUI full(message(), false, true, MsgDataUI::Reactions{{"😀", {"u3"}}, {"👍", {"u1", "u2"}}});
  const vessa::Map fm = full.toMap();
  EXPECT_EQ(fm.find(vessa::Value("sendFailed"))->asBool(), true);
  EXPECT_EQ(MsgDataUI::fromMap(fm).toMap(), fm);
  EXPECT_EQ(MsgDataUI::fromMap(fm).reactions, full.reactions);
  EXPECT_EQ(MsgDataUI::fromMap(fm).reactions->front().first, "😀");
}

TEST(MsgDataUITest, FromMapReadsGenericListsAndRefusesWrongKinds) {
  const vessa::Map data = message().toIpcMap();
  auto rebuilt = MsgDataUI::fromMap(
      {{"msgData", data}, {"reactions", vessa::Map{{"x", vessa::List{"a", "b"}}}}});
  EXPECT_EQ(rebuilt.reactions, (MsgDataUI::Reactions{{"x", {"a", "b"}}}));
  // A map without "me" is accepted and reads as false, while a "me" of the wrong kind is refused
  // below.
  EXPECT_FALSE(rebuilt.me);

  const std::vector<vessa::Map> bad = {
      {},
      {{"msgData", "x"}},
      {{"msgData", data}, {"me", 1}},
      {{"msgData", data}, {"reactions", vessa::List{}}},
      {{"msgData", data}, {"reactions", vessa::Map{{"x", vessa::List{1}}}}},
      {{"msgData", data}, {"reactions", vessa::Map{{1, vessa::List{}}}}},
  };
  for (const auto& m : bad) EXPECT_THROW(MsgDataUI::fromMap(m), RecordTypeError);
}

TEST(MsgDataUITest, TextFormLeavesTheMessageTextOut) {
  MsgDataUI ui(message(), true);
  EXPECT_EQ(ui.toString(), "true, text, 1700000000123, " + secretFingerprint("u1"));
  ui.sender = std::make_shared<SomebodyStateUI>("u1", "Ann", "Annie");
  // With a sender attached, the fingerprint is taken from "Annie" and no longer from the id "u1".
  EXPECT_EQ(ui.toString(), "true, text, 1700000000123, " + secretFingerprint("Annie"));
  EXPECT_EQ(ui.toString().find("hello"), std::string::npos);
}

TEST(MsgDataUITest, HeaderKindsAndAlias) {
  const auto of = [](MsgType type) { return MsgDataUI(MsgData("c", type, "u1")).showHeader(); };
  for (MsgType t : {MsgType::alias_response, MsgType::system, MsgType::decrypt_error,
                    MsgType::reaction, MsgType::alias, MsgType::clear_messages, MsgType::leave,
                    MsgType::deleted})
    EXPECT_FALSE(of(t)) << msgTypeName(t);
  for (MsgType t : {MsgType::text, MsgType::attachment, MsgType::emoji_large, MsgType::typing})
    EXPECT_TRUE(of(t)) << msgTypeName(t);
  MsgDataUI ui(message());
  ui.sender = std::make_shared<SomebodyStateUI>("u9", "Al");
  EXPECT_EQ(ui.alias(), "Al");
  // Without an alias the sender's id is shown instead.
  ui.sender->alias.reset();
  EXPECT_EQ(ui.alias(), "u9");
}

}  // namespace
