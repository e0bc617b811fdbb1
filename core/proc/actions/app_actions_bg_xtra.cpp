/*
 * Passes each call on to a service reached through the AppActionsBG reference, looked up anew on
 * every call. Where a service can be absent, the call mostly falls back to a neutral answer: an
 * error value, false, a fresh token or no action. Fetching attachment chunks throws instead, and
 * the store and the UI senders are used without a test. The coroutines enter the scope first and
 * check it after their wait, so that closing it in the destructor stops them before they touch the
 * object again.
 */
#include "core/proc/actions/app_actions_bg_xtra.h"

#include <stdexcept>

#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/attachments/app_actions_bg_transfers.h"
#include "core/proc/clear/app_actions_bg_clear.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/proc/settings/app_actions_bg_settings.h"
#include "core/utilz/qlog.h"

namespace {
// The control handler's option for a message that raises no notification at the peer.
constexpr int64_t kNoNotify = 1;
}  // namespace

// Only binds the reference and reads nothing through it, so the services need not exist yet.
AppActionsBGXtra::AppActionsBGXtra(AppActionsBG& actions) : actions_(actions) {}
// A call still waiting on a service then ends at its guard.check() instead of going on with a
// destroyed object.
AppActionsBGXtra::~AppActionsBGXtra() { scope_.close(); }

// Dereferenced without a test: myVessa has to be set before the first call.
MyVessa& AppActionsBGXtra::store() { return *actions_.myVessa; }

UpdateSomebodyResult AppActionsBGXtra::addUpdateSomebodyToChannel(ChannelState& channel,
                                                                  const std::string& uuid,
                                                                  const std::string& alias) {
  // Without the settings service the channel is left as it was.
  if (!actions_.settingsActions) return UpdateSomebodyResult::error;
  return actions_.settingsActions->addUpdateSomebodyToChannel(channel, uuid, alias);
}

// Hands the message to the engine and returns; the caller gets no outcome, neither for a message
// handed over nor for one dropped.
void AppActionsBGXtra::sendMessageFromBG(int64_t channelDbid, MsgData msg, int64_t toRelayUserId,
                                         int64_t relayMsgOptions) {
  if (!actions_.procMsg) {
    Qlog::log().error("[AABG] sendMessageFromBG() message engine absent, message dropped");
    return;
  }
  // The option is compared as a whole, not as a bit: 1 gives noNotify, while 0, 2 or 3 gives none.
  actions_.procMsg->procMsgOut(std::make_shared<OutMsgData>(
      channelDbid, std::move(msg), toRelayUserId,
      relayMsgOptions == kNoNotify ? MsgOptions::noNotify : MsgOptions::none));
}

QCoro::Task<bool> AppActionsBGXtra::sendRatchetSync(int64_t channelDbid, int64_t toRelayUserId) {
  auto guard = scope_.enter();
  // The caller cannot tell this from a sync the engine failed to send; both are false.
  if (!actions_.procMsg) co_return false;
  const bool sent = co_await actions_.procMsg->sendRatchetSync(channelDbid, toRelayUserId);
  guard.check();
  co_return sent;
}

// The mark is taken by value, so it lives in the coroutine's frame and can be moved on.
QCoro::Task<void> AppActionsBGXtra::clearChannelMessages(int64_t channelDbid, ClearMark clear) {
  auto guard = scope_.enter();
  if (!actions_.clearActions) co_return;
  // The member that announced the clear restarts its sending chain from the root: its old
  // state goes with the history.
  std::string clearer = clear.clearer;
  // The clearer's id had to be copied out first: the mark is moved away in this same call, and the
  // order in which arguments are evaluated is not fixed.
  const auto cleared = co_await actions_.clearActions->clearChannelMessages(
      channelDbid, std::move(clearer), true, std::move(clear));
  // Comes before the actions are read again. The engine's stored inbound record is then dropped
  // only after a successful clear; a failed one leaves it in place.
  guard.check();
  // Its next message carries a counter already seen before the clear.
  if (cleared.success && actions_.procMsg) actions_.procMsg->forgetStoredInbound(channelDbid);
}

AttachmentTransferCancelToken AppActionsBGXtra::getCancelToken(const std::string& transferId) {
  // A default token, not connected to any transfer with this id.
  if (!actions_.transferActions) return AttachmentTransferCancelToken();
  return actions_.transferActions->getCancelToken(transferId);
}

QCoro::Task<std::vector<vessa::Bytes>> AppActionsBGXtra::getAttachmentChunks(
    int64_t channelDbid, std::string transferId, AttachmentTransferCancelToken cancelToken,
    AttachmentProgress onProgress, std::optional<int64_t> preferredRelayDbid,
    std::optional<int64_t> expectedBytes) {
  auto guard = scope_.enter();
  // Thrown rather than answered with an empty list, which could be taken for an attachment without
  // chunks.
  if (!actions_.connState) throw std::runtime_error("connection state absent");
  auto chunks = co_await actions_.connState->getAttachmentChunks(
      channelDbid, std::move(transferId), std::move(cancelToken), std::move(onProgress),
      preferredRelayDbid, expectedBytes);
  guard.check();
  co_return chunks;
}

// A missing old alias becomes an empty string, so from here on the two look the same.
void AppActionsBGXtra::sendUISomebodyAliasUpdateCmd(int64_t channelDbid, const std::string& uuid,
                                                    const std::string& alias,
                                                    const std::optional<std::string>& oldAlias,
                                                    bool isAliasResponse) {
  actions_.senders().sendUISomebodyAliasUpdateCmd(channelDbid, uuid, alias, oldAlias.value_or(""),
                                                  isAliasResponse);
}

void AppActionsBGXtra::sendUIReactionCmd(int64_t channelDbid, int64_t targetTimestamp,
                                         const std::string& emoji, const std::string& userUuid,
                                         bool added) {
  actions_.senders().sendUIReactionCmd(
      UIChannelReactionCmd(channelDbid, targetTimestamp, emoji, userUuid, added));
}

void AppActionsBGXtra::sendUIChannelReadOnlyCmd(int64_t channelDbid) {
  actions_.senders().sendUIChannelReadOnlyCmd(channelDbid);
}

void AppActionsBGXtra::sendUIAttachmentReceivedCmd(int64_t channelDbid, int64_t key,
                                                   int64_t count) {
  actions_.senders().sendUIAttachmentReceivedCmd(UIAttachmentReceivedCmd(channelDbid, key, count));
}

// The parameters come in a different order from the command's constructor, bytes done first here
// and the channel first there. Several are int64_t, so a swap would compile unnoticed.
void AppActionsBGXtra::sendUIAttachmentProgressCmd(int64_t bytesDone, int64_t channelDbid,
                                                   const std::string& transferId,
                                                   const std::string& text, int status,
                                                   int64_t totalBytes) {
  // The transfers' sender logs the transfer id (it starts with the channel uuid) as its
  // fingerprint.
  UIAttachmentProgressCmd cmd(channelDbid, transferId, bytesDone, totalBytes, status, transferId,
                              text);
  // Not among the constructor's arguments, so it has to be set before the command is handed over.
  cmd.isDownload = true;
  // Goes through the transfer service, not through senders() as the other notices do; without that
  // service the progress notice is dropped.
  if (actions_.transferActions) actions_.transferActions->sendUIAttachmentProgressCmd(cmd);
}

void AppActionsBGXtra::beginBackgroundActivity(const std::string& id, const std::string& detail,
                                               const std::string& label) {
  actions_.beginBackgroundActivity(id, detail, label);
}
void AppActionsBGXtra::updateBackgroundActivity(const std::string& id, const std::string& detail) {
  actions_.updateBackgroundActivity(id, detail);
}
void AppActionsBGXtra::endBackgroundActivity(const std::string& id) {
  actions_.endBackgroundActivity(id);
}
