// The UI worker's actions: static operations that pages call for every user action that needs
// the background worker, and the handlers of the worker's unsolicited notifications. Each
// action changes the UI model first, then asks the worker, then reconciles with the answer.
//
// Lines start with "[AAUI]" and go to the actions' own logger (errors and fatal lines only,
// unless a test replaces it). Everything runs on the UI thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bloc/attachment_export_options.h"
#include "app/proc/proc_main_results.h"
#include "core/bloc/channel_state_ui.h"
#include "core/proc/clear/clear_counts.h"

class ChannelData;
class LevelLogger;
class OrchestratorData;
class RelayData;
class RelayPoolData;
class ProcMain;
class SomebodyStateUI;
class UIBgActivityCmd;
class UIAttachmentProgressCmd;
class UIAttachmentReceivedCmd;
class UIChannelReactionCmd;
class UIChannelReadOnlyCmd;
class UIClearChannelMessagesCmd;
class UISomebodyAliasUpdateCmd;

using ChannelStateUIPtr = std::shared_ptr<ChannelStateUI>;

// How rotating a chat space's orchestrator relay ended. Made only by `success` and `failure`.
class RelayRotationResult {
 public:
  // What a failure hands back as the grace period.
  static constexpr std::chrono::hours kFailureGracePeriod{48};

  static RelayRotationResult success(std::chrono::milliseconds gracePeriod) {
    return RelayRotationResult(true, gracePeriod, std::nullopt);
  }
  static RelayRotationResult failure(std::string message) {
    return RelayRotationResult(false, kFailureGracePeriod, std::move(message));
  }

  bool succeeded;
  std::chrono::milliseconds gracePeriod;
  std::optional<std::string> message;  // the reason of a failure

 private:
  RelayRotationResult(bool ok, std::chrono::milliseconds grace, std::optional<std::string> text)
      : succeeded(ok), gracePeriod(grace), message(std::move(text)) {}
};

// A provisioning's outcome: the new relay, or none and the reason a person reads (empty when
// the worker gave none).
struct ProvisionedRelayUI {
  std::shared_ptr<RelayStateUI> relay;
  QString failure;
  // "Failed to provision relay", then ": " and the reason when there is one.
  QString failedText() const;
};

// What a new message lifetime did: the messages it purged, and whether the worker stored it.
struct ChannelLifecycleUpdate {
  int64_t deletedCount = 0;
  bool success = false;
};

// The background worker answered that it did not store a change.
class ChannelUpdateRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AppActionsUI {
 public:
  // The actions' logger (Qlog.logErrorsOnly unless replaced, as tests do).
  static LevelLogger& log();
  static void setLog(std::shared_ptr<LevelLogger> logger);

  // ---- messages and channel refresh (app_actions_ui_messages.cpp) ----
  static constexpr int64_t kPrevMsgsLimit = 20;
  static constexpr std::chrono::milliseconds kRecentMessagesLimit{5000};

  // Refreshes every list that shows the channel; while the channel's list is deferred (and
  // `bypassDefer` is off) only the application state is told.
  static void notifyUI(ChannelStateUI& channel, bool bypassDefer = false);
  // Developer mode: warns when one relay's messages mix ones with and without relay sequence.
  static void logOrderingSnapshotIfInteresting(const ChannelStateUI& channel,
                                               const MsgDataUIList& messages, bool bypassDefer);
  // Repaints the rows of every list that shows the channel, without copying.
  static void notifyReactionUpdate(const ChannelStateUI& channel);
  // Puts a row that is not part of the channel's model at the top of the lists that show it.
  static void insertRow(const ChannelStateUI& channel, const MsgDataUIPtr& row);

  static void viewChannel(const ChannelStateUIPtr& channel);
  static QCoro::Task<void> ensureChannelMessagesLoaded(ChannelStateUIPtr channel);
  // Asks for the chat space's newest messages (at most 5 s) and adds them: opening it, a
  // reload, a re-created worker. An empty or failed answer marks it first-join.
  static QCoro::Task<void> loadRecentMessages(ChannelStateUIPtr channel);
  // Whether a column or the chat page shows the chat space.
  static bool isShown(int64_t channelDbid);
  static void procGetRecentMessages(int64_t channelDbid, const std::vector<MsgDataUIPtr>& messages);
  static ChannelStateUIPtr handleNewMessage(const std::vector<MsgDataUIPtr>& messages,
                                            int64_t channelDbid);
  // Starts loading one page of older messages; false when none is asked for.
  static bool getPrevMsgs(int64_t channelDbid, int64_t limit = kPrevMsgsLimit);
  static void procGetPrevMessages(int64_t channelDbid, const std::vector<MsgDataUIPtr>& page);
  static void syncActiveViewingChannels();
  static void viewChannelListPage();

  static QCoro::Task<bool> sendMessageOut(ChannelStateUIPtr channel, MsgDataUIPtr message);
  static bool shouldPreMarkPending(const ChannelStateUI& channel);
  // True when the route and the counts are not empty and every relay of the route is syncing.
  static bool shouldPreMarkPendingForRoute(const std::set<int64_t>& route,
                                           const std::map<int64_t, int64_t>& syncCounts);
  static QCoro::Task<bool> sendReactionMessage(MsgDataUIPtr message, ChannelStateUIPtr channel,
                                               std::string emoji);
  static QCoro::Task<void> setChannelAlias(ChannelStateUIPtr channel,
                                           std::shared_ptr<SomebodyStateUI> newMe);
  static void sendAliasMessage(const ChannelStateUIPtr& channel, const std::string& newAlias,
                               std::optional<std::string> oldAlias);
  static void setDisplayAlias(const ChannelStateUIPtr& channel,
                              const std::shared_ptr<SomebodyStateUI>& member);
  // After the worker was re-created: every channel drops its loaded messages, the open chat
  // page closes, the lists empty.
  static void resetUI();
  // Once the re-created worker answered: it learns the columns' chat spaces again (so that it
  // forwards their new messages), and each of them loads its newest messages.
  static void restoreAfterReCreate();
  // Pops the open chat page off the current page's navigator; set by whoever wires the
  // navigator (nothing until then).
  static inline std::function<void()> popChatPage;

  // ---- the worker's notifications (app_actions_ui_notifications.cpp) ----
  static void procNewMsgCount(int64_t channelDbid, int64_t count);
  static void procSentStatus(int64_t channelDbid, int64_t key, bool success,
                             std::optional<int64_t> localSerial);
  static void procTotalMsgCount(int64_t relayDbid, int64_t totalMsgCount);
  static void procRelaySyncStart(int64_t relayDbid, int64_t totalMsgCount);
  static void procRelaySyncDone(int64_t relayDbid);
  static void procBgActivity(const UIBgActivityCmd& message);
  static void procSomebodyAliasUpdate(const UISomebodyAliasUpdateCmd& message);
  static void procUIChannelReaction(const UIChannelReactionCmd& message);
  static void procUIAttachmentProgress(const UIAttachmentProgressCmd& message);
  static void procUIAttachmentReceived(const UIAttachmentReceivedCmd& message);
  static void procClearChannelMessagesCmd(const UIClearChannelMessagesCmd& message);
  static void procChannelReadOnlyCmd(const UIChannelReadOnlyCmd& message);
  using ClearCounts = ClearChannelMessagesData;
  static void clearChannelMessagesUI(int64_t channelDbid,
                                     std::optional<std::string> clearedByUuid = std::nullopt,
                                     ClearCounts counts = {});
  // The clear summary row's text: four lines, the first "Deleted for all participants:" or, for
  // a clear of this device only, "Deleted locally:".
  static QString clearSummaryText(const ClearCounts& counts, bool forAll = true);
  // "12.3": transferred / total in percent with one decimal; "0.0" below a total of 1.
  static QString progressPercentText(int64_t transferred, int64_t total);

  // --- chat-space tags and the star ---
  // What these actions use of the application state, set by whoever owns it: the background
  // worker's client (none: not connected) and the refresh of every list showing a channel.
  static inline std::function<ProcMain*()> tagsProcMain;
  static inline std::function<void(const std::shared_ptr<ChannelStateUI>&)> tagsNotifyUI;

  // Writes `tags` into the channel (blank text: no tags), then stores it. A failing or refused
  // update raises "Failed to save tags" and fails the call; the model keeps the new tags.
  static QCoro::Task<void> saveChannelTags(std::shared_ptr<ChannelStateUI> channel,
                                           std::string tags);
  // Starred (any letter case, as ChannelStateUI::isStarred reads it): removes every such tag,
  // answers false; else appends "Starred", answers true. A failure raises "Failed to update
  // starred status" after the save's own alert and fails the call.
  static QCoro::Task<bool> toggleStarredTag(std::shared_ptr<ChannelStateUI> channel);
  // --- end of chat-space tags and the star ---

  // ---- chat spaces (app_actions_ui_channels.cpp) ----
  // Creation, deletion, lifetime, clearing and reloading change the model only after the worker
  // answered; a request that fails (no worker, worker re-created or closed) is logged and gives
  // the failure value (none, false, success false).
  static constexpr std::chrono::milliseconds kResetFailedAlertDuration{3000};
  static constexpr std::chrono::milliseconds kResetExitDelay{5000};

  // The new chat space, added to the model; none when the worker did not create it.
  static QCoro::Task<ChannelStateUIPtr> addChannel(ChannelData channel);
  // After a true answer the chat space leaves the model, every column showing it is cleared,
  // it stops being the current one, and the worker learns the columns' chat spaces again.
  static QCoro::Task<bool> deleteChannel(int64_t channelDbid, bool deleteForEveryone = false,
                                         bool notifyMembersOnLeave = false);
  // Applies the settings to the model, then stores them. A failing or refused update raises
  // "Failed to update channel settings" and fails the call; the model keeps the changes.
  // `shareEnabled`, when given, is stored as whether other members may share the chat space.
  static QCoro::Task<void> updateChannelSettings(ChannelStateUIPtr channel,
                                                 std::optional<std::string> alias, std::string name,
                                                 std::optional<std::string> notifyAlias,
                                                 bool notifyEnabled,
                                                 std::optional<bool> shareEnabled = std::nullopt);
  static QCoro::Task<ChannelLifecycleUpdate> updateChannelLifecycle(int64_t channelDbid,
                                                                    std::optional<int64_t> days);
  // A successful clear empties the chat space's messages and counts (no summary, no refresh).
  static QCoro::Task<ClearCounts> clearChannelMessages(int64_t channelDbid, bool deleteForAll);
  // Adds my own summary row of a clear and refreshes the lists.
  static void addLocalClearMessagesSummary(int64_t channelDbid, const ClearCounts& counts,
                                           bool deleteForAll);
  static QCoro::Task<bool> reloadChannelMessages(int64_t channelDbid);
  // Has the worker wipe the store and waits for it. Refused or failed: the error alert "App reset
  // failed", preferences untouched, and it returns. Done: the UI log file is closed, the
  // preferences cleared (unless `clearPreferences` is off), a warning shown for 5 s, then the
  // worker killed and `exitApp(0)`.
  static QCoro::Task<void> resetApp(bool clearPreferences = true);
  // Ends the process with the code; empty: the application's event loop ends with it (the
  // process, when there is no application object).
  static inline std::function<void(int code)> exitApp;
  // The local time now, from the application's clock.
  static vessa::DateTime localNow();

  // ---- attachments (app_actions_ui_attachments.cpp) ----
  // Shows one attachment message at once with a placeholder per file and a progress entry,
  // sends the files and puts the stored attachment records in. Never throws: a failure marks
  // the placeholders error and gives (false, none, the error's text).
  static QCoro::Task<ProcSendAttachments> sendAttachmentsOut(
      ChannelStateUIPtr channel, std::vector<std::string> paths, std::vector<std::string> names,
      std::optional<std::string> text, AttachmentExportOptions options,
      std::optional<std::string> preparedPackage);
  // The transfer id of an upload sent at `millis`: the chat space's uuid, "_" and the time.
  static std::string attachmentTransferId(const ChannelStateUI& channel, int64_t millis);
  // "Preparing 1 file..." / "Preparing 3 files...".
  static std::string preparingFilesText(size_t count);
  // These never throw; failures are error alerts.
  static QCoro::Task<void> retryAttachmentTransfer(ChannelStateUIPtr channel, MsgDataUIPtr message);
  static QCoro::Task<void> cancelAttachmentTransfer(ChannelStateUIPtr channel,
                                                    std::string transferId);
  // The message leaves the lists at once and does not come back, whatever the worker answers.
  static QCoro::Task<void> deleteAttachmentMessage(ChannelStateUIPtr channel, MsgDataUIPtr message);

  // ---- relays, pools and orchestrators (app_actions_ui_relays.cpp) ----
  // The model changes only after the worker answered; a failed request leaves it as it was.
  static QCoro::Task<std::shared_ptr<RelayStateUI>> addRelayOnly(RelayData relay);
  static QCoro::Task<std::shared_ptr<RelayStateUI>> addRelayAddToPools(
      RelayData relay, std::vector<int64_t> poolDbids);
  static QCoro::Task<bool> deleteRelay(std::shared_ptr<RelayStateUI> relay);
  static QCoro::Task<std::shared_ptr<RelayPoolUI>> addRelayPool(RelayPoolData pool);
  static QCoro::Task<bool> updateRelayPool(RelayPoolData pool);
  static QCoro::Task<bool> deleteRelayPool(std::shared_ptr<RelayPoolUI> pool);
  // The new orchestrator's dbid (negative when none); the caller puts it into the model.
  static QCoro::Task<int64_t> addOrchestrator(OrchestratorData orchestrator);
  static QCoro::Task<bool> updateOrchestrator(OrchestratorData orchestrator);
  static QCoro::Task<bool> deleteOrchestrator(int64_t orchestratorDbid);
  static QCoro::Task<ProcOkError> pingOrchestrator(int64_t orchestratorDbid);
  static QCoro::Task<ProcOkError> triggerOrchUltraReconcile(int64_t poolDbid);
  // The provisioned relay, in `poolDbid` when given and the worker attached it, else in no pool.
  static QCoro::Task<ProvisionedRelayUI> provisionOrchRelay(
      int64_t orchestratorDbid, std::string relayClass, std::string alias,
      std::optional<int64_t> poolDbid = std::nullopt);
  // Whether the channel menu offers "Rotate Relay".
  static bool canRotateOrchRelay(const ChannelStateUI& channel);
  // The first relay of the pool's order that the model knows and an orchestrator provisioned.
  static std::shared_ptr<RelayStateUI> preferredOrchRelay(const RelayPoolData& pool);
  // Provisions a replacement relay and puts it first in the pool; the previous relay stays.
  static QCoro::Task<RelayRotationResult> rotateOrchRelayForChannel(
      ChannelStateUIPtr channel, std::chrono::milliseconds gracePeriod);
};
