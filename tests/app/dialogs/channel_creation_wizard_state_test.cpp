// The creation wizard without widgets: the step machine, the tile names, the orchestrator rule and
// the creation over the fake background port on virtual time (the ultra pool's life included).
#include "app/dialogs/channel_creation_wizard_state.h"

#include <gtest/gtest.h>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/orchestrator_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/data/records/zaq_data.h"
#include "tests/app/bloc/app_state_fixture.h"

using namespace std::chrono_literals;
using vornel_test::pumpEvents;
using vornel_test::startTask;
using State = ChannelCreationWizardDialogState;

namespace {

// Drives the wizard's state object directly and plays the worker by hand. A creation test sets the
// choices, starts the creation as a task, reads the command it sent, replies with that command's
// id and spins until the task has ended. Time-outs happen only when a test advances the virtual
// clock. Alerts, completions and the worker's command counts add up within a test, so tests clear
// them or compare with an earlier count where that matters.
constexpr int64_t kCcwPool = 10;
constexpr int64_t kCcwOrch = 3;
// Differs from the ordinary pool's id, so the pool id in a created record tells which kind of pool
// was used.
constexpr int64_t kCcwUltraPool = 20;

// Starts from the blank profile and replaces only what is given; without tags the blank profile's
// own tags stay.
ChatProfileData ccwProfile(const std::string& id, const std::string& name,
                           std::optional<std::string> tags = std::nullopt) {
  ChatProfileData p = ChatProfileData::blank().copyWith({.id = id, .name = name});
  if (tags) p = p.copyWith({.tags = *tags});
  return p;
}

OrchestratorData ccwOrchestrator(int64_t dbid, const std::string& name, const std::string& host,
                                 int64_t port) {
  return OrchestratorData(dbid, name, std::nullopt, host, port, "orch-uuid-" + std::to_string(dbid),
                          false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt, true, vessa::DateTime{1000, true});
}

ChannelTemplate ccwTemplate(const QString& title) {
  for (const ChannelTemplate& t : ChannelTemplates::standard())
    if (t.title == title) return t;
  // A fatal assertion can't be used in a function that returns a value, so an unknown title
  // records a failure and the test goes on with an empty template.
  ADD_FAILURE() << title.toStdString();
  return {};
}

class WizardStateTest : public vornel_test::AppStateFixture {
 public:
  WizardStateTest() {
    runInit(vornel_test::astSnapshot(vornel_test::astSettingsMap(0, false)));
    // The alert list is static and outlives a single test, so older lines could otherwise satisfy
    // a check here.
    GlobalUIAlert::alertList.clear();
  }
  // The alerts run their course before the page that shows them goes.
  ~WizardStateTest() override {
    // Ten steps of 5 s give 50 s of virtual time. Pumping between the steps lets work started by
    // one timer set up the next before time moves again.
    for (int i = 0; i < 10; ++i) {
      clock.advance(5s);
      pumpEvents();
    }
  }

  // Puts the pool straight into the application state without a worker command, so counts of
  // AddRelayPoolCmd cover only what the wizard itself asked for.
  void addPool(int64_t dbid, const std::string& name, std::vector<int64_t> relays) {
    auto data = std::make_shared<RelayPoolData>(dbid, name, RelayMode::single);
    data->relayDbIdList = std::move(relays);
    state().connectionState.addRelayPool(std::make_shared<RelayPoolUI>(data, false));
  }
  void addOrchestrator(int64_t dbid, const std::string& name) {
    state().connectionState.addOrchestrator(ccwOrchestrator(dbid, name, "127.0.0.1", 7443));
  }
  // An embedded wizard reports its result through the completion callback, the other kind through
  // the closeWithChannel hook; both are recorded here. The profile request sent at the start stays
  // unanswered unless the test replies to it.
  std::shared_ptr<State> makeWizard(bool embedded = true) {
    auto wizard = std::make_shared<State>(
        embedded, [this](std::optional<WizardCompletionResult> r) { completions.push_back(r); },
        nullptr, clock);
    wizard->hooks.closeWithChannel = [this](ChannelStateUIPtr c) { closedWith.push_back(c); };
    wizard->initState();
    pumpEvents();
    return wizard;
  }
  // The creation's AddChannelCmd as the record the worker would store.
  std::pair<int64_t, std::shared_ptr<ChannelData>> sentChannel() {
    // Takes the newest AddChannelCmd. The id is returned with the record because the reply has to
    // carry it.
    const auto cmd = AddChannelCmd::fromMap(lastCommand("AddChannelCmd"));
    return {cmd.id, ChannelData::fromMap(cmd.channel)};
  }
  // Replies to the newest pool request only. A test with two requests open must keep the older
  // command and reply to it itself.
  void answerPool(int64_t dbid) {
    const auto cmd = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd"));
    auto pool = std::make_shared<RelayPoolData>(dbid, "ultra", RelayMode::orchUltra);
    worker().reply(AddRelayPoolResult(cmd.id, true, RelayPoolUI(pool, false).toMap()));
    pumpEvents();
  }
  bool alerted(const QString& text) const {
    // Finds the text anywhere in a line, so a check may leave out the prefix or the end of an
    // alert.
    return GlobalUIAlert::alertList.filter(text).size() > 0;
  }

  // One entry is added for each run of the callback, even for an empty result, so the size tells
  // how often the wizard reported.
  std::vector<std::optional<WizardCompletionResult>> completions;
  std::vector<ChannelStateUIPtr> closedWith;
};

// ---- the step machine ----

TEST_F(WizardStateTest, NavigationTable) {
  // The steps, as the rows use them: 0 start, 1 style, 2 template overview, 3 profile editor, 4
  // details, 5 preferences, 6 review. A template's route goes from 2 to 4 and leaves out the
  // editor.
  const ChannelTemplate justChat = ccwTemplate(QStringLiteral("Just Chat"));
  const ChatProfileData mine = ccwProfile("user_1", "Mine");
  using Action = std::function<void(State&)>;
  const Action next = [](State& s) { s.goToNext(); };
  const Action previous = [](State& s) { s.goToPrevious(); };
  const Action tap = [&](State& s) { s.onTemplateSelected(justChat); };
  const Action customise = [&](State& s) { s.openProfileEditorForTemplate(justChat); };
  const Action quick = [&](State& s) { s.onQuickCreateFromTemplate(justChat); };
  const Action userTap = [&](State& s) { s.onUserProfileSelected(mine); };
  const Action userTune = [&](State& s) { s.onUserProfileTuneTapped(mine); };
  const Action userQuick = [&](State& s) { s.onUserProfileQuickCreate(mine); };
  const struct {
    const char* what;
    std::vector<Action> actions;
    int step;
    // The step that "previous" returns to instead of the one before. For example next, tap, next
    // gives step 4 with 2 remembered; another next gives 5, and previous then lands on 2, not 4,
    // with nothing remembered any more.
    std::optional<int> backStep;
    bool quickCreate;
    std::optional<QString> templateTitle;
    // A template tap or customising loads a copy named with a number, here "Just Chat 2", while
    // quick create keeps the plain title. User profiles follow the same split: tuning gives "Mine
    // 2", choosing or quick create keeps "Mine".
    std::optional<std::string> profileName;
  } cases[] = {
      {"template tap: overview", {next, tap}, 2, std::nullopt, false, "Just Chat", "Just Chat 2"},
      {"overview next skips the editor",
       {next, tap, next},
       4,
       2,
       false,
       "Just Chat",
       "Just Chat 2"},
      {"previous from details to the overview",
       {next, tap, next, previous},
       2,
       std::nullopt,
       false,
       "Just Chat",
       "Just Chat 2"},
      {"previous from preferences to the overview",
       {next, tap, next, next, previous},
       2,
       std::nullopt,
       false,
       "Just Chat",
       "Just Chat 2"},
      {"previous from review to the overview",
       {next, tap, next, next, next, previous},
       2,
       std::nullopt,
       false,
       "Just Chat",
       "Just Chat 2"},
      {"customise: editor", {next, customise}, 3, 1, false, "Just Chat", "Just Chat 2"},
      {"previous from the editor",
       {next, customise, previous},
       1,
       std::nullopt,
       false,
       "Just Chat",
       "Just Chat 2"},
      {"quick create", {next, quick}, 4, 1, true, "Just Chat", "Just Chat"},
      {"previous clears quick create",
       {next, quick, previous},
       1,
       std::nullopt,
       false,
       "Just Chat",
       "Just Chat"},
      {"user tile", {next, userTap}, 4, 1, false, std::nullopt, "Mine"},
      {"user tune", {next, userTune}, 3, 1, false, std::nullopt, "Mine 2"},
      {"user quick create", {next, userQuick}, 4, 1, true, std::nullopt, "Mine"},
      {"plain steps", {next, next}, 2, std::nullopt, false, std::nullopt, std::nullopt},
      {"previous at step 0", {previous}, 0, std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new wizard for each row, so that no step, remembered step or profile carries over.
    auto wizard = makeWizard();
    for (const Action& a : c.actions) a(*wizard);
    EXPECT_EQ(wizard->currentStep, c.step);
    EXPECT_EQ(wizard->backStep, c.backStep);
    EXPECT_EQ(wizard->quickCreate, c.quickCreate);
    EXPECT_EQ(wizard->selectedTemplateTitle, c.templateTitle);
    // An absent profile is compared as an absent name, so the rows without a choice never
    // dereference it.
    EXPECT_EQ(wizard->editedProfile ? std::optional(wizard->editedProfile->name) : std::nullopt,
              c.profileName);
  }
  // Nothing goes past the review.
  auto wizard = makeWizard();
  // Sets the step directly, because only the upper bound of goToNext matters here, not the way to
  // it.
  wizard->currentStep = 6;
  wizard->goToNext();
  EXPECT_EQ(wizard->currentStep, 6);
}

// Only the difference between one key and the next matters, not the values: a changed key is what
// makes each load distinguishable from the one before, even for the same template.
TEST_F(WizardStateTest, EveryLoadGivesTheEditorAFreshKey) {
  auto wizard = makeWizard();
  const int first = wizard->editorKey;
  wizard->onTemplateSelected(ccwTemplate(QStringLiteral("Couples")));
  const int second = wizard->editorKey;
  wizard->onUserProfileSelected(ccwProfile("user_2", "Two"));
  EXPECT_NE(first, second);
  EXPECT_NE(second, wizard->editorKey);
  // A template whose profile id matches no built-in profile loads a blank one.
  ChannelTemplate odd = ccwTemplate(QStringLiteral("Couples"));
  // The title still names the copy, so an unknown id gives blank settings under the name "Couples
  // 2", and the result counts as the user's own profile.
  odd.profileId = "no_such_profile";
  wizard->openProfileEditorForTemplate(odd);
  EXPECT_EQ(wizard->editedProfile->zaqCombo, ChatProfileData::blank().zaqCombo);
  EXPECT_EQ(wizard->editedProfile->name, "Couples 2");
  EXPECT_FALSE(wizard->editedProfile->isBuiltIn);
}

// The number is the count of matching profiles plus 2, with case ignored. "just chat x" and "JUST
// CHAT" both match, so the new name is "Just Chat 4"; "Just Cha" is too short to match and leaves
// it at 2.
TEST_F(WizardStateTest, TileNameCountsProfilesNamedLikeTheTitle) {
  const struct {
    std::vector<std::string> names;
    QString expected;
  } cases[] = {
      {{}, QStringLiteral("Just Chat 2")},
      {{"just chat x", "JUST CHAT"}, QStringLiteral("Just Chat 4")},
      {{"Chat just", "Just Cha"}, QStringLiteral("Just Chat 2")},
      {{"Just Chat 2", "just chatting", "Other"}, QStringLiteral("Just Chat 4")},
  };
  for (const auto& c : cases) {
    auto wizard = makeWizard();
    // Fills the list directly; the wizard's own profile request has no reply, so nothing replaces
    // these entries.
    for (size_t i = 0; i < c.names.size(); ++i)
      wizard->userProfiles.push_back(ccwProfile("user_" + std::to_string(i), c.names[i]));
    wizard->onTemplateSelected(ccwTemplate(QStringLiteral("Just Chat")));
    EXPECT_EQ(QString::fromStdString(wizard->editedProfile->name), c.expected);
    // "Customise profile" always appends " 2".
    wizard->openProfileEditorForTemplate(ccwTemplate(QStringLiteral("Just Chat")));
    EXPECT_EQ(wizard->editedProfile->name, "Just Chat 2");
  }
}

// With a profile, its id or one whole tag of the comma-separated list decides, and the template
// title is ignored. Only without a profile does the title count. Tags are compared whole and
// without case, so "ULTRA Secure" matches but "ultra secure plus" does not.
TEST_F(WizardStateTest, OrchestratorRule) {
  const struct {
    const char* what;
    std::optional<QString> templateTitle;
    std::optional<ChatProfileData> profile;
    bool required;
  } cases[] = {
      {"no profile, Ultra Secure", QStringLiteral("Ultra Secure"), std::nullopt, true},
      {"no profile, other template", QStringLiteral("Couples"), std::nullopt, false},
      {"no profile, no template", std::nullopt, std::nullopt, false},
      {"id ultra_secure", std::nullopt, ccwProfile("ultra_secure", "x"), true},
      {"tag in any case", std::nullopt, ccwProfile("user_1", "x", "Work,ULTRA Secure"), true},
      {"tag with more words", std::nullopt, ccwProfile("user_1", "x", "ultra secure plus"), false},
      {"a profile beats the template title", QStringLiteral("Ultra Secure"),
       ccwProfile("user_1", "x"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto wizard = makeWizard();
    wizard->selectedTemplateTitle = c.templateTitle;
    EXPECT_EQ(wizard->profileRequiresOrchestratorRelay(c.profile), c.required);
  }
}

// The two answers differ on purpose. canGoNext depends on the step, so missing details hold up
// step 4 but not step 5. canFinish looks at the name, the choice of a style or profile and, for
// ultra, the orchestrator; it doesn't ask for a pool, which is why "details, no pool" may finish
// but not go on.
TEST_F(WizardStateTest, CanGoNextAndCanFinish) {
  addPool(kCcwPool, "Harbour", {1});
  addOrchestrator(kCcwOrch, "Orch");
  const struct {
    const char* what;
    int step;
    std::optional<QString> templateTitle;
    bool withProfile;
    QString name;
    bool pool, orchestrator;
    bool canGoNext, canFinish;
    // The defaults are ids that exist. The last two rows use 99 and 98, which were never added, to
    // stand for entries removed in the meantime.
    int64_t poolDbid = kCcwPool, orchestratorDbid = kCcwOrch;  // what the wizard holds
  } cases[] = {
      {"style without choice", 1, std::nullopt, false, "", true, true, false, false},
      {"style chosen", 1, "Couples", false, "", true, true, true, false},
      {"details, blank name", 4, "Couples", false, "   ", true, true, false, false},
      {"details, name and pool", 4, "Couples", false, "Team", true, true, true, true},
      {"details, no pool", 4, "Couples", false, "Team", false, true, false, true},
      {"ultra details, no orchestrator", 4, "Ultra Secure", false, "Team", true, false, false,
       false},
      {"ultra details, orchestrator, no pool", 4, "Ultra Secure", false, "Team", false, true, true,
       true},
      {"review without style or profile", 6, std::nullopt, false, "Team", true, true, true, false},
      {"review with a profile only", 6, std::nullopt, true, "Team", true, true, true, true},
      {"other steps", 5, std::nullopt, false, "", false, false, true, false},
      // A pool or orchestrator removed while the wizard is open is no choice.
      {"details, pool gone", 4, "Couples", false, "Team", true, true, false, true, 99, 3},
      {"ultra details, orchestrator gone", 4, "Ultra Secure", false, "Team", true, true, false,
       false, 10, 98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto wizard = makeWizard();
    wizard->currentStep = c.step;
    wizard->selectedTemplateTitle = c.templateTitle;
    if (c.withProfile) wizard->editedProfile = ccwProfile("user_1", "Mine");
    wizard->name = c.name;
    // Opening the wizard has already chosen the first pool and orchestrator, so a row without them
    // has to undo that choice.
    if (!c.pool) {
      wizard->selectedPool.reset();
      wizard->selectedPoolDbid.reset();
    }
    if (!c.orchestrator) wizard->selectedOrchestratorDbid.reset();
    // Only the id is replaced here, so the row with 99 shows that the id must still be found among
    // the live pools.
    if (c.pool) wizard->selectedPoolDbid = c.poolDbid;
    if (c.orchestrator) wizard->selectedOrchestratorDbid = c.orchestratorDbid;
    EXPECT_EQ(wizard->canGoNext(), c.canGoNext);
    EXPECT_EQ(wizard->canFinish(), c.canFinish);
  }
}

// The orchestrators are added in reverse order of name, so choosing "Alpha" shows the sorting and
// not the order of arrival.
TEST_F(WizardStateTest, StartChoosesFirstPoolAndOrchestratorAndLoadsProfiles) {
  addPool(kCcwPool, "Harbour", {1});
  addPool(11, "Second", {1, 2});
  addOrchestrator(5, "Zulu");
  addOrchestrator(kCcwOrch, "Alpha");
  auto wizard = makeWizard();
  EXPECT_EQ(wizard->selectedPoolDbid, kCcwPool);
  EXPECT_EQ(wizard->selectedOrchestratorDbid, kCcwOrch);  // sorted by name
  EXPECT_EQ(wizard->currentStep, 0);
  EXPECT_TRUE(wizard->allowNotifications && wizard->enableNotifications && wizard->shareEnabled);
  const auto cmd = GetChatProfilesCmd::fromMap(lastCommand("GetChatProfilesCmd"));
  // The reply carries the id of the request that the wizard sent when it started.
  worker().reply(GetChatProfilesResult(
      cmd.id, std::vector<vessa::Map>{ccwProfile("user_7", "Seven").toMap()}));
  pumpEvents();
  ASSERT_EQ(wizard->userProfiles.size(), 1u);
  EXPECT_EQ(wizard->userProfiles[0].name, "Seven");
  // Labels of the drop-downs and the review.
  EXPECT_EQ(State::poolLabel(*state().connectionState.getRelayPool(kCcwPool)),
            QStringLiteral("Harbour (1 relay)"));
  EXPECT_EQ(State::poolLabel(*state().connectionState.getRelayPool(11)),
            QStringLiteral("Second (2 relays)"));
  EXPECT_EQ(wizard->selectedOrchestratorReviewText(), QStringLiteral("Alpha (127.0.0.1:7443)"));
  // With an empty name the label is just host and port, without brackets.
  EXPECT_EQ(State::orchestratorLabel(ccwOrchestrator(9, "", "h", 1)), QStringLiteral("h:1"));
}

// The choice is put off to a timer with no delay. Advancing the virtual clock by 0 ms is enough to
// run it, and until then the selection must stay empty.
TEST_F(WizardStateTest, PoolAddedLaterIsChosenAfterTheFrame) {
  auto wizard = makeWizard();
  EXPECT_FALSE(wizard->selectedPoolDbid);
  addPool(kCcwPool, "Late", {});
  wizard->choosePoolLater();
  EXPECT_FALSE(wizard->selectedPoolDbid);  // not inside the frame that asked
  clock.advance(0ms);
  EXPECT_EQ(wizard->selectedPoolDbid, kCcwPool);
  // A wizard gone before the timer runs chooses nothing.
  auto gone = makeWizard();
  // The pool exists by now and was chosen at the start. Clearing it makes a late choice visible if
  // the timer still acted after unmount.
  gone->selectedPoolDbid.reset();
  gone->choosePoolLater();
  gone->unmount();
  clock.advance(0ms);
  EXPECT_FALSE(gone->selectedPoolDbid);
}

TEST_F(WizardStateTest, EditorNextSavesTheProfileWithoutWaiting) {
  // The new profile's id is "user_" plus the wall time in milliseconds, so a fixed time makes the
  // id predictable.
  clock.setWallTime(QDateTime::fromMSecsSinceEpoch(1760000000123));
  const struct {
    const char* what;
    std::optional<bool> reply;  // none: the save fails
    QString alert;
    bool reloads;
  } cases[] = {
      {"saved", true, QStringLiteral("[OK  ] Chat profile saved"), true},
      {"refused", false, QStringLiteral("[ERR ] Failed to save chat profile"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlobalUIAlert::alertList.clear();
    auto wizard = makeWizard();
    wizard->currentStep = 1;
    wizard->openProfileEditorForTemplate(ccwTemplate(QStringLiteral("Couples")));
    // Each wizard asks for the profiles once when it starts, so a reload can only be seen as a
    // difference from this count.
    const int loadsBefore = worker().countOf("GetChatProfilesCmd");
    wizard->goToNext();
    // The step changes while the save is still open; the reply later decides only about the alert
    // and the reload.
    EXPECT_EQ(wizard->currentStep, 4);  // before any answer
    EXPECT_EQ(wizard->selectedUserProfileId, std::optional<std::string>("user_1760000000123"));
    // The saved profile takes the template's place as the choice, so the title is dropped.
    EXPECT_FALSE(wizard->selectedTemplateTitle);
    const auto cmd = SaveChatProfileCmd::fromMap(lastCommand("SaveChatProfileCmd"));
    const ChatProfileData saved = ChatProfileData::fromMap(cmd.profile);
    EXPECT_EQ(saved.id, "user_1760000000123");
    EXPECT_EQ(saved.name, "Couples 2");
    EXPECT_FALSE(saved.isBuiltIn);
    worker().reply(SaveChatProfileResult(cmd.id, *c.reply));
    pumpEvents();
    EXPECT_TRUE(GlobalUIAlert::alertList.contains(c.alert))
        << GlobalUIAlert::alertList.join("|").toStdString();
    // Only a successful save asks for the list again; a refused one has changed nothing to load.
    EXPECT_EQ(worker().countOf("GetChatProfilesCmd") - loadsBefore, c.reloads ? 1 : 0);
  }
}

// ---- creation ----

TEST_F(WizardStateTest, CreatedRecordFromTheChoices) {
  addPool(kCcwPool, "Harbour", {1});
  // The emoji takes two UTF-16 units, the 32nd and 33rd here. A plain cut at 32 would keep half of
  // it, so the expected alias ends before it, with 31 letters.
  const QString emojiAtCut =
      QString(31, QChar('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
  const struct {
    const char* what;
    QString alias;
    std::optional<std::string> stored;
    // The rows mix these values so that swapped fields would show: the third has enable alone off,
    // the fourth share alone off.
    bool allow, enable, share;
  } cases[] = {
      {"blanks give none", QStringLiteral("   "), std::nullopt, true, true, true},
      {"trimmed", QStringLiteral("  Ann  "), "Ann", false, false, false},
      {"40 characters cut to 32", QString(40, QChar('x')), std::string(32, 'x'), true, false, true},
      {"an emoji across the cut stays whole", emojiAtCut, std::string(31, 'a'), true, true, false},
  };
  // Raised for each row, giving 31 to 34, so a completion with an old channel can't pass for the
  // current one.
  int64_t dbid = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    completions.clear();
    auto wizard = makeWizard();
    wizard->onTemplateSelected(ccwTemplate(QStringLiteral("Couples")));
    wizard->name = QStringLiteral("  Team  ");
    wizard->notifyAlias = c.alias;
    wizard->allowNotifications = c.allow;
    wizard->enableNotifications = c.enable;
    wizard->shareEnabled = c.share;
    auto run = startTask(wizard->createChannelCompleteWizard());
    // The flag is set before the worker has replied and must be down again once the task has
    // ended.
    EXPECT_TRUE(wizard->isCreating);
    const auto [id, record] = sentChannel();
    EXPECT_TRUE(record->isAdmin);
    EXPECT_EQ(record->name, "Team");
    EXPECT_EQ(record->notifyEnable, c.allow);
    EXPECT_EQ(record->notifyEnabledUser, c.enable);
    EXPECT_EQ(record->shareEnabled, c.share);
    EXPECT_EQ(record->relayPoolDbid, kCcwPool);
    // An alias of blanks is stored as no alias at all, not as an empty string.
    EXPECT_EQ(record->notifyAlias, c.stored);
    worker().reply(AddChannelResult(id, ++dbid));
    // A fatal check, because the lines after it read results that exist only once the creation has
    // ended.
    ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
    EXPECT_FALSE(wizard->isCreating);
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions[0]);
    EXPECT_EQ(completions[0]->channel->dbid, dbid);
  }
  EXPECT_TRUE(alerted(QStringLiteral("[OK  ] Chat space created successfully")));
}

// Settings are told apart by value: the loaded profile has combo 8, the form gives 9, and 9 must
// reach the record. The form's result leaves stripMetadata alone, so the false in the record comes
// from the loaded profile.
TEST_F(WizardStateTest, ProfileSettingsReachTheRecordAndTheDialogClosesWithIt) {
  addPool(kCcwPool, "Harbour", {1});
  auto wizard = makeWizard(false);
  wizard->onUserProfileSelected(ccwProfile("user_1", "Mine", "Work,Family")
                                    .copyWith({.zaqCombo = 8, .stripMetadata = false}));
  // The open editor form's result wins over the loaded profile.
  wizard->hooks.editorResult = [&]() -> std::optional<ChatProfileData> {
    return wizard->editedProfile->copyWith({.tags = "Edited", .zaqCombo = 9});
  };
  wizard->name = QStringLiteral("Team");
  auto run = startTask(wizard->createChannelCompleteWizard());
  const auto [id, record] = sentChannel();
  EXPECT_EQ(record->zaq->combo(), 9);
  EXPECT_EQ(record->tags, std::optional<std::string>("Edited"));
  ASSERT_TRUE(record->media);
  EXPECT_FALSE(record->media->stripMetadata);
  worker().reply(AddChannelResult(id, 44));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  ASSERT_EQ(closedWith.size(), 1u);
  EXPECT_EQ(closedWith[0]->dbid, 44);
  // A wizard that isn't embedded reports through the hook only; the completion callback must stay
  // silent.
  EXPECT_TRUE(completions.empty());
}

// One wizard goes through three failures in a row: no pool, a refusal and a time-out. Each run
// must release isCreating, or the next attempt could not be made.
TEST_F(WizardStateTest, FailuresKeepTheWizardUsable) {
  addPool(kCcwPool, "Harbour", {1});
  // No pool.
  auto wizard = makeWizard();
  wizard->onTemplateSelected(ccwTemplate(QStringLiteral("Couples")));
  wizard->name = QStringLiteral("Team");
  wizard->selectedPool.reset();
  wizard->selectedPoolDbid.reset();
  auto run = startTask(wizard->createChannelCompleteWizard());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(alerted(QStringLiteral("[ERR ] ") + State::kNoPoolError));
  // The missing pool is noticed before anything is sent to the worker.
  EXPECT_EQ(worker().countOf("AddChannelCmd"), 0);
  EXPECT_FALSE(wizard->isCreating);
  // Not created, then timed out.
  wizard->selectedPoolDbid = kCcwPool;
  run = startTask(wizard->createChannelCompleteWizard());
  // A reply with -1 in place of the new channel's id means that nothing was created.
  worker().reply(AddChannelResult(sentChannel().first, -1));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(alerted(QStringLiteral("[ERR ] ") + State::kNotCreatedError));
  run = startTask(wizard->createChannelCompleteWizard());
  // Lets the request go out before time moves, so that the limit runs against it.
  pumpEvents();
  clock.advance(State::kAddChannelLimit);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(
      alerted(QStringLiteral("[ERR ] Error creating chat space: Timed out after 16000 ms")));
  EXPECT_FALSE(wizard->isCreating);
  // The template tap led to step 2, and failed creations leave the user on the step they were on.
  EXPECT_EQ(wizard->currentStep, 2);
  EXPECT_TRUE(completions.empty());
}

// Adds an orchestrator but no ordinary pool, so a chat space created here can only use a pool that
// the creation itself asked for.
class WizardUltraTest : public WizardStateTest {
 public:
  WizardUltraTest() { addOrchestrator(kCcwOrch, "Orch"); }
  std::shared_ptr<State> ultraWizard() {
    auto wizard = makeWizard();
    wizard->onQuickCreateFromTemplate(ccwTemplate(QStringLiteral("Ultra Secure")));
    // The blanks check the trimming: the pool is named from "Team", giving "Team ultra relay
    // pool".
    wizard->name = QStringLiteral(" Team ");
    return wizard;
  }
};

// The order matters: the chat space's record needs the pool's id, so the pool's reply must come
// first, and relays are requested only once the chat space exists.
TEST_F(WizardUltraTest, PoolFirstThenChatSpaceThenReconcile) {
  auto wizard = ultraWizard();
  auto run = startTask(wizard->createChannelCompleteWizard());
  const auto poolCmd = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd"));
  ASSERT_TRUE(poolCmd.pool);
  const RelayPoolData pool = *poolCmd.pool;
  // A pool that isn't stored yet has -1 as its id; the worker's reply brings the real one.
  EXPECT_EQ(pool.dbid, -1);
  EXPECT_EQ(pool.name, "Team ultra relay pool");
  EXPECT_EQ(pool.relayMode, RelayMode::orchUltra);
  ASSERT_TRUE(pool.relayModeData && pool.relayModeData->orchUltra);
  const OrchUltraModeData& mode = *pool.relayModeData->orchUltra;
  EXPECT_EQ(mode.orchestratorDbid, kCcwOrch);
  EXPECT_EQ(mode.destroyGracePeriodHours, 48);
  EXPECT_EQ(mode.targetPoolSize, 5);
  EXPECT_EQ(mode.rotationLeadDays, 1);
  // A new pool starts without relays; filling it is left to the reconcile command.
  EXPECT_FALSE(mode.activeRelayDbid);
  EXPECT_TRUE(mode.nextRelayDbids.empty() && mode.expiringRelayDbids.empty());
  answerPool(kCcwUltraPool);
  const auto [id, record] = sentChannel();
  EXPECT_EQ(record->relayPoolDbid, kCcwUltraPool);
  EXPECT_EQ(worker().countOf("OrchUltraReconcileCmd"), 0);  // not before the chat space
  worker().reply(AddChannelResult(id, 50));
  // The creation ends without the reconcile's answer.
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  const auto reconcile = OrchUltraReconcileCmd::fromMap(lastCommand("OrchUltraReconcileCmd"));
  EXPECT_EQ(reconcile.poolDbid, kCcwUltraPool);
  EXPECT_EQ(worker().countOf("RemoveRelayPoolCmd"), 0);
  ASSERT_EQ(completions.size(), 1u);
}

// Both a refused pool and a missing orchestrator end in the same message, before any chat space is
// asked for.
TEST_F(WizardUltraTest, NoPoolBackOrNoOrchestrator) {
  auto wizard = ultraWizard();
  auto run = startTask(wizard->createChannelCompleteWizard());
  worker().reply(AddRelayPoolResult(AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd")).id,
                                    false, std::nullopt));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(alerted(QStringLiteral("[ERR ] ") + State::kNoUltraPoolError));
  EXPECT_EQ(worker().countOf("AddChannelCmd"), 0);
  // The second failure gives the same text, so without clearing, its check would pass on the first
  // alert.
  GlobalUIAlert::alertList.clear();
  wizard->selectedOrchestratorDbid.reset();
  run = startTask(wizard->createChannelCompleteWizard());
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(alerted(QStringLiteral("[ERR ] ") + State::kNoUltraPoolError));
  // Still the one request of the first attempt: without an orchestrator the worker isn't asked at
  // all.
  EXPECT_EQ(worker().countOf("AddRelayPoolCmd"), 1);
}

// A refused chat space leaves no pool behind (and nothing is provisioned for it).
TEST_F(WizardUltraTest, RefusedChatSpaceRemovesThePool) {
  auto wizard = ultraWizard();
  auto run = startTask(wizard->createChannelCompleteWizard());
  answerPool(kCcwUltraPool);
  // A refusal is a definite answer, unlike a time-out, so the pool has no use left and can be
  // removed.
  worker().reply(AddChannelResult(sentChannel().first, -1));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(alerted(QStringLiteral("[ERR ] ") + State::kNotCreatedError));
  const auto remove = RemoveRelayPoolCmd::fromMap(lastCommand("RemoveRelayPoolCmd"));
  EXPECT_EQ(remove.poolDbid, kCcwUltraPool);
  EXPECT_EQ(worker().countOf("OrchUltraReconcileCmd"), 0);
  worker().reply(RemoveRelayPoolResult(remove.id, true));
  pumpEvents();
  // The pool leaves the application state once the removal is confirmed, and nothing is kept for a
  // retry.
  EXPECT_FALSE(state().connectionState.getRelayPool(kCcwUltraPool));
  EXPECT_FALSE(wizard->keptUltraPool());
}

// A time-out leaves the outcome open: the pool stays, is provisioned, and a retry uses it.
TEST_F(WizardUltraTest, TimedOutChatSpaceKeepsThePoolForTheRetry) {
  auto wizard = ultraWizard();
  auto run = startTask(wizard->createChannelCompleteWizard());
  answerPool(kCcwUltraPool);
  // The pool has been answered and the chat space requested before time moves, so the time-out
  // hits the chat space and not the pool.
  sentChannel();
  clock.advance(State::kAddChannelLimit);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(
      alerted(QStringLiteral("[ERR ] Error creating chat space: Timed out after 16000 ms")));
  // The worker may still have stored the chat space, so its pool is given relays despite the
  // error.
  EXPECT_EQ(OrchUltraReconcileCmd::fromMap(lastCommand("OrchUltraReconcileCmd")).poolDbid,
            kCcwUltraPool);
  EXPECT_EQ(worker().countOf("RemoveRelayPoolCmd"), 0);
  ASSERT_TRUE(wizard->keptUltraPool());

  run = startTask(wizard->createChannelCompleteWizard());
  const auto [id, record] = sentChannel();
  // The count stays at 1 because the retry takes the kept pool instead of asking for another.
  EXPECT_EQ(worker().countOf("AddRelayPoolCmd"), 1);
  EXPECT_EQ(record->relayPoolDbid, kCcwUltraPool);
  worker().reply(AddChannelResult(id, 51));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  ASSERT_EQ(completions.size(), 1u);
  // Once a chat space uses the pool, the wizard no longer holds it for a retry. The pool was
  // already reconciled after the time-out, so the count below stays at 1.
  EXPECT_FALSE(wizard->keptUltraPool());
  EXPECT_EQ(worker().countOf("OrchUltraReconcileCmd"), 1);
}

// A pool that the worker makes after the 16 s limit holds no chat space and nothing waits for
// it: it is removed, and a retry makes its own pool, so no empty pool stays behind.
TEST_F(WizardUltraTest, APoolMadeAfterItsTimeLimitIsRemoved) {
  auto wizard = ultraWizard();
  auto run = startTask(wizard->createChannelCompleteWizard());
  // Kept because the retry sends a command of the same kind, after which lastCommand no longer
  // gives this one.
  const auto late = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd"));
  clock.advance(State::kAddRelayPoolLimit);
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(
      alerted(QStringLiteral("[ERR ] Error creating chat space: Timed out after 16000 ms")));
  EXPECT_EQ(worker().countOf("AddChannelCmd"), 0);
  EXPECT_FALSE(wizard->isCreating);

  // The retry asks for a pool of its own; then the first one arrives, late.
  run = startTask(wizard->createChannelCompleteWizard());
  pumpEvents();
  ASSERT_EQ(worker().countOf("AddRelayPoolCmd"), 2);
  const auto retry = AddRelayPoolCmd::fromMap(lastCommand("AddRelayPoolCmd"));
  // Built by hand, since answerPool would reply to the retry's request instead of the late one.
  auto made = std::make_shared<RelayPoolData>(kCcwUltraPool, "ultra", RelayMode::orchUltra);
  worker().reply(AddRelayPoolResult(late.id, true, RelayPoolUI(made, false).toMap()));
  pumpEvents();
  const auto remove = RemoveRelayPoolCmd::fromMap(lastCommand("RemoveRelayPoolCmd"));
  EXPECT_EQ(remove.poolDbid, kCcwUltraPool);
  worker().reply(RemoveRelayPoolResult(remove.id, true));
  pumpEvents();
  EXPECT_FALSE(state().connectionState.getRelayPool(kCcwUltraPool));

  // The id 21 sets the retry's pool apart from the late one with 20, so the record shows which of
  // them was used.
  auto mine = std::make_shared<RelayPoolData>(kCcwUltraPool + 1, "ultra", RelayMode::orchUltra);
  worker().reply(AddRelayPoolResult(retry.id, true, RelayPoolUI(mine, false).toMap()));
  pumpEvents();
  const auto [id, record] = sentChannel();
  EXPECT_EQ(record->relayPoolDbid, kCcwUltraPool + 1);
  worker().reply(AddChannelResult(id, 52));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  ASSERT_EQ(completions.size(), 1u);
  // One removal in all, for the late pool; the retry's own pool must remain.
  EXPECT_EQ(worker().countOf("RemoveRelayPoolCmd"), 1);
  EXPECT_TRUE(state().connectionState.getRelayPool(kCcwUltraPool + 1));
}

// The cleanup belongs to the creation and not to the dialog, so the removal is sent even after the
// wizard has been unmounted, while alerts and completions are held back.
TEST_F(WizardUltraTest, WizardGoneMidwayShowsNothingButCleansUp) {
  auto wizard = ultraWizard();
  auto run = startTask(wizard->createChannelCompleteWizard());
  answerPool(kCcwUltraPool);
  const int64_t id = sentChannel().first;
  wizard->unmount();
  wizard.reset();  // the running creation holds the state
  // Emptied so that the check below sees only what the refused chat space adds.
  GlobalUIAlert::alertList.clear();
  worker().reply(AddChannelResult(id, -1));
  ASSERT_TRUE(vornel_test::spinUntil([&] { return run->ended(); }));
  EXPECT_TRUE(GlobalUIAlert::alertList.isEmpty())
      << GlobalUIAlert::alertList.join("|").toStdString();
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(RemoveRelayPoolCmd::fromMap(lastCommand("RemoveRelayPoolCmd")).poolDbid, kCcwUltraPool);
}

}  // namespace
