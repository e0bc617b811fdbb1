/*
 * Puts an incoming message into the UI state of its channel. The channel and sender are looked up
 * first, then the message is counted, given its sender and either passed to insertRow or added to
 * the channel with a UI notification.
 */
#include "app/proc/proc_msg_ui.h"

#include <utility>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_state.h"
#include "app/bloc/connection_state_ui.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/msg_type.h"
#include "core/utilz/qlog.h"

namespace {

// Returns a reference to the shared pointer itself, so setLog can replace the logger; the static
// is created on first use.
std::shared_ptr<LevelLogger>& pmuiLogger() {
  static std::shared_ptr<LevelLogger> logger = Qlog::logErrorsOnly();
  return logger;
}

}  // namespace

LevelLogger& ProcMsgUI::log() { return *pmuiLogger(); }

void ProcMsgUI::setLog(std::shared_ptr<LevelLogger> logger) {
  // A null logger restores the errors-only default, so log() has something to dereference.
  pmuiLogger() = logger ? std::move(logger) : Qlog::logErrorsOnly();
}

std::optional<ProcMsgUIData> ProcMsgUI::getProcMsgUIData(int64_t channelDbid,
                                                         const std::string& userUuid) {
  ChannelStateUIPtr channel = AppState::instance().connectionState.getChannelByDbid(channelDbid);
  if (!channel) {
    log().fatal("[PMUI] channel not found:  channelDbid: " + std::to_string(channelDbid));
    return std::nullopt;
  }
  // An unknown sender is logged but still gives a result with a null sender; only an unknown
  // channel gives nullopt.
  ProcMsgUIData data{channel, channel->othersMap.find(userUuid)};
  if (!data.sender) log().error("[PMUI] user not found:  userUuid: " + userUuid);
  return data;
}

QCoro::Task<void> ProcMsgUI::inMessageProc(int64_t channelDbid, MsgDataUIPtr message) {
  // The text form names the kind, the key and the sender, never the text.
  log().info("[PMUI] inMessageProc()  channelDbid: " + std::to_string(channelDbid) +
             ", msg: " + message->toString());
  const std::optional<ProcMsgUIData> data =
      getProcMsgUIData(channelDbid, message->msgData.userUuid());
  if (!data) co_return;
  ChannelStateUI& channel = *data->channel;
  channel.totalMsgCount += 1;
  message->sender = data->sender;
  const MsgType type = message->msgData.type();
  // These two types raise totalMsgCount but skip addMessage and notifyUI.
  if (type == MsgType::reaction || type == MsgType::alias_response) {
    AppActionsUI::insertRow(channel, message);
    co_return;
  }
  channel.addMessage(message);
  AppActionsUI::notifyUI(channel, true);
  // Runs after the message was added, so an unlisted type is logged yet still shown.
  switch (type) {
    case MsgType::decrypt_error:
    case MsgType::alias:
    case MsgType::text:
    case MsgType::leave:
    case MsgType::emoji_large:
    case MsgType::attachment:
      break;
    default:
      log().fatal("[PMUI] unknown message type: " + std::string(msgTypeName(type)));
  }
}
