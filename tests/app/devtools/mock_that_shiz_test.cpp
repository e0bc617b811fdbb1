// The mock texts and messages of the developer tools, drawn from a scripted random source.
#include "app/devtools/mock_that_shiz.h"

#include <gtest/gtest.h>

#include <QtCore/QList>
#include <QtCore/QString>
#include <set>
#include <string>

#include "core/bloc/somebody_state_ui.h"
#include "tests/app/devtools/scripted_random.h"

namespace {

using vornel_test::ScriptedRandomScope;

// What every small text reads when each of its draws gives the first entry.
constexpr const char* kMtsFirstSmall = "yo, Alice's dog is happy.";

// Each draw gets a different number, so a swapped order would change the text: 1 gives Bob, 2
// "was", 3 "car", 4 "calm" and 5 "bro". The ranges include both ends.
TEST(MockThatShizTest, SmallTextDrawsNameVerbNounAdjectiveFillerInThatOrder) {
  ScriptedRandomScope random;
  random.source->script = {1, 2, 3, 4, 5};
  EXPECT_EQ(MsgTextMock::genFakeMsgSmall(), "bro, Bob's car was calm.");
  const std::vector<std::pair<int, int>> ranges = {{0, 18}, {0, 19}, {0, 19}, {0, 19}, {0, 19}};
  EXPECT_EQ(random.source->asked, ranges);
}

// Only the size draw is scripted; the draws after it give first entries, so each sentence is the
// same known text.
TEST(MockThatShizTest, RandomSizeTextFollowsItsDrawOfZeroToNine) {
  // Sentences per draw: small 1, medium 5, large 9.
  const int sentences[10] = {1, 9, 1, 5, 9, 5, 9, 5, 9, 5};
  for (int r = 0; r < 10; ++r) {
    SCOPED_TRACE(r);
    ScriptedRandomScope random;
    random.source->script = {r};
    const std::string text = MsgTextMock::genFakeMsgRandSmall();
    std::string expected = kMtsFirstSmall;
    // A single sentence stands bare, while longer texts put two spaces after every sentence, the
    // last included.
    if (sentences[r] > 1) {
      expected.clear();
      for (int i = 0; i < sentences[r]; ++i) expected += std::string(kMtsFirstSmall) + "  ";
    }
    EXPECT_EQ(text, expected);
    EXPECT_EQ(random.source->asked.front(), std::make_pair(0, 9));
  }
  ScriptedRandomScope random;
  const std::string medium = MsgTextMock::genFakeMsgMedium();
  // The sentence has 25 characters, so five of them with two spaces each make 135.
  EXPECT_EQ(medium.size(), 5 * (std::string(kMtsFirstSmall).size() + 2));
  EXPECT_EQ(medium.substr(medium.size() - 3), ".  ");
}

TEST(MockThatShizTest, ListsHoldTheirEntriesInOrder) {
  EXPECT_EQ(std::string(MsgTextMock::fillers.front()), "yo");
  EXPECT_EQ(std::string(MsgTextMock::fillers.back()), "boss");
  EXPECT_EQ(std::string(MsgTextMock::adjectives.back()), "hard");
  EXPECT_EQ(std::string(MsgTextMock::nouns.back()), "cake");
  EXPECT_EQ(std::string(MsgTextMock::verbs[7]), "will be");
  EXPECT_EQ(std::string(MsgTextMock::verbs.back()), "smell");
  EXPECT_EQ(std::string(UserMock::usersStr.back()), "Tina");

  std::set<int> hundreds, rockets, selectors;
  for (size_t i = 0; i < MsgEmojiMock::emojis.size(); ++i) {
    // Positions count from 1, so position 42 in the sets below is emojis[41].
    const int position = static_cast<int>(i) + 1;
    const QString emoji = QString::fromUtf8(MsgEmojiMock::emojis[i]);
    if (emoji == QStringLiteral("💯")) hundreds.insert(position);
    if (emoji == QStringLiteral("🚀")) rockets.insert(position);
    // Counted in code points, because one emoji outside the basic plane already takes two QChars.
    const auto points = emoji.toUcs4();
    // U+FE0F is the variation selector that asks for the colour form; it adds a second code point
    // to the entry.
    if (points.back() == 0xFE0F) {
      selectors.insert(position);
      EXPECT_EQ(points.size(), 2) << position;
    } else {
      EXPECT_EQ(points.size(), 1) << position;
    }
  }
  EXPECT_EQ(hundreds, (std::set<int>{21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 50}));
  EXPECT_EQ(rockets, (std::set<int>{20, 63}));
  EXPECT_EQ(selectors, (std::set<int>{42, 49, 62, 64, 65, 66, 67, 69, 70, 79, 80}));
  EXPECT_EQ(QString::fromUtf8(MsgEmojiMock::emojis[41]), QStringLiteral("🌪\uFE0F"));
}

TEST(MockThatShizTest, MockMessagesAreTheMembersOwnSentMessages) {
  ScriptedRandomScope random;
  // The emoji takes this draw: index 20 is position 21, the first 💯. The text made afterwards
  // finds the script used up and reads as first entries.
  random.source->script = {20};
  auto member = std::make_shared<SomebodyStateUI>("member-uuid", "Me");
  // The time is given in microseconds and the message keeps milliseconds, so the last three zeros
  // drop off in the check below.
  const vessa::DateTime at{1'700'000'000'123'000, false};

  const MsgDataUIPtr emoji = MsgEmojiMock::genMsgData(member, at);
  EXPECT_EQ(emoji->msgData.content(), "💯");
  EXPECT_EQ(emoji->msgData.type(), MsgType::emoji_large);
  const MsgDataUIPtr text = MsgTextMock::genMsgData(member, at);
  EXPECT_EQ(text->msgData.type(), MsgType::text);
  EXPECT_EQ(text->msgData.content(), kMtsFirstSmall);
  for (const MsgDataUIPtr& m : {emoji, text}) {
    EXPECT_EQ(m->msgData.userUuid(), "member-uuid");
    EXPECT_EQ(m->msgData.timestampMillis(), 1'700'000'000'123);
    EXPECT_TRUE(m->me);
    EXPECT_TRUE(m->isSent);
    EXPECT_FALSE(m->sendFailed);
    // The message holds the same member object, not a copy with equal fields.
    EXPECT_EQ(m->sender, member);
  }
}

}  // namespace
