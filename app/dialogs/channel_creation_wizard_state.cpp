/*
 * Holds the state and logic behind the chat space wizard: the current step, the chosen template or
 * profile, the pool or orchestrator, and the creation itself. Tile handlers load a profile and
 * jump to a step; the navigation methods move on from there, and the finish step turns the
 * collected fields into a channel record. The view is reached only through hooks, which are
 * dropped on unmount. Work that waits keeps the object alive through a shared pointer and checks
 * the mounted flag before touching the view. Ultra profiles first get a relay pool of their own,
 * which is tracked until the channel's outcome is settled.
 */
#include "app/dialogs/channel_creation_wizard_state.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/proc/proc_main.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/utilz/deep_link_args_data.h"
#include "app/utilz/deep_link_handler.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/async/task_scope.h"
#include "core/async/time_limit.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/chat_profile_defaults.h"
#include "core/data/records/media_settings_data.h"
#include "core/data/records/orch_ultra_mode_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/data/records/relay_pool_mode_data.h"
#include "core/data/records/zaq_data.h"
#include "core/share/invite_code.h"
#include "core/utilz/qlog.h"

namespace {

// Takes UTF-8 literals and copies them into owned strings. All templates made here carry the
// profile id "just_chat", which builtInProfileFor looks up when a tile is used.
ChannelTemplate ccwsDevTemplate(const char* title, ChannelIcon icon, const char* description,
                                const char* f1, const char* f2, const char* f3) {
  return ChannelTemplate{QString::fromUtf8(title),
                         icon,
                         ChatProfileData::kDefaultIconName,
                         "just_chat",
                         QString::fromUtf8(description),
                         {QString::fromUtf8(f1), QString::fromUtf8(f2), QString::fromUtf8(f3)}};
}

// The templates offered in developer mode, after the standard ones; all start from Just Chat.
const std::vector<ChannelTemplate>& ccwsDeveloperTemplates() {
  using I = ChannelIcon;
  // Titles have to differ from each other and from the standard ones, because selectedTemplateData
  // finds a template by its title alone.
  static const std::vector<ChannelTemplate> templates = {
      ccwsDevTemplate("Hack Night", I::router,
                      "Coordinate late-night coding sessions with tools tailored for builders and "
                      "tinkerers.",
                      "Live snippet formatting", "Issue tracker summaries",
                      "Pairing queue assignments"),
      ccwsDevTemplate("Gamers", I::star,
                      "Organize squads, raids, and tournaments while keeping strategy talk front "
                      "and center.",
                      "Matchmaking availability board", "Voice channel handoff reminders",
                      "Loot drop announcements"),
      ccwsDevTemplate("Study Group", I::lightBulbOutline,
                      "Stay on top of coursework with focused planning that keeps every member "
                      "accountable.",
                      "Assignment milestone alerts", "Shared flashcard decks",
                      "Focus session timers"),
      ccwsDevTemplate("Book Club", I::labelOutline,
                      "Discuss chapters, track progress, and decide the next read without endless "
                      "side chats.",
                      "Reading schedule checkpoints", "Quote clipping and reactions",
                      "Next pick voting polls"),
      ccwsDevTemplate("Parents", I::supportAgentOutline,
                      "Coordinate parenting teams, school runs, and urgent updates with peace of "
                      "mind.",
                      "Permission slip tracking", "Carpool duty rotation",
                      "Urgent alerts with acknowledgments"),
      ccwsDevTemplate("Neighbors", I::envelopeOutline,
                      "Keep the block connected with community updates, safety notes, and local "
                      "resources.",
                      "Community bulletin board", "Lost-and-found spotlight",
                      "Shared resource lending log"),
      ccwsDevTemplate("Volunteers", I::starHalf,
                      "Rally volunteers around causes with scheduling, tracking, and quick "
                      "gratitude shoutouts.",
                      "Shift scheduling and swaps", "Impact summary recaps",
                      "Donation drive prompts"),
      ccwsDevTemplate("Crypto Talk", I::priceTag,
                      "Dive into market movements with real-time insights and curated discussion "
                      "threads.",
                      "Real-time price alerts", "Portfolio snapshot sharing",
                      "Weekly sentiment polls"),
      ccwsDevTemplate("Work Standup", I::clock,
                      "Structure daily standups and keep blockers visible without derailing the "
                      "workday.",
                      "Auto-generated daily prompts", "Blocker escalation notices",
                      "Timeline exports to PM tools"),
      ccwsDevTemplate("Developers", I::settings,
                      "Ship code faster with visibility into builds, reviews, and postmortems.",
                      "Build status streaming", "Pull request reminders",
                      "Incident postmortem templates"),
      ccwsDevTemplate("Sales Team", I::starOutline,
                      "Hit revenue goals with live deal tracking and built-in recognition loops.",
                      "Quota tracker dashboards", "Lead routing notifications",
                      "Recognition shoutouts"),
      ccwsDevTemplate("Caretakers", I::infoOutline,
                      "Coordinate care plans across family members, nurses, and providers with "
                      "clarity.",
                      "Medication timing alerts", "Care note journaling",
                      "Emergency escalation tree"),
      ccwsDevTemplate("Travel Crew", I::cloud,
                      "Plan unforgettable trips with collaborative itineraries and smart "
                      "reminders.",
                      "Itinerary timeline builder", "Budget split calculator",
                      "Packing checklist sync"),
      ccwsDevTemplate("Movie Night", I::visibility,
                      "Host seamless watch parties and keep the hype rolling between showtimes.",
                      "Movie voting ballots", "Snack duty reminders", "Streaming link shortcuts"),
      ccwsDevTemplate("Weekend Plans", I::history,
                      "Line up weekend adventures with collaborative planning and quick polls.",
                      "Shared to-do board", "Weather-aware suggestions", "Split cost estimates"),
  };
  return templates;
}

LevelLogger& ccwsLog() { return Qlog::log(); }

// Whether `dbid` names a listed orchestrator.
bool ccwsListed(const std::vector<std::shared_ptr<OrchestratorData>>& list,
                std::optional<int64_t> dbid) {
  return dbid &&
         std::any_of(list.begin(), list.end(), [&](const auto& o) { return o->dbid == *dbid; });
}


// Goes through QString so that letters outside ASCII are lowered too, which a bytewise conversion
// of UTF-8 would miss.
std::string ccwsLower(const std::string& s) {
  return QString::fromStdString(s).toLower().toStdString();
}

}  // namespace

// Only stores its arguments and the standard templates. The loading waits for initState, since
// shared_from_this works only once a shared_ptr owns the object.
ChannelCreationWizardDialogState::ChannelCreationWizardDialogState(bool embedded,
                                                                   OnComplete onComplete,
                                                                   OnInviteCode onInviteCode,
                                                                   Clock& clock)
    : embedded(embedded),
      onComplete(std::move(onComplete)),
      onInviteCode(std::move(onInviteCode)),
      templates(ChannelTemplates::standard()),
      clock_(clock) {}

ChannelCreationWizardDialogState::~ChannelCreationWizardDialogState() = default;

// Preselects the first listed pool and orchestrator. With an empty list the choice stays open, and
// choosePoolLater or chooseOrchestratorLater can fill it in afterwards.
void ChannelCreationWizardDialogState::initState() {
  AppState& app = AppState::instance();
  if (app.settingsState.isDeveloperMode) {
    const auto& dev = ccwsDeveloperTemplates();
    templates.insert(templates.end(), dev.begin(), dev.end());
  }
  const auto poolList = pools();
  if (!poolList.empty()) selectPool(poolList.front());
  const auto orchList = orchestrators();
  if (!orchList.empty()) selectedOrchestratorDbid = orchList.front()->dbid;
  loadUserProfiles();
}

// The object may live on after this, held by a creation or a save still under way. Clearing the
// flag and the hooks keeps such work from calling into a view that is gone.
void ChannelCreationWizardDialogState::unmount() {
  mounted_ = false;
  hooks = {};
  poolTimer_.reset();
  orchTimer_.reset();
}

void ChannelCreationWizardDialogState::changed() {
  if (mounted_ && hooks.changed) hooks.changed();
}

void ChannelCreationWizardDialogState::alertError(const QString& text) const {
  GlobalUIAlert::showError(text, kErrorAlert);
}

// Fetches the user's profiles in the background; without a worker the list stays as it is. Called
// at the start and again after each successful profile save.
void ChannelCreationWizardDialogState::loadUserProfiles() {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) return;
  auto self = shared_from_this();
  // The coroutine lambda captures nothing and gets all it needs as parameters: parameters are
  // copied into the coroutine's frame, while captures would die with the temporary lambda at the
  // first wait.
  startDetached(
      [](std::shared_ptr<ChannelCreationWizardDialogState> me,
         QCoro::Task<std::vector<ChatProfileData>> request) -> QCoro::Task<void> {
        std::vector<ChatProfileData> list = co_await std::move(request);
        if (!me->mounted_) co_return;
        me->userProfiles = std::move(list);
        ++me->pageVersion;
        me->changed();
      }(self, proc->getUserChatProfiles()),
      {});  // a failure leaves the templates alone
}

// ---- navigation ----

// A choice counts only while its pool or orchestrator is still listed: one removed while the
// wizard is open leaves nothing to create with.
bool ChannelCreationWizardDialogState::canGoNext() const {
  // User profiles jump straight to step 3 or 4, so going on from step 1 by this way needs a
  // template.
  if (currentStep == 1) return selectedTemplateTitle.has_value();
  if (currentStep == 4) {
    // A name of blanks only counts as empty, here and in canFinish.
    if (name.trimmed().isEmpty()) return false;
    if (requiresOrchestratorRelay()) return ccwsListed(orchestrators(), selectedOrchestratorDbid);
    const auto list = pools();
    return selectedPoolDbid && std::any_of(list.begin(), list.end(), [this](const auto& p) {
             return p->relayPoolData->dbid == *selectedPoolDbid;
           });
  }
  return true;
}

// Accepts a loaded profile in place of a template title, since choosing a user profile clears the
// title. A pool is not checked here: with none chosen, createChannelCompleteWizard ends with its
// own alert.
bool ChannelCreationWizardDialogState::canFinish() const {
  if (name.trimmed().isEmpty()) return false;
  if (!selectedTemplateTitle && !editedProfile) return false;
  return !requiresOrchestratorRelay() || ccwsListed(orchestrators(), selectedOrchestratorDbid);
}

void ChannelCreationWizardDialogState::goToNext() {
  if (currentStep >= kLastStep) return;
  // Step 3 is the profile editor, reached only by its own tiles, so step 2 skips it. The
  // remembered 2 makes Back from step 4 return here and not to the editor.
  if (currentStep == 2) {
    backStep = 2;
    currentStep = 4;
    changed();
    return;
  }
  if (currentStep == 5 && hooks.editorResult) {
    // An empty answer from the editor leaves the profile loaded before in place.
    if (auto result = hooks.editorResult()) editedProfile = std::move(*result);
  }
  if (currentStep == 3) {
    // A profile without an id gets one from the clock: at 5000 ms it becomes "user_5000". The id
    // is then remembered, so passing this step again without a new choice saves under the same id.
    const std::string id =
        selectedUserProfileId ? *selectedUserProfileId : "user_" + std::to_string(clock_.nowMs());
    ChatProfileData profile =
        buildProfileFromEditorState().copyWith({.id = id, .isBuiltIn = false});
    editedProfile = profile;
    selectedUserProfileId = id;
    // From here on the edited profile stands for itself, and the template's title no longer
    // counts.
    selectedTemplateTitle.reset();
    if (ProcMain* proc = AppState::instance().getProcInitSafe()) {
      // The wizard moves on without waiting for the save. Its outcome is alerted even when the
      // wizard has been closed by then; only the reload of the list needs it mounted.
      startDetached(
          [](std::shared_ptr<ChannelCreationWizardDialogState> me,
             QCoro::Task<bool> save) -> QCoro::Task<void> {
            bool saved = false;
            try {
              saved = co_await std::move(save);
            } catch (const std::exception&) {
              GlobalUIAlert::showError(QStringLiteral("Error saving chat profile"), kErrorAlert);
              co_return;
            }
            if (!saved) {
              GlobalUIAlert::showError(QStringLiteral("Failed to save chat profile"), kErrorAlert);
              co_return;
            }
            GlobalUIAlert::showSuccess(QStringLiteral("Chat profile saved"), kProfileSavedAlert);
            if (me->mounted_) me->loadUserProfiles();
          }(shared_from_this(), proc->saveChatProfile(profile)),
          {});
    } else {
      GlobalUIAlert::showError(QStringLiteral("Error saving chat profile"), kErrorAlert);
    }
  }
  ++currentStep;
  changed();
}

void ChannelCreationWizardDialogState::goToPrevious() {
  if (currentStep <= 0) return;
  // A remembered step wins over the one just below and is used once: after a quick create from
  // step 1, Back leads from 4 to 1.
  currentStep = backStep ? *backStep : currentStep - 1;
  backStep.reset();
  quickCreate = false;
  changed();
}

// Besides checking, it stores the parsed code, which buttonPressedInviteCodeAddChannel needs:
// without a stored code that method does nothing.
bool ChannelCreationWizardDialogState::isValidInviteCode() {
  const InviteCodeParseResult parsed = parseInviteCode(inviteCode.trimmed().toStdString());
  if (!parsed.code) return false;
  parsedInviteCode = QString::fromStdString(*parsed.code);
  return true;
}

QCoro::Task<void> ChannelCreationWizardDialogState::buttonPressedInviteCodeAddChannel() {
  if (!parsedInviteCode) co_return;
  const QString code = *parsedInviteCode;
  // Keeps the state alive while the callback or hook below is awaited, as the wizard may be closed
  // in the meantime.
  auto self = shared_from_this();
  // The first route that is available takes the code: the embedding page's callback, then the
  // view's hook, then the general deep link handler.
  if (embedded && onInviteCode) {
    co_await onInviteCode(code);
    co_return;
  }
  if (hooks.openInvite) {
    co_await hooks.openInvite(code);
    co_return;
  }
  DeepLinkArgsData args;
  args.inviteCode = code;
  co_await DeepLinkHandler::handle(std::move(args), GlobalUIAlert::currentPageContext);
}

// ---- tiles ----

QString ChannelCreationWizardDialogState::templateProfileName(const QString& title) const {
  const std::string lowered = ccwsLower(title.toStdString());
  // Counts the profiles whose name starts with the title, ignoring case, and adds 2. With "Gamers
  // 2" and "gamers night" stored, the title "Gamers" gives "Gamers 4"; with no match it gives
  // "Gamers 2".
  int k = 2;
  for (const ChatProfileData& p : userProfiles)
    if (ccwsLower(p.name).rfind(lowered, 0) == 0) ++k;
  return title + QStringLiteral(" ") + QString::number(k);
}

ChatProfileData ChannelCreationWizardDialogState::builtInProfileFor(const ChannelTemplate& t) {
  for (const ChatProfileData& p : ChatProfileDefaults::allBuiltIn())
    if (p.id == t.profileId) return p;
  // An unknown profile id yields a blank profile, so callers need no check for a missing one.
  return ChatProfileData::blank();
}

void ChannelCreationWizardDialogState::loadProfileIntoEditorState(
    const ChatProfileData& profile, const std::optional<std::string>& overrideName) {
  editedProfile = overrideName ? profile.copyWith({.name = *overrideName}) : profile;
  // The key changes with every load, even of the same profile, so a new load can be told from the
  // one before.
  ++editorKey;
}

ChatProfileData ChannelCreationWizardDialogState::buildProfileFromEditorState() const {
  // The editor's current values come first, then the profile loaded last, then a blank one, so a
  // result is always returned.
  if (hooks.editorResult)
    if (auto result = hooks.editorResult()) return *result;
  if (editedProfile) return *editedProfile;
  return ChatProfileData::blank();
}

bool ChannelCreationWizardDialogState::profileRequiresOrchestratorRelay(
    const std::optional<ChatProfileData>& p) const {
  // Without a profile only the template's title can decide. With one, the built-in id or a tag
  // equal to "ultra secure" in any case decides; a copy saved under a new id is therefore
  // recognised by its tag alone.
  if (!p) return selectedTemplateTitle == kUltraTitle;
  if (p->id == "ultra_secure") return true;
  const auto tags = p->tagList();
  return std::any_of(tags.begin(), tags.end(),
                     [](const std::string& tag) { return ccwsLower(tag) == "ultra secure"; });
}

// The pointer leads into the templates list and holds only until that list changes. It is null
// when no title is chosen or none matches.
const ChannelTemplate* ChannelCreationWizardDialogState::selectedTemplateData() const {
  if (!selectedTemplateTitle) return nullptr;
  for (const ChannelTemplate& t : templates)
    if (t.title == *selectedTemplateTitle) return &t;
  return nullptr;
}

void ChannelCreationWizardDialogState::onTemplateSelected(const ChannelTemplate& t) {
  loadProfileIntoEditorState(builtInProfileFor(t), templateProfileName(t.title).toStdString());
  selectedTemplateTitle = t.title;
  currentStep = 2;
  changed();
}

void ChannelCreationWizardDialogState::openProfileEditorForTemplate(const ChannelTemplate& t) {
  loadProfileIntoEditorState(builtInProfileFor(t), (t.title + QStringLiteral(" 2")).toStdString());
  selectedTemplateTitle = t.title;
  // With the id cleared, leaving the editor creates a new profile instead of overwriting one
  // chosen earlier.
  selectedUserProfileId.reset();
  backStep = 1;
  currentStep = 3;
  changed();
}

void ChannelCreationWizardDialogState::onQuickCreateFromTemplate(const ChannelTemplate& t) {
  // No name is passed, so the built-in profile keeps its own, unlike the numbered names of the
  // other template handlers.
  loadProfileIntoEditorState(builtInProfileFor(t));
  selectedTemplateTitle = t.title;
  selectedUserProfileId.reset();
  quickCreate = true;
  backStep = 1;
  currentStep = 4;
  changed();
}

void ChannelCreationWizardDialogState::onUserProfileSelected(const ChatProfileData& p) {
  loadProfileIntoEditorState(p);
  selectedTemplateTitle.reset();
  // Keeps the profile's own id, since it is used as it is and not copied.
  selectedUserProfileId = p.id;
  backStep = 1;
  currentStep = 4;
  changed();
}

void ChannelCreationWizardDialogState::onUserProfileTuneTapped(const ChatProfileData& p) {
  // Tuning works on a copy: the name gets " 2" and the id is cleared below, so leaving step 3
  // stores a new profile and the tapped one stays unchanged.
  loadProfileIntoEditorState(p, p.name + " 2");
  selectedTemplateTitle.reset();
  selectedUserProfileId.reset();
  backStep = 1;
  currentStep = 3;
  changed();
}

void ChannelCreationWizardDialogState::onUserProfileQuickCreate(const ChatProfileData& p) {
  loadProfileIntoEditorState(p);
  selectedTemplateTitle.reset();
  selectedUserProfileId = p.id;
  quickCreate = true;
  backStep = 1;
  currentStep = 4;
  changed();
}

// ---- pools and orchestrators ----

QString ChannelCreationWizardDialogState::poolLabel(const RelayPoolUI& pool) {
  // Gives "Home (1 relay)" for one relay and "Home (3 relays)" or "Home (0 relays)" otherwise.
  const size_t n = pool.relayPoolData->relayDbIdList.size();
  return QString::fromStdString(pool.relayPoolData->name) + QStringLiteral(" (") +
         QString::number(n) + (n == 1 ? QStringLiteral(" relay)") : QStringLiteral(" relays)"));
}

QString ChannelCreationWizardDialogState::orchestratorLabel(const OrchestratorData& orch) {
  const QString address =
      QString::fromStdString(orch.host) + QStringLiteral(":") + QString::number(orch.port);
  if (orch.name.empty()) return address;
  return QString::fromStdString(orch.name) + QStringLiteral(" (") + address + QStringLiteral(")");
}

std::vector<std::shared_ptr<RelayPoolUI>> ChannelCreationWizardDialogState::pools() const {
  return AppState::instance().connectionState.relayPools();
}

std::vector<std::shared_ptr<OrchestratorData>> ChannelCreationWizardDialogState::orchestrators()
    const {
  return AppState::instance().connectionState.orchestrators();
}

void ChannelCreationWizardDialogState::selectPool(const std::shared_ptr<RelayPoolUI>& pool) {
  if (!pool) return;
  // The pool object is kept beside its dbid so that selectedPoolReviewText can still name it after
  // it has left the list.
  selectedPool = pool;
  selectedPoolDbid = pool->relayPoolData->dbid;
}

// Puts off a choice to a timer turn with zero delay, so the state does not change inside the
// caller's own call. The pending flag lets repeated calls share one timer, and the weak pointer
// lets the state go away meanwhile. `choose` is a plain function pointer, so only lambdas without
// captures fit; it returns true when it changed something.
void ChannelCreationWizardDialogState::afterFrame(
    bool ChannelCreationWizardDialogState::*pending, std::unique_ptr<TimerHandle>& timer,
    bool (*choose)(ChannelCreationWizardDialogState&)) {
  if (this->*pending) return;
  this->*pending = true;
  std::weak_ptr<ChannelCreationWizardDialogState> weak = weak_from_this();
  timer = clock_.singleShot(std::chrono::milliseconds(0), [weak, pending, choose] {
    auto me = weak.lock();
    if (!me || !me->mounted_) return;
    (*me).*pending = false;
    if (!choose(*me)) return;
    ++me->pageVersion;
    me->changed();
  });
}

void ChannelCreationWizardDialogState::choosePoolLater() {
  // Acts only while no pool was ever chosen. A chosen pool that leaves the list is not replaced,
  // whereas chooseOrchestratorLater does replace an orchestrator that is no longer listed.
  if (selectedPoolDbid) return;
  afterFrame(&ChannelCreationWizardDialogState::poolPending_, poolTimer_,
             [](ChannelCreationWizardDialogState& me) {
               const auto list = me.pools();
               // Checked again, since the user may have chosen or the list may have emptied
               // between the call and the timer.
               if (me.selectedPoolDbid || list.empty()) return false;
               me.selectPool(list.front());
               return true;
             });
}

void ChannelCreationWizardDialogState::chooseOrchestratorLater() {
  if (ccwsListed(orchestrators(), selectedOrchestratorDbid)) return;
  afterFrame(&ChannelCreationWizardDialogState::orchPending_, orchTimer_,
             [](ChannelCreationWizardDialogState& me) {
               const auto list = me.orchestrators();
               if (list.empty() || ccwsListed(list, me.selectedOrchestratorDbid)) return false;
               me.selectedOrchestratorDbid = list.front()->dbid;
               return true;
             });
}

QString ChannelCreationWizardDialogState::selectedPoolReviewText() const {
  if (!selectedPoolDbid) return QStringLiteral("Not selected");
  for (const auto& pool : pools())
    if (pool->relayPoolData->dbid == *selectedPoolDbid) return poolLabel(*pool);
  return selectedPool ? poolLabel(*selectedPool) : QStringLiteral("Not selected");
}

QString ChannelCreationWizardDialogState::selectedOrchestratorReviewText() const {
  if (!selectedOrchestratorDbid) return QStringLiteral("Not selected");
  for (const auto& o : orchestrators())
    if (o->dbid == *selectedOrchestratorDbid) return orchestratorLabel(*o);
  return QStringLiteral("Not selected");
}

void ChannelCreationWizardDialogState::setAllowNotifications(bool on) {
  allowNotifications = on;
  // Switching off also clears the user's own setting; switching on again does not bring it back.
  if (!on) enableNotifications = false;
  changed();
}

// ---- creation ----

QCoro::Task<void> ChannelCreationWizardDialogState::removeOrphanPool(
    std::shared_ptr<RelayPoolUI> pool) {
  // Name and dbid are copied before the wait, for the check and the log texts. A failed removal is
  // only logged, as no caller waits for the result.
  const std::string poolName = pool->relayPoolData->name;
  const int64_t poolDbid = pool->relayPoolData->dbid;
  for (const ChannelStateUIPtr& channel : AppState::instance().connectionState.channelStates())
    if (channel->relayPoolID == poolDbid) co_return;  // an earlier, late creation holds it
  bool removed = false;
  try {
    removed = co_await AppActionsUI::deleteRelayPool(pool);
  } catch (const std::exception& e) {
    ccwsLog().error("[WIZARD] Removing the unused ultra relay pool " + poolName +
                    " failed: " + e.what());
    co_return;
  }
  if (!removed)
    ccwsLog().error("[WIZARD] Removing the unused ultra relay pool " + poolName + " failed");
}

QCoro::Task<int64_t> ChannelCreationWizardDialogState::createUltraRelayPoolForChannel() {
  // The result goes back in two ways: the dbid as the return value, or -1 for none, and the pool
  // itself in these two fields, which createChannelCompleteWizard reads. They are reset first so
  // that nothing from an earlier try remains.
  ultraPoolInFlight_.reset();
  ultraPoolIsNew_ = false;
  if (!selectedOrchestratorDbid) co_return int64_t{-1};
  const int64_t orchDbid = *selectedOrchestratorDbid;
  if (keptUltraPool_ && keptUltraPool_->orchestratorDbid == orchDbid) {
    // A pool left by a timed-out try with this orchestrator: it is used again, not doubled.
    ultraPoolInFlight_ = keptUltraPool_->pool;
    // The new-pool flag stays false here, so the caller does not trigger a second reconcile for a
    // pool that has already had one.
    const int64_t kept = ultraPoolInFlight_->relayPoolData->dbid;
    co_return kept;
  }
  // The name "Gamers" gives "Gamers ultra relay pool"; a blank name gives "Ultra relay pool".
  const QString trimmed = name.trimmed();
  const std::string poolName = trimmed.isEmpty() ? std::string("Ultra relay pool")
                                                 : trimmed.toStdString() + " ultra relay pool";
  OrchUltraModeData ultra(orchDbid);
  ultra.destroyGracePeriodHours = kUltraGraceHours;
  RelayPoolModeData modeData;
  modeData.orchUltra = ultra;
  RelayPoolData pool(-1, poolName, RelayMode::orchUltra);
  pool.relayModeData = modeData;
  auto self = shared_from_this();
  // Past the limit the worker may still make the pool: made late, it holds no chat space and
  // nothing waits for it, so it is removed (a retry makes its own).
  auto abandoned = std::make_shared<bool>(false);
  auto request = [](RelayPoolData pool,
                    std::shared_ptr<bool> abandoned) -> QCoro::Task<std::shared_ptr<RelayPoolUI>> {
    std::shared_ptr<RelayPoolUI> made = co_await AppActionsUI::addRelayPool(pool);
    // Runs when the worker answers, perhaps long after the limit. The flag is shared and not a
    // local, because this method has ended by then.
    if (made && *abandoned) startDetached(removeOrphanPool(made), {});
    co_return made;
  }(pool, abandoned);
  std::shared_ptr<RelayPoolUI> added;
  try {
    // Passing the limit marks the request as abandoned before the error travels on to
    // createChannelCompleteWizard, which shows it.
    added = co_await withTimeLimit(std::move(request), kAddRelayPoolLimit, clock_);
  } catch (const TimeLimitExceeded&) {
    *abandoned = true;
    throw;
  }
  if (!added) co_return int64_t{-1};
  ultraPoolInFlight_ = added;
  ultraPoolIsNew_ = true;
  const int64_t dbid = added->relayPoolData->dbid;
  co_return dbid;
}

QCoro::Task<void> ChannelCreationWizardDialogState::createChannelCompleteWizard() {
  // A second tap while a creation runs is ignored, so one wizard cannot make two channels at once.
  if (isCreating) co_return;
  auto self = shared_from_this();  // the creation runs on when the wizard goes
  isCreating = true;
  changed();
  const bool needsOrchestrator = requiresOrchestratorRelay();
  // Read before the first wait: the selection may change while the creation runs, and a kept pool
  // must be filed under the orchestrator chosen at this point.
  const int64_t orchDbid = selectedOrchestratorDbid.value_or(-1);
  try {
    int64_t poolDbid = selectedPoolDbid.value_or(-1);
    if (needsOrchestrator) poolDbid = co_await createUltraRelayPoolForChannel();
    // Covers a missing pool choice, a missing orchestrator and a pool that was not made; the alert
    // depends on which kind was needed.
    if (poolDbid < 0) {
      if (mounted_) alertError(needsOrchestrator ? kNoUltraPoolError : kNoPoolError);
    } else {
      const QString alias = notifyAlias.trimmed();
      auto record = ChannelData::blank({
          .isAdmin = true,
          .name = name.trimmed().toStdString(),
          .notifyEnable = allowNotifications,
          .notifyEnabledUser = enableNotifications,
          .relayPoolDbid = poolDbid,
          .shareEnabled = shareEnabled,
          .notifyAlias = alias.isEmpty() ? std::nullopt : std::optional(alias.toStdString()),
      });
      // Without a loaded profile the record keeps the defaults of the blank one. With one, the
      // editor's latest values win over the loaded profile.
      if (editedProfile) {
        const ChatProfileData p = buildProfileFromEditorState();
        record->zaq = p.toZaqData();
        record->media = p.toMediaSettingsData();
        record->tags = p.tags;
      }
      // Taking the pool out of the member gives this run sole charge of it, so every outcome below
      // settles it once. It is null for an ordinary pool.
      const std::shared_ptr<RelayPoolUI> ultraPool = std::exchange(ultraPoolInFlight_, nullptr);
      const bool ultraIsNew = ultraPoolIsNew_;
      ChannelStateUIPtr created;
      std::exception_ptr failure;
      bool timedOut = false;
      // The error is stored and not thrown at once, because the ultra pool has to be settled for
      // each outcome first. A time-out is noted apart, since the channel may still be made after
      // it.
      try {
        created =
            co_await withTimeLimit(AppActionsUI::addChannel(*record), kAddChannelLimit, clock_);
      } catch (const TimeLimitExceeded&) {
        timedOut = true;
        failure = std::current_exception();
      } catch (...) {
        failure = std::current_exception();
      }
      if (ultraPool) {
        // The pool's relays are provisioned only once a chat space holds it (or may: a
        // time-out leaves the outcome open); a pool that holds none is removed at once.
        if (created || timedOut) {
          // A time-out on a new pool both reconciles and keeps it. A retry with the same
          // orchestrator then reuses that pool and does not reconcile again.
          if (ultraIsNew) {
            const int64_t dbid = ultraPool->relayPoolData->dbid;
            startDetached(
                [](int64_t pool) -> QCoro::Task<void> {
                  co_await AppActionsUI::triggerOrchUltraReconcile(pool);
                }(dbid),
                [](const std::string& e) {
                  ccwsLog().error("[WIZARD] Ultra relay pool reconcile failed: " + e);
                });
          }
          if (created)
            keptUltraPool_.reset();
          else
            keptUltraPool_ = KeptUltraPool{orchDbid, ultraPool};
        } else {
          keptUltraPool_.reset();
          startDetached(removeOrphanPool(ultraPool), {});
        }
      }
      // Settling the pool comes before this line and the mounted check, so it also happens when
      // the creation failed or the wizard was closed.
      if (failure) std::rethrow_exception(failure);
      if (!mounted_) co_return;
      if (!created) {
        alertError(kNotCreatedError);
      } else {
        GlobalUIAlert::showSuccess(kCreatedText, kSuccessAlert);
        // Cleared before the callbacks, which may close the wizard; the path returns right after
        // them and never reaches the reset at the end.
        isCreating = false;
        if (embedded) {
          if (onComplete) onComplete(WizardCompletionResult{created});
        } else if (hooks.closeWithChannel) {
          hooks.closeWithChannel(created);
        }
        co_return;
      }
    }
  } catch (const std::exception& e) {
    if (mounted_)
      alertError(QStringLiteral("Error creating chat space: ") + QString::fromUtf8(e.what()));
  }
  // Reached after an alert, whichever kind it was: the wizard stays open with its fields intact
  // and can try again.
  if (mounted_) {
    isCreating = false;
    changed();
  }
}
