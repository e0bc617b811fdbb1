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

#include "core/bloc/channel_state_ui.h"
#include "core/proc/clear/clear_counts.h"

class LevelLogger;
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
  // The clear summary row's text.
  static QString clearSummaryText(const ClearCounts& counts);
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
};
