/*
 * Checks the six built-in chat profiles and the ways a profile is stored, mapped, copied and
 * turned into channel settings. Two inputs carry much of this: a fresh profile, which holds the
 * defaults, and customProfile, which differs from them so that a lost field shows. Whole profiles
 * are compared through toMap, which makes its count of 28 keys a condition for the other tests.
 * Stored bytes are read strictly while fromMap tolerates bad values, so the two are held to
 * different rules.
 */
#include "core/data/records/chat_profile_data.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/relay_records_fixture.h"
#include "core/data/records/zaq_data.h"

namespace {

using Tags = std::vector<std::string>;

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A profile whose every field differs from its default.
ChatProfileData customProfile() {
  // A field added to the record needs a non-default value here too, or the round trips could not
  // tell a lost field from a default one.
  ChatProfileData p("p1", "Mine", 1000, 2000);
  p.description = "d";
  p.iconName = "star";
  p.tags = "a,b";
  p.isBuiltIn = true;
  p.zaqCombo = 8;
  p.zaqIterations = 4;
  p.zaqKdfFunction = 4;
  p.zaqRatchetFrequency = 10;
  // True by default, like notifyAllowed, notifyEnabledUser and stripMetadata, so these four are
  // switched off to differ.
  p.zaqSymmetricRatchetEveryMessage = false;
  p.zaqCheckpointInterval = 100;
  p.zaqMinPaddingBytes = 64;
  p.zaqBlockSize = 512;
  p.zaqExecutionMode = "strict";
  p.shareEnabled = true;
  p.moderationQueue = true;
  p.slowModeSeconds = 30;
  p.messageTtlDays = 7;
  p.autoDeleteOnLeave = true;
  p.relayPoolDbid = 4;
  p.notifyAllowed = false;
  p.notifyEnabledUser = false;
  p.imageExportMode = 2;
  p.stripMetadata = false;
  p.imageResizeOption = 3;
  return p;
}

class ChatProfileDataTest : public ::testing::Test {
 protected:
  relay_records::Registry reg_;
};

TEST(ChatProfileDefaultsTest, SixBuiltInsExactly) {
  // The rows stand in the order of allBuiltIn, because they are matched by position and not by id.
  struct Want {
    const char* id;
    const char* name;
    const char* tags;
    const char* icon;
    int64_t combo, iterations, kdf, ratchet;
    bool strip;
    const char* description;
  } want[] = {
      {"just_chat", "Just Chat", "Just Chat", "chat_bubble_outline", 5, 1, 1, 50, false,
       "Keep conversations light and easy for everyday chatter with friends and teammates."},
      {"ultra_secure", "Ultra Secure", "Ultra Secure", "lock_outline", 9, 3, 3, 20, true,
       "Lock down your most sensitive conversations with layered security defaults."},
      {"friends_and_family", "Friends & Family", "Friends, Family", "people_alt_outlined", 8, 1,
       1, 50, false,
       "A private space for the people who matter most \xE2\x80\x94 trusted friends and family "
       "in one cozy group."},
      {"couples", "Couples", "Couples", "favorite_border", 8, 1, 1, 50, false,
       "Focus on your partner with a private space for planning, reflecting, and celebrating "
       "milestones."},
      {"bro_chat", "Bro Chat", "Bro Chat", "handshake_outlined", 5, 1, 1, 50, false,
       "Keep the crew in sync for meetups, workouts, and all the inside jokes that matter."},
      {"hobbies_group", "Hobbies Group", "Hobbies Group", "interests_outlined", 9, 2, 2, 30,
       true,
       "Connect around a shared interest \xE2\x80\x94 members may not know each other, so "
       "privacy defaults are stronger."},
  };
  std::vector<ChatProfileData> all = ChatProfileDefaults::allBuiltIn();
  // Has to stop the test on a mismatch: the loop indexes want by the size of all, and a seventh
  // profile would read past the table.
  ASSERT_EQ(all.size(), 6u);
  ChatProfileData defaults("x", "x", 0, 0);
  for (size_t i = 0; i < all.size(); ++i) {
    const ChatProfileData& p = all[i];
    const Want& w = want[i];
    EXPECT_EQ(p.id, w.id);
    EXPECT_EQ(p.name, w.name);
    EXPECT_EQ(p.tags, w.tags);
    EXPECT_EQ(p.iconName, w.icon);
    EXPECT_EQ(p.description, w.description);
    EXPECT_EQ(std::tie(p.zaqCombo, p.zaqIterations, p.zaqKdfFunction, p.zaqRatchetFrequency),
              std::tie(w.combo, w.iterations, w.kdf, w.ratchet))
        << w.id;
    EXPECT_EQ(p.stripMetadata, w.strip) << w.id;
    EXPECT_TRUE(p.isBuiltIn);
    // A fixed time rather than the clock, so that separate calls give equal records.
    EXPECT_EQ(p.createdAt, 1740268800000);
    EXPECT_EQ(p.updatedAt, 1740268800000);
    // Every field the table does not name keeps its default.
    ChatProfileData expected = defaults.copyWith(
        {.id = w.id, .name = w.name, .tags = w.tags, .isBuiltIn = true,
         .createdAt = 1740268800000, .updatedAt = 1740268800000, .zaqCombo = w.combo,
         .zaqIterations = w.iterations, .zaqKdfFunction = w.kdf,
         .zaqRatchetFrequency = w.ratchet, .stripMetadata = w.strip});
    // copyWith takes description and icon from its source and cannot change them, so both are set
    // afterwards.
    expected.description = w.description;
    expected.iconName = w.icon;
    EXPECT_EQ(p.toMap(), expected.toMap()) << w.id;
  }
  EXPECT_EQ(ChatProfileDefaults::couples().toMap(), all[3].toMap());
  // The comma separates tags, not the space: Ultra Secure stays whole, while "Friends, Family"
  // becomes two tags with the space after the comma removed.
  EXPECT_EQ(all[1].tagList(), (Tags{"Ultra Secure"}));
  EXPECT_EQ(all[2].tagList(), (Tags{"Friends", "Family"}));

  // Each call builds new records with equal values.
  std::vector<ChatProfileData> again = ChatProfileDefaults::allBuiltIn();
  EXPECT_NE(&again[0], &all[0]);
  again[0].name = "changed";
  EXPECT_EQ(ChatProfileDefaults::allBuiltIn()[0].name, "Just Chat");
}

TEST_F(ChatProfileDataTest, StoredFormWritesAllTwentyEightFields) {
  golden::Body b;
  // Type id 19 and 28 fields. Values equal to the default are written too, and the unset pool at
  // index 22 goes out as null, so even a profile made mostly of defaults has the full count.
  b.record(19, 28)
      .field(0).text("just_chat")
      .field(1).text("Just Chat")
      .field(2).text("Keep conversations light and easy for everyday chatter with friends and "
                     "teammates.")
      .field(3).text("chat_bubble_outline")
      .field(4).text("Just Chat")
      .field(5).boolean(true)
      .field(6).integer(1740268800000)
      .field(7).integer(1740268800000)
      .field(8).integer(5)
      .field(9).integer(1)
      .field(10).integer(1)
      .field(11).integer(50)
      .field(12).boolean(true)
      .field(13).integer(500)
      .field(14).integer(32)
      .field(15).integer(256)
      .field(16).text("auto")
      .field(17).boolean(false)
      .field(18).boolean(false)
      .field(19).integer(0)
      .field(20).integer(0)
      .field(21).boolean(false)
      .field(22).null()
      .field(23).boolean(true)
      .field(24).boolean(true)
      .field(25).integer(0)
      .field(26).boolean(false)
      .field(27).integer(0);
  EXPECT_EQ(golden::write(reg_.registry,
                          std::make_shared<ChatProfileData>(ChatProfileDefaults::justChat())),
            b.out);
  // justChat leaves many fields at their defaults, so a second profile with other values shows
  // that the stored values are really used when reading.
  EXPECT_EQ(reg_.roundTrip(customProfile())->toMap(), customProfile().toMap());
}

TEST_F(ChatProfileDataTest, OlderStoredRecordsReadWithDefaults) {
  golden::Body b;
  // Only id, name and the two times are given; the rest must fall back to defaults. Index 99
  // belongs to no field and is skipped rather than rejected.
  b.record(19, 5)
      .field(0).text("p")
      .field(1).text("P")
      .field(6).real(1500.7)  // any stored number, truncated
      .field(7).integer(1600)
      .field(99).text("unknown index");
  auto p = golden::readRecord<ChatProfileData>(reg_.registry, b.out);
  ChatProfileData expected("p", "P", 1500, 1600);
  EXPECT_EQ(p->toMap(), expected.toMap());

  golden::Body noName;
  // Index 1, the name, is left out. It has no default in the stored form, although fromMap accepts
  // a map without it.
  noName.record(19, 3).field(0).text("p").field(6).integer(1).field(7).integer(1);
  EXPECT_THROW(golden::readRecord<ChatProfileData>(reg_.registry, noName.out), RecordTypeError);

  golden::Body wrongKind;
  // Index 9 holds an integer, so text throws here, even though fromMap turns the text "3" into a
  // number.
  wrongKind.record(19, 5)
      .field(0).text("p")
      .field(1).text("P")
      .field(6).integer(1)
      .field(7).integer(1)
      .field(9).text("3");
  EXPECT_THROW(golden::readRecord<ChatProfileData>(reg_.registry, wrongKind.out),
               RecordTypeError);
}

TEST_F(ChatProfileDataTest, FromMapOfAnEmptyMapIsAllDefaults) {
  const int64_t before = nowMillis();
  ChatProfileData p = ChatProfileData::fromMap(vessa::Map{});
  const int64_t after = nowMillis();
  EXPECT_GE(p.createdAt, before);
  EXPECT_LE(p.createdAt, after);
  // Both times have to match exactly, even if the clock ticks while the map is read.
  EXPECT_EQ(p.updatedAt, p.createdAt);
  ChatProfileData expected("", "", p.createdAt, p.createdAt);
  EXPECT_EQ(p.toMap(), expected.toMap());
  EXPECT_EQ(p.iconName, "chat_bubble_outline");
  EXPECT_TRUE(p.notifyAllowed && p.notifyEnabledUser && p.stripMetadata &&
              p.zaqSymmetricRatchetEveryMessage);
  EXPECT_FALSE(p.isBuiltIn || p.shareEnabled || p.moderationQueue || p.autoDeleteOnLeave);
  EXPECT_FALSE(p.tags || p.relayPoolDbid);

  ChatProfileData b = ChatProfileData::blank();
  EXPECT_TRUE(b.id.empty() && b.name.empty());
  EXPECT_EQ(b.createdAt, b.updatedAt);
  // Only the lower bound can be checked, since after was taken before blank was called.
  EXPECT_GE(b.createdAt, before);
}

TEST_F(ChatProfileDataTest, FromMapToleratesAnyValue) {
  struct Case {
    const char* key;
    vessa::Value value;
    std::function<bool(const ChatProfileData&)> check;
  };
  // Integer fields take integers and text that is a whole number, with outer spaces and a plus
  // sign allowed; 3.0, the text "3.0" and a number too large for 64 bits fall back to the default.
  // Flags take booleans and the text "TRUE", but the number 1 does not count as true, and the text
  // "false" leaves notifyAllowed at its default, true. relayPoolDbid needs a real integer, so the
  // text "7" leaves it absent. Text fields turn other values into text, such as 5 into "5".
  std::vector<Case> cases{
      {"zaqIterations", "3", [](auto& p) { return p.zaqIterations == 3; }},
      {"zaqIterations", " +12 ", [](auto& p) { return p.zaqIterations == 12; }},
      {"zaqIterations", 3.0, [](auto& p) { return p.zaqIterations == 1; }},
      {"zaqIterations", "3.0", [](auto& p) { return p.zaqIterations == 1; }},
      {"zaqIterations", "three", [](auto& p) { return p.zaqIterations == 1; }},
      {"zaqIterations", true, [](auto& p) { return p.zaqIterations == 1; }},
      {"zaqBlockSize", "-4", [](auto& p) { return p.zaqBlockSize == -4; }},
      {"zaqBlockSize", "99999999999999999999", [](auto& p) { return p.zaqBlockSize == 256; }},
      {"createdAt", "77", [](auto& p) { return p.createdAt == 77; }},
      {"isBuiltIn", "TRUE", [](auto& p) { return p.isBuiltIn; }},
      {"isBuiltIn", "yes", [](auto& p) { return !p.isBuiltIn; }},
      {"isBuiltIn", 1, [](auto& p) { return !p.isBuiltIn; }},
      {"notifyAllowed", "false", [](auto& p) { return p.notifyAllowed; }},
      {"notifyAllowed", false, [](auto& p) { return !p.notifyAllowed; }},
      {"stripMetadata", vessa::Value(), [](auto& p) { return p.stripMetadata; }},
      {"relayPoolDbid", "7", [](auto& p) { return !p.relayPoolDbid; }},
      {"relayPoolDbid", 7.0, [](auto& p) { return !p.relayPoolDbid; }},
      {"relayPoolDbid", 7, [](auto& p) { return p.relayPoolDbid == 7; }},
      {"name", 5, [](auto& p) { return p.name == "5"; }},
      {"tags", 2.5, [](auto& p) { return p.tags == "2.5"; }},
      {"tags", vessa::Value(), [](auto& p) { return !p.tags; }},
      {"iconName", vessa::Value(), [](auto& p) { return p.iconName == "chat_bubble_outline"; }},
      {"zaqExecutionMode", false, [](auto& p) { return p.zaqExecutionMode == "false"; }},
  };
  for (const auto& c : cases) {
    // The map holds a single key, so the other fields take their defaults and cannot affect the
    // result.
    ChatProfileData p = ChatProfileData::fromMap(vessa::Map{{c.key, c.value}});
    EXPECT_TRUE(c.check(p)) << c.key << " = " << c.value.toString();
  }
}

TEST_F(ChatProfileDataTest, MapFormHasTwentyEightKeysAndRoundTrips) {
  vessa::Map m = customProfile().toMap();
  ASSERT_EQ(m.size(), 28u);
  EXPECT_EQ(m.entries().front().first, vessa::Value("id"));
  EXPECT_EQ(m.entries().back().first, vessa::Value("imageResizeOption"));
  EXPECT_EQ(ChatProfileData::fromMap(m).toMap(), m);

  vessa::Map absent = ChatProfileData("a", "b", 1, 2).toMap();
  // Unset optional fields keep their key and hold null, which is why the result of find can be
  // dereferenced here.
  EXPECT_TRUE(absent.find("tags")->isNull());
  EXPECT_TRUE(absent.find("relayPoolDbid")->isNull());
  EXPECT_EQ(*absent.find("createdAt"), vessa::Value(1));
}

TEST_F(ChatProfileDataTest, TagList) {
  auto tagsOf = [](std::optional<std::string> tags) {
    ChatProfileData p("i", "n", 0, 0);
    p.tags = std::move(tags);
    return p.tagList();
  };
  // The text splits into four pieces: work, a blank, home and an empty end. Pieces with nothing
  // left after trimming are dropped, which leaves two.
  EXPECT_EQ(tagsOf("work, ,home,"), (Tags{"work", "home"}));
  EXPECT_EQ(tagsOf("Friends, Family"), (Tags{"Friends", "Family"}));
  EXPECT_EQ(tagsOf("a,a"), (Tags{"a", "a"}));
  // Empty text and no tags at all both give an empty list, so callers need not tell them apart.
  EXPECT_EQ(tagsOf(""), Tags{});
  EXPECT_EQ(tagsOf(std::nullopt), Tags{});
}

TEST_F(ChatProfileDataTest, CopyWithKeepsWhatIsNotGiven) {
  const ChatProfileData src = customProfile();
  ChatProfileData renamed = src.copyWith({.name = "Other"});
  ChatProfileData expected = src;
  expected.name = "Other";
  EXPECT_EQ(renamed.toMap(), expected.toMap());

  // Tags cannot be cleared; description, icon, slow mode and pool are always copied.
  EXPECT_EQ(src.copyWith({.tags = std::nullopt}).tags, "a,b");
  EXPECT_EQ(src.copyWith({}).relayPoolDbid, 4);

  // Empty text and false count as given values; if copyWith tested for emptiness or truth, the
  // source's "p1" and true would stay.
  ChatProfileData all = src.copyWith(
      {.id = "", .isBuiltIn = false, .zaqCombo = 1, .zaqExecutionMode = "efficient",
       .messageTtlDays = 30, .notifyAllowed = true, .imageResizeOption = 1});
  EXPECT_EQ(all.id, "");
  EXPECT_FALSE(all.isBuiltIn);
  EXPECT_EQ(all.zaqCombo, 1);
  EXPECT_EQ(all.zaqExecutionMode, "efficient");
  EXPECT_EQ(all.messageTtlDays, 30);
  EXPECT_TRUE(all.notifyAllowed);
  EXPECT_EQ(all.imageResizeOption, 1);
  // This 30 is the slow mode copied from customProfile, not the 30 passed as messageTtlDays.
  EXPECT_EQ(all.slowModeSeconds, 30);
}

TEST_F(ChatProfileDataTest, ChannelSettingsFromAProfile) {
  ChatProfileData p = customProfile();
  std::shared_ptr<ZAQData> z = p.toZaqData();
  EXPECT_EQ(z->combo(), 8);
  EXPECT_EQ(z->iterations(), 4);
  EXPECT_EQ(z->executionMode(), "strict");
  EXPECT_EQ(z->kdfFunction(), 4);
  EXPECT_EQ(z->ratchetFrequency(), 10);
  EXPECT_FALSE(z->symmetricRatchetEveryMessage());
  EXPECT_EQ(z->checkpointInterval(), 100);
  EXPECT_EQ(z->minPaddingBytes(), 64);
  EXPECT_EQ(z->blockSize(), 512);
  // The settings a profile does not hold stay at their defaults.
  EXPECT_EQ(z->rekeyInterval(), 0);
  EXPECT_EQ(z->rekeyMode(), "manual");
  EXPECT_EQ(z->createdAt(), 0);
  EXPECT_FALSE(z->groupId() || z->creatorDeviceId());
  // Ties two sets of defaults together: the cipher values of just_chat, with 5, 1, 1 and 50 among
  // them, must equal those of a blank ZAQData, so a change to one needs the same change to the
  // other.
  EXPECT_TRUE(ChatProfileDefaults::justChat().toZaqData()->equals(*ZAQData::blank()));

  std::shared_ptr<MediaSettingsData> media = p.toMediaSettingsData();
  EXPECT_EQ(media->imageExportMode, 2);
  EXPECT_FALSE(media->stripMetadata);
  EXPECT_EQ(media->imageResizeOption, 3);
}

}  // namespace
