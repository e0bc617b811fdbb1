// The chat-space creation wizard without its view: the step machine, the tile actions and the
// creation. The dialog (app/pagez/channel_creation_wizard_dialog.h) draws it and hands it what
// only a view has (the open profile editor form, closing itself); tests drive it directly.
//
// The state is shared: a running creation or profile request holds it, so a creation goes on
// when its wizard has gone (`mounted` false) and only delivers nothing. The view calls
// `unmount` when it goes away.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/channel_templates.h"
#include "core/data/records/chat_profile_data.h"
#include "core/data/records/orchestrator_data.h"

class Clock;
class RelayPoolUI;
class TimerHandle;

struct WizardCompletionResult {
  ChannelStateUIPtr channel;
};

class ChannelCreationWizardDialogState
    : public std::enable_shared_from_this<ChannelCreationWizardDialogState> {
 public:
  static constexpr std::chrono::milliseconds kAddChannelLimit{16000};
  static constexpr std::chrono::milliseconds kAddRelayPoolLimit{16000};
  static constexpr std::chrono::milliseconds kErrorAlert{3000};
  static constexpr std::chrono::milliseconds kSuccessAlert{3000};
  static constexpr std::chrono::milliseconds kProfileSavedAlert{2000};
  static constexpr int64_t kUltraGraceHours = 48;
  static constexpr int kLastStep = 6;

  static inline const QString kUltraTitle = QStringLiteral("Ultra Secure");
  static inline const QString kNoPoolError =
      QStringLiteral("Select a relay pool before creating this chat space.");
  static inline const QString kNoUltraPoolError = QStringLiteral(
      "Unable to create ultra chat space, error creating relay pool from orchestrator.");
  static inline const QString kNotCreatedError =
      QStringLiteral("Failed to create chat space. Please try again.");
  static inline const QString kCreatedText = QStringLiteral("Chat space created successfully");

  using OnComplete = std::function<void(std::optional<WizardCompletionResult>)>;
  using OnInviteCode = std::function<QCoro::Task<void>(QString)>;

  struct Hooks {
    // Something shown changed.
    std::function<void()> changed;
    // The open editor form's `buildResult`; none while no form is open.
    std::function<std::optional<ChatProfileData>()> editorResult;
    // The dialog closes with (false, the chat space).
    std::function<void(ChannelStateUIPtr)> closeWithChannel;
    // The invite code outside a column (default: the deep-link handler).
    std::function<QCoro::Task<void>(QString)> openInvite;
  };

  ChannelCreationWizardDialogState(bool embedded, OnComplete onComplete, OnInviteCode onInviteCode,
                                   Clock& clock);
  ~ChannelCreationWizardDialogState();

  // Templates (developer ones when developer mode is on), the first pool and orchestrator, and
  // the user profiles requested without waiting.
  void initState();
  // The view has gone: later replies show nothing.
  void unmount();
  bool mounted() const { return mounted_; }

  // --- the fields ---
  bool embedded;
  OnComplete onComplete;
  OnInviteCode onInviteCode;
  Hooks hooks;

  int currentStep = 0;
  std::optional<int> backStep;
  bool quickCreate = false;
  bool isCreating = false;
  std::vector<ChannelTemplate> templates;
  std::vector<ChatProfileData> userProfiles;
  std::optional<QString> selectedTemplateTitle;
  std::optional<std::string> selectedUserProfileId;
  std::optional<ChatProfileData> editedProfile;
  int editorKey = 0;  // a new value whenever a profile is loaded: the form starts again
  QString name, description, inviteCode, notifyAlias;
  std::optional<QString> parsedInviteCode;
  bool allowNotifications = true;
  bool enableNotifications = true;
  bool shareEnabled = true;
  std::shared_ptr<RelayPoolUI> selectedPool;
  std::optional<int64_t> selectedPoolDbid;
  std::optional<int64_t> selectedOrchestratorDbid;
  int pageVersion = 0;  // grows when the page must be drawn again (profiles, pools)

  // --- navigation ---
  void goToNext();
  void goToPrevious();
  bool canGoNext() const;
  bool canFinish() const;
  bool isLastPage() const { return currentStep == kLastStep; }
  // Finds the code in the text (stored in `parsedInviteCode`).
  bool isValidInviteCode();
  QCoro::Task<void> buttonPressedInviteCodeAddChannel();

  // --- tiles ---
  void onTemplateSelected(const ChannelTemplate& t);
  void openProfileEditorForTemplate(const ChannelTemplate& t);
  void onQuickCreateFromTemplate(const ChannelTemplate& t);
  void onUserProfileSelected(const ChatProfileData& p);
  void onUserProfileTuneTapped(const ChatProfileData& p);
  void onUserProfileQuickCreate(const ChatProfileData& p);
  // The template tile's name: the title, a blank and 2 + the user profiles named like it.
  QString templateProfileName(const QString& title) const;
  static ChatProfileData builtInProfileFor(const ChannelTemplate& t);
  void loadProfileIntoEditorState(const ChatProfileData& profile,
                                  const std::optional<std::string>& overrideName = std::nullopt);
  ChatProfileData buildProfileFromEditorState() const;
  bool profileRequiresOrchestratorRelay(const std::optional<ChatProfileData>& p) const;
  bool requiresOrchestratorRelay() const { return profileRequiresOrchestratorRelay(editedProfile); }
  const ChannelTemplate* selectedTemplateData() const;

  // --- pools and orchestrators ---
  static QString poolLabel(const RelayPoolUI& pool);
  static QString orchestratorLabel(const OrchestratorData& orch);
  std::vector<std::shared_ptr<RelayPoolUI>> pools() const;
  std::vector<std::shared_ptr<OrchestratorData>> orchestrators() const;
  void selectPool(const std::shared_ptr<RelayPoolUI>& pool);
  // Chooses the first pool (or orchestrator) after the current frame, when none is chosen.
  void choosePoolLater();
  void chooseOrchestratorLater();
  QString selectedPoolReviewText() const;
  QString selectedOrchestratorReviewText() const;

  // --- creation ---
  void setAllowNotifications(bool on);
  QCoro::Task<void> createChannelCompleteWizard();
  // The pool dbid, or -1.
  QCoro::Task<int64_t> createUltraRelayPoolForChannel();

  // An ultra pool that a timed-out creation left (it may hold the chat space): reused by a retry
  // with the same orchestrator.
  struct KeptUltraPool {
    int64_t orchestratorDbid;
    std::shared_ptr<RelayPoolUI> pool;
  };
  const std::optional<KeptUltraPool>& keptUltraPool() const { return keptUltraPool_; }

 private:
  void changed();
  void loadUserProfiles();
  // Runs `choose` right after the current frame (once while pending) if the view still lives;
  // draws the page again when it chose.
  void afterFrame(bool ChannelCreationWizardDialogState::*pending,
                  std::unique_ptr<TimerHandle>& timer,
                  bool (*choose)(ChannelCreationWizardDialogState&));
  void alertError(const QString& text) const;
  // Removes an ultra pool that holds no chat space; a failure is logged.
  static QCoro::Task<void> removeOrphanPool(std::shared_ptr<RelayPoolUI> pool);

  Clock& clock_;
  bool mounted_ = true;
  std::optional<KeptUltraPool> keptUltraPool_;
  std::shared_ptr<RelayPoolUI> ultraPoolInFlight_;  // made (or reused) by the running creation
  bool ultraPoolIsNew_ = false;
  std::unique_ptr<TimerHandle> poolTimer_, orchTimer_;
  bool poolPending_ = false, orchPending_ = false;
};
