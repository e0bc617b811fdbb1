// Settings, member aliases and chat profiles over a real store on a temporary folder, each
// change checked again after the store is reopened.
#include "core/proc/settings/app_actions_bg_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bloc/channel_state.h"
#include "core/data/my_vessa_fixture.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/user_settings_data.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// Runs the settings actions over a store in a temporary folder and checks what reaches the disk. A
// test changes something through a command handler or a direct call, then calls restartActions(),
// which drops the actions, reopens the store and builds new actions, so that later checks read
// stored data and not leftovers in memory. Handler answers are gathered in `replies` in the order
// they were sent, and tests index them by that order. Records held from before a reopening belong
// to the earlier store, so the tests fetch them again through `store`.
class AppActionsBGSettingsTest : public MyVessaTest {
 protected:
  AppActionsBGSettingsTest() { restartActions(); }

  // Reopens the store, as a new worker does, and builds the actions over it.
  void restartActions() {
    // The actions go first because they were built over the store that restart() is about to close
    // and replace.
    actions.reset();
    restart();
    // The lookup goes through `store` at the time of each call, so it also finds channels added
    // after the actions were built. An unknown dbid gives null, which the display alias test needs
    // for its missing channel case.
    actions = std::make_unique<AppActionsBGSettings>(*store, [this](int64_t dbid) {
      auto it = store->channelDataMap().find(dbid);
      return it == store->channelDataMap().end()
                 ? nullptr
                 : std::make_shared<ChannelState>(ChannelState{it->second, nullptr});
    });
  }

  std::shared_ptr<ChannelData> addChannel(const std::string& name) {
    auto channel = store->addChannel(*newChannel(name));
    EXPECT_TRUE(channel);
    return channel;
  }
  // Wraps the record the map holds at this moment. Tests take a new state before each update, so
  // that every call starts from the member list the previous one stored. An unknown dbid throws
  // from at().
  ChannelState stateOf(int64_t dbid) { return ChannelState{store->channelDataMap().at(dbid), {}}; }
  std::shared_ptr<ChannelData> stored(int64_t dbid) { return store->channelDataMap().at(dbid); }

  // Records the replies of a handler.
  AppActionsBGSettings::Reply recorder() {
    // The command is turned into a map at once, so the checks can run after the handler has
    // returned and its command object is gone.
    return [this](const IsoCmd& m) { replies.push_back(m.toMap()); };
  }
  const vessa::Value& replyField(size_t i, const char* key) {
    return *replies.at(i).find(vessa::Value(key));
  }

  std::unique_ptr<AppActionsBGSettings> actions;
  std::vector<vessa::Map> replies;
};

TEST_F(AppActionsBGSettingsTest, AppSettingsChangeOnlyTheGivenFieldsAndAWrongKindChangesNothing) {
  const auto before = store->appSettingsData();
  // A new store must start with this flag set, or storing false below would not be a visible
  // change.
  ASSERT_TRUE(before->isFirstRun);

  // Two keys are storable, `channelDbid` exists in the record but is not accepted here, and
  // `unknown` matches nothing. The call still returns true: keys it does not accept are passed
  // over, while a wrong kind of value refuses the whole map.
  EXPECT_TRUE(actions->storeAppSettings(
      {{"isFirstRun", false}, {"pendingMsgSerial", 7}, {"channelDbid", 999}, {"unknown", "x"}}));
  restartActions();
  auto now = store->appSettingsData();
  EXPECT_FALSE(now->isFirstRun);
  EXPECT_EQ(now->pendingMsgSerial, 7);
  EXPECT_EQ(now->channelDbid, before->channelDbid);  // not one of the four
  EXPECT_EQ(now->isDeveloperMode, before->isDeveloperMode);
  EXPECT_EQ(now->pendingMsgsFilename, before->pendingMsgsFilename);
  EXPECT_EQ(now->myself->user->uuid, before->myself->user->uuid);

  // A bad value among good ones: none of them is applied.
  EXPECT_FALSE(actions->storeAppSettings({{"isDeveloperMode", true}, {"isFirstRun", "no"}}));
  EXPECT_TRUE(logged("[AABG] storeAppSettings() error:"));
  restartActions();
  EXPECT_FALSE(store->appSettingsData()->isDeveloperMode);
  // Still the false from the first call, so the refused map did not bring back a default either.
  EXPECT_FALSE(store->appSettingsData()->isFirstRun);
}

TEST_F(AppActionsBGSettingsTest, StoreSettingsRepliesBeforeStoringAndKeepsDeveloperMode) {
  // Developer mode is switched on first, so that the later maps, which do not name it, can be
  // shown to leave it alone.
  actions->setDeveloperModeCmd(SetDeveloperModeCmd(3, true), recorder());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replyField(0, "success").asBool());
  EXPECT_EQ(replyField(0, "id").asInt(), 3);

  // Starts as true so that a reply that never comes fails the check. The callback looks at the
  // store while the reply is being sent: `isFirstRun` is still true there, which makes this false.
  bool storedWhenReplied = true;
  actions->storeSettingsCmd(StoreSettingsCmd(4, {{"isFirstRun", false}}), [&](const IsoCmd& m) {
    replies.push_back(m.toMap());
    storedWhenReplied = !store->appSettingsData()->isFirstRun;
  });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].find(vessa::Value("isoCmd"))->asText(), "StoreSettingsResult");
  EXPECT_FALSE(storedWhenReplied);

  // The reply is sent even when the store then refuses the map.
  actions->storeSettingsCmd(StoreSettingsCmd(5, {{"isFirstRun", "no"}}), recorder());
  EXPECT_EQ(replies.size(), 3u);

  restartActions();
  EXPECT_TRUE(store->appSettingsData()->isDeveloperMode);
  EXPECT_FALSE(store->appSettingsData()->isFirstRun);
}

TEST_F(AppActionsBGSettingsTest, UserSettingsChangeOnlyTheGivenKeysAndABadMapLeavesMemoryAsStored) {
  // A copy of the record, not the pointer, so changes made to the store's object in memory cannot
  // alter the values compared with later.
  const auto before = *store->userSettingsData();
  // The new value is the opposite of the current one, so the test sees a change whatever the
  // default is.
  actions->storeUserSettingsCmd(
      StoreUserSettingsCmd(1, {{"showRelayAlerts", !before.showRelayAlerts},
                               {"topChannelIds", vessa::List{vessa::Value(int64_t{4})}}}),
      recorder());
  EXPECT_TRUE(replyField(0, "success").asBool());

  // The first key is good, the second of the wrong kind.
  EXPECT_FALSE(actions->storeUserSettings(
      {{"alertAnimation", before.alertAnimation + 1}, {"showRelayTotalCount", "yes"}}));
  EXPECT_TRUE(logged("[AABG] storeUserSettings() error:"));
  // Read before any reopening: `alertAnimation` was a good value, but the object in memory must
  // not keep before + 1 once `showRelayTotalCount` has made the map fail.
  EXPECT_EQ(store->userSettingsData()->alertAnimation, before.alertAnimation);

  restartActions();
  const auto& now = *store->userSettingsData();
  EXPECT_EQ(now.showRelayAlerts, !before.showRelayAlerts);
  EXPECT_EQ(now.topChannelIds, std::vector<int64_t>{4});
  EXPECT_EQ(now.showRelayTotalCount, before.showRelayTotalCount);
  EXPECT_EQ(now.alertAnimation, before.alertAnimation);
}

TEST_F(AppActionsBGSettingsTest, AnnouncedAliasesFillTwentyPlacesThenGoToThePeopleBox) {
  auto channel = addChannel("Harbour");
  const int64_t dbid = channel->dbid;
  const std::string own = channel->me->uuid;

  auto state = stateOf(dbid);
  // The user's own uuid is answered with `updated`, yet nothing changes: no member is added and
  // the own alias stays as it was.
  EXPECT_EQ(actions->addUpdateSomebodyToChannel(state, own, "me again"),
            UpdateSomebodyResult::updated);
  EXPECT_TRUE(stored(dbid)->others.empty());
  EXPECT_NE(stored(dbid)->me->alias, std::optional<std::string>("me again"));

  // u0 to u19 fill the twenty places in `others`. With i = 20 the list is full, so u20 becomes a
  // person record of its own and the channel keeps just its dbid, but the result is still
  // `newAlias`.
  for (int i = 0; i < 21; ++i) {
    auto s = stateOf(dbid);
    EXPECT_EQ(
        actions->addUpdateSomebodyToChannel(s, "u" + std::to_string(i), "a" + std::to_string(i)),
        UpdateSomebodyResult::newAlias)
        << i;
  }
  // Known members are updated where they live, not added again.
  auto s = stateOf(dbid);
  // u3 lives inside the channel record and u20 in the people box, so these two updates show that
  // both places are searched before anyone is added.
  EXPECT_EQ(actions->addUpdateSomebodyToChannel(s, "u3", "renamed"), UpdateSomebodyResult::updated);
  s = stateOf(dbid);
  EXPECT_EQ(actions->addUpdateSomebodyToChannel(s, "u20", "late renamed"),
            UpdateSomebodyResult::updated);

  restartActions();
  auto after = stored(dbid);
  ASSERT_EQ(after->others.size(), 20u);
  // Members keep their order of arrival, so index 3 is u3 and index 19 is u19, and a rename does
  // not move them.
  EXPECT_EQ(after->others[3]->alias, std::optional<std::string>("renamed"));
  EXPECT_EQ(after->others[19]->uuid, "u19");
  // One entry, although u20 was announced twice: the second call changed the person record and did
  // not add another.
  ASSERT_EQ(after->othersDbIdList.size(), 1u);
  const auto& person = store->somebodyDataMap().at(after->othersDbIdList[0]);
  EXPECT_EQ(person->uuid, "u20");
  EXPECT_EQ(person->alias, std::optional<std::string>("late renamed"));
  // Being stored gave the person a dbid of its own, 0 or higher.
  EXPECT_GE(person->dbid, 0);
}

TEST_F(AppActionsBGSettingsTest, DisplayAliasChangesTheRecordThatHoldsTheMember) {
  auto channel = addChannel("Harbour");
  const int64_t dbid = channel->dbid;
  for (int i = 0; i < 21; ++i) {
    auto s = stateOf(dbid);
    actions->addUpdateSomebodyToChannel(s, "u" + std::to_string(i), "a");
  }
  // Kept across the reopening to find u20's person record again.
  const int64_t personDbid = stored(dbid)->othersDbIdList.at(0);

  // Four cases in turn: a member inside the channel record, one in the people box, an unknown
  // member, and an unknown channel. Each must be answered, the failures with success false.
  actions->setDisplayAliasCmd(SetDisplayAliasCmd(1, dbid, "u5", "Fifth"), recorder());
  actions->setDisplayAliasCmd(SetDisplayAliasCmd(2, dbid, "u20", "Last"), recorder());
  actions->setDisplayAliasCmd(SetDisplayAliasCmd(3, dbid, "nobody", "X"), recorder());
  actions->setDisplayAliasCmd(SetDisplayAliasCmd(4, dbid + 50, "u5", "X"), recorder());
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(replyField(0, "success").asBool());
  EXPECT_TRUE(replyField(1, "success").asBool());
  EXPECT_FALSE(replyField(2, "success").asBool());
  EXPECT_FALSE(replyField(3, "success").asBool());
  // The channel appears in the log by the fingerprint of its name. The loop below then goes
  // through the logged lines to make sure that the name itself is in none of them.
  EXPECT_TRUE(logged("[AABG] _updateSomebodyAlias2() user not found (nobody), channel: " +
                     secretFingerprint("Harbour")));
  EXPECT_TRUE(logged("[AABG] setDisplayAlias() channel not found: " + std::to_string(dbid + 50)));
  for (const auto& line : log.lines())
    if (line.find("Harbour") != std::string::npos) ADD_FAILURE() << "name in the clear: " << line;

  restartActions();
  auto after = stored(dbid);
  EXPECT_EQ(after->others[5]->alias2, std::optional<std::string>("Fifth"));
  // `alias` is what the member announced and `alias2` what the user chose, so setting one must
  // leave the other.
  EXPECT_EQ(after->others[5]->alias, std::optional<std::string>("a"));
  for (const auto& m : after->others) {
    if (m->uuid != "u5") {
      EXPECT_FALSE(m->alias2) << m->uuid;
    }
  }
  EXPECT_EQ(store->somebodyDataMap().at(personDbid)->alias2, std::optional<std::string>("Last"));
}

TEST_F(AppActionsBGSettingsTest, ChatProfilesAreTheUsersOwnByNameAndBuiltInOnesStay) {
  actions->getChatProfilesCmd(GetChatProfilesCmd(1), recorder());
  EXPECT_TRUE(replyField(0, "profiles").asList().empty());  // only built-in ones are seeded

  const std::string builtIn = ChatProfileDefaults::justChat().id;
  for (const char* name : {"Zebra", "alpha", "Mango"}) {
    // The two 1s are very early stamps; if saving kept them, the later check that `updatedAt` is
    // above 1 would fail.
    ChatProfileData p(std::string("id-") + name, name, 1, 1);
    actions->saveChatProfileCmd(SaveChatProfileCmd::fromObject(p), recorder());
    EXPECT_TRUE(replies.back().find(vessa::Value("success"))->asBool());
  }
  // A built-in profile, an unknown id and a real one are all answered with success, so that answer
  // does not prove a deletion. The refusal shows in the log, and the lists read after reopening
  // show what is really gone.
  for (const std::string& id : {builtIn, std::string("no-such-id"), std::string("id-Mango")}) {
    actions->deleteChatProfileCmd(DeleteChatProfileCmd(9, id), recorder());
    EXPECT_TRUE(replies.back().find(vessa::Value("success"))->asBool()) << id;
  }
  EXPECT_TRUE(logged("refused \u2014 built-in profile \"" + builtIn + "\" cannot be deleted"));

  restartActions();
  replies.clear();
  actions->getChatProfilesCmd(GetChatProfilesCmd(2), recorder());
  std::vector<std::string> names;
  for (const auto& p : replyField(0, "profiles").asList()) {
    auto profile = ChatProfileData::fromMap(p.asMap());
    names.push_back(profile.name);
    EXPECT_GT(profile.updatedAt, 1);  // set when saved
  }
  // Capital Z has code 90 and small a has 97, so "Zebra" comes before "alpha"; an order that
  // ignores case would turn them round.
  EXPECT_EQ(names, (std::vector<std::string>{"Zebra", "alpha"}));  // code-unit order
  // The list sent to the user leaves out built-in profiles, so the store is asked directly whether
  // this one survived.
  bool builtInKept = false;
  for (const auto& p : store->getAllChatProfiles()) builtInKept |= p->id == builtIn;
  EXPECT_TRUE(builtInKept);
}

}  // namespace
