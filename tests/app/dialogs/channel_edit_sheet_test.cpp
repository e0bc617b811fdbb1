// The settings sheet over the fake background port: length rules of the inputs, the trimmed
// texts written back and saved, the two stores in order with their arguments, what a member and
// a chat space without notifications send, the host's tags callback, and a failing save.
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/channel_edit_w.h"
#include "app/dialogs/form_cards.h"
#include "app/input/input_text.h"
#include "app/widgetz/modal_host.h"
#include "core/utilz/secret_fingerprint.h"
#include "tests/app/bloc/app_state_fixture.h"

namespace {

using vornel_test::startTask;

// Null means the key is absent, which differs from a key that is present with a null value: in the
// update requests an absent key leaves a setting out, while a null clears it. Tests that
// dereference the result rely on the key being there.
const vessa::Value* cesAt(const vessa::Map& m, const char* key) {
  return m.find(vessa::Value(key));
}

class ChannelEditSheetTest : public vornel_test::AppStateFixture {
 protected:
  // The state must be initialised before the chat space can be looked up in it. The test then
  // edits that shared object directly, so a change made before `open` is what the sheet shows. The
  // hook routes the tags request through the same app state, which is why settings and tags both
  // appear in the fake worker's command list.
  ChannelEditSheetTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    AppActionsUI::tagsProcMain = [] { return AppState::instance().getProcInitSafe(); };
    channel = state().connectionState.getChannelByDbid(1);
    channel->channelName = "Harbour";
    channel->alias = "dock";
    channel->tags = "work";
    window.resize(420, 800);
    window.show();
  }
  // The hook is static and would otherwise stay set for later tests, so it is cleared here.
  ~ChannelEditSheetTest() override { AppActionsUI::tagsProcMain = nullptr; }

  // The close callback only counts, so a sheet stays in place after a successful save and a test
  // can still query it. The window is passed in as the parent, and no test deletes the sheet.
  ChannelEditW* open(std::function<void(QVariantMap)> onOpenTags = nullptr) {
    auto* sheet = new ChannelEditW(
        channel, [this] { ++closed; }, std::move(onOpenTags), {}, &window);
    sheet->resize(400, 780);
    sheet->show();
    return sheet;
  }
  // Gives null if the input at that position is not a text input; positions follow the form's
  // current set of inputs, so they depend on the role and the notification flag.
  InputTextBase* input(ChannelEditW* sheet, int index) {
    return dynamic_cast<InputTextBase*>(sheet->form()->formManager().inputs().at(index));
  }
  // The changes of the update request number `n` (0 first), answered with `stored`.
  vessa::Map answerUpdate(size_t n, bool stored) {
    vornel_test::pumpEvents();
    const auto sent = worker().commandsOf("UpdateChannelCmd");
    EXPECT_GT(sent.size(), n);
    if (sent.size() <= n) return {};
    auto cmd = isoFromMapByName("UpdateChannelCmd", sent[n]);
    auto* update = dynamic_cast<UpdateChannelCmd*>(cmd.get());
    worker().reply(UpdateChannelResult(update->id, stored));
    vornel_test::pumpEvents();
    return update->changes;
  }

  QWidget window;
  std::shared_ptr<ChannelStateUI> channel;
  int closed = 0;
};

TEST_F(ChannelEditSheetTest, LengthRulesOfTheInputs) {
  // Both flags are set before `open`, so that all three inputs exist: 0 the name, 1 the alias, 2
  // the notification alias.
  channel->isAdmin = true;
  channel->notifyAllowed = true;
  auto* sheet = open();
  const struct {
    int index;
    QString text;
    std::optional<QString> error;
  } cases[] = {
      {0, "ab", "Input must be at least 3 characters long"},
      {0, QString(128, 'n'), std::nullopt},
      {0, QString(129, 'n'), "Input must be less than 128 characters long"},
      {0, "   ", "required, minimum 3 characters, no whitespace"},
      {1, "", std::nullopt},  // the alias may stay empty
      {1, "ab", "Input must be at least 3 characters long"},
      {2, QString(64, 'a'), std::nullopt},
      {2, QString(65, 'a'), "Input must be less than 64 characters long"},
  };
  // The error is read from the one input under test, and that input is then set to an acceptable
  // text, so a refused value does not carry over into the next case. No value in `error` means the
  // input was accepted, as with 128 characters for the name and 64 for the notification alias.
  // Three blanks trim to nothing and so give the "required" message, not the length one.
  for (const auto& c : cases) {
    sheet->form()->formManager().setValue(c.index, c.text);
    sheet->form()->validate();
    EXPECT_EQ(input(sheet, c.index)->lastError(), c.error) << c.index << " " << c.text.size();
    sheet->form()->formManager().setValue(c.index, QStringLiteral("valid"));
  }
}

TEST_F(ChannelEditSheetTest, SaveStoresTheTrimmedSettingsThenTheTagsThenCloses) {
  channel->isAdmin = true;
  channel->notifyAllowed = true;
  channel->notifyAlias = "ping";
  auto* sheet = open();
  sheet->form()->formManager().setValue(0, QStringLiteral("  Quay  "));
  sheet->form()->formManager().setValue(1, QString());
  // The task runs up to its first wait for the worker, so the trimmed text and the saving flag can
  // be checked before any answer is given.
  auto save = startTask(sheet->buttonPressedSave());
  EXPECT_EQ(sheet->form()->formManager().getValue(0), QStringLiteral("Quay"));  // written back
  EXPECT_TRUE(sheet->isSaving());
  const vessa::Map settings = answerUpdate(0, true);
  EXPECT_EQ(cesAt(settings, "name")->asText(), "Quay");
  EXPECT_TRUE(cesAt(settings, "alias")->isNull());              // emptied: cleared
  EXPECT_EQ(cesAt(settings, "notifyAlias")->asText(), "ping");  // untouched: the same again
  EXPECT_FALSE(cesAt(settings, "notifyEnabledUser")->asBool());
  // Tags are absent from the settings request; they travel alone in a second one, which is sent
  // after the first has been answered.
  EXPECT_FALSE(cesAt(settings, "tags"));
  EXPECT_EQ(closed, 0);  // the tags still go
  const vessa::Map tags = answerUpdate(1, true);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(cesAt(tags, "tags")->asText(), "work");
  ASSERT_TRUE(vornel_test::spinUntil([&] { return save->ended(); }));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(sheet->isSaving());
  EXPECT_TRUE(GlobalUIAlert::alertList.contains("[OK  ] Channel updated successfully"));
  // Names and aliases enter the log as fingerprints, so the expected line is built with the same
  // function instead of the plain texts.
  EXPECT_TRUE(
      log.contains("[CHANNELEDIT] newChannelName: " + secretFingerprint("Quay") +
                   "  newAlias: " + secretFingerprint("") +
                   "  notificationAlias: " + secretFingerprint("ping") +
                   "  pushNotificationsEnabled: false"));
}

// The administrator keeps the switch after switching sharing off, so off can be undone; a member
// whose chat space may no longer be shared has no switch, and saving leaves the choice alone.
TEST_F(ChannelEditSheetTest, TheShareSwitchShowsTheStoredChoiceAndSavesWhatIsSwitched) {
  // Runs on across all saves, since each one uses two request numbers: the administrator's saves
  // take 0 and 1, then 2 and 3; the member's take 4 and 5, then 6 and 7.
  size_t updates = 0;
  // Saves the open sheet: the settings sent, then the tags.
  auto save = [&](ChannelEditW* sheet) {
    auto saving = startTask(sheet->buttonPressedSave());
    const vessa::Map settings = answerUpdate(updates++, true);
    answerUpdate(updates++, true);
    EXPECT_TRUE(vornel_test::spinUntil([&] { return saving->ended(); }));
    return settings;
  };
  for (const bool admin : {true, false}) {
    SCOPED_TRACE(admin ? "administrator" : "member");
    channel->isAdmin = admin;
    // Set again for each role, because a member gets the switch only while sharing is still
    // enabled.
    channel->shareEnabled = true;
    auto* sheet = open();
    ASSERT_TRUE(sheet->form()->shareSwitch());
    EXPECT_TRUE(sheet->form()->shareSwitch()->isChecked());  // as the details say: enabled
    sheet->form()->shareSwitch()->click();
    const vessa::Map off = save(sheet);
    ASSERT_TRUE(cesAt(off, "shareEnabled"));
    EXPECT_FALSE(cesAt(off, "shareEnabled")->asBool());
    EXPECT_FALSE(channel->shareEnabled);

    // A new sheet is needed to see the effect of the save, as it builds its form from the chat
    // space that the save has just changed.
    auto* again = open();
    if (admin) {
      ASSERT_TRUE(again->form()->shareSwitch());
      EXPECT_FALSE(again->form()->shareSwitch()->isChecked());
      again->form()->shareSwitch()->click();
      const vessa::Map on = save(again);
      ASSERT_TRUE(cesAt(on, "shareEnabled"));
      EXPECT_TRUE(cesAt(on, "shareEnabled")->asBool());
      EXPECT_TRUE(channel->shareEnabled);
    } else {
      EXPECT_FALSE(again->form()->shareSwitch());
      EXPECT_FALSE(cesAt(save(again), "shareEnabled"));
    }
  }
}

TEST_F(ChannelEditSheetTest, AMemberSendsTheStoredNameAndNoNotificationAliasWithoutNotifications) {
  auto* sheet = open();  // not an administrator, notifications not allowed
  EXPECT_EQ(sheet->form()->inputLabels(), QStringList{"Chat Space Alias"});
  EXPECT_EQ(sheet->form()->pushSwitch(), nullptr);
  const QVariantMap values = sheet->form()->getFormValues();
  EXPECT_FALSE(values.contains("channelName"));
  EXPECT_FALSE(values.contains("notificationAlias"));
  auto save = startTask(sheet->buttonPressedSave());
  const vessa::Map settings = answerUpdate(0, true);
  EXPECT_EQ(cesAt(settings, "name")->asText(), "Harbour");  // the stored name, not the alias
  EXPECT_EQ(cesAt(settings, "alias")->asText(), "dock");
  // Absent, not null: a null would ask for the alias to be cleared, as it does for the chat space
  // alias in the administrator's test.
  EXPECT_FALSE(cesAt(settings, "notifyAlias"));
  // A member's save sends the tags as well, and it does not end until this second request is
  // answered.
  answerUpdate(1, true);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return save->ended(); }));
  EXPECT_EQ(closed, 1);
}

TEST_F(ChannelEditSheetTest, WithOnOpenTagsTheEditButtonOpensNothingItself) {
  // Being optional, it separates a callback that never ran from one that was handed an empty map.
  std::optional<QVariantMap> handed;
  auto* sheet = open([&](QVariantMap values) { handed = values; });
  // Position 0 is the alias, because this user is not an administrator. The text is not saved, so
  // finding it below shows that the callback receives the form's current values and not the stored
  // "dock".
  sheet->form()->formManager().setValue(0, QStringLiteral("typed"));
  sheet->findChild<QAbstractButton*>(QStringLiteral("edit-tags"))->click();
  vornel_test::pumpEvents();
  EXPECT_TRUE(ModalHost::open(&window).isEmpty());
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->value("alias").toString(), QStringLiteral("typed"));
}

TEST_F(ChannelEditSheetTest, AFailingSaveShowsBothAlertsAndStaysUsable) {
  auto* sheet = open();
  auto save = startTask(sheet->buttonPressedSave());
  answerUpdate(0, false);  // refused
  ASSERT_TRUE(vornel_test::spinUntil([&] { return save->ended(); }));
  // The refusal ends the save before its second step, so the settings request remains the sole
  // command.
  EXPECT_EQ(worker().countOf("UpdateChannelCmd"), 1);  // no tags after a failure
  EXPECT_EQ(closed, 0);
  EXPECT_FALSE(sheet->isSaving());
  EXPECT_TRUE(sheet->form()->isEnabled());
  const QStringList alerts = GlobalUIAlert::alertList;
  const auto first = alerts.indexOf("[ERR ] Failed to update channel settings");
  // `indexOf` gives -1 for a missing alert. Without this stop the next check would look for the
  // second alert at position 0, which would hide what really went wrong.
  ASSERT_GE(first, 0) << alerts.join(" | ").toStdString();
  // The specific alert comes first and the sheet's general one directly after it, with nothing in
  // between.
  EXPECT_EQ(alerts.indexOf("[ERR ] Error saving channel"), first + 1);
}

}  // namespace
