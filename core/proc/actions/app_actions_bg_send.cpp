// Sending: a chat message from the UI (waits for the engine's outcome, at most 30 s), a
// reaction (applied to the local reaction store at once, answered once the engine holds it
// where a restart finds it or sent it; at most 15 s), and the messages that background
// operations build themselves.
#include <stdexcept>

#include "core/async/job_result.h"
#include "core/async/time_limit.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/conn_state.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/channel_data.h"
#include "core/proc/actions/app_actions_bg.h"
#include "core/proc/engine/proc_bg_msg.h"
#include "core/utilz/log_text.h"

namespace {


}  // namespace

QCoro::Task<SendMsgAck> AppActionsBG::sendMessageFromUI(const SendMsgCmd& cmd) {
  auto guard = scope_.enter();
  const int64_t channelDbid = cmd.data.channelDbid;
  auto out = std::make_shared<OutMsgData>(channelDbid, cmd.data.msgData(), -1, MsgOptions::none);
  JobResult<OutMsgProcessResult> outcome;
  out->completer = [sender = outcome.sender()](const OutMsgProcessResult& r) { sender.send(r); };
  procMsg->procMsgOut(std::move(out));
  const OutMsgProcessResult result = co_await outcome;
  guard.check();
  co_return SendMsgAck{result.success, std::nullopt, result.reason, result.queued};
}

QCoro::Task<void> AppActionsBG::procSendMsgCmd(const SendMsgCmd& cmd, Reply reply) {
  const int64_t id = cmd.id;
  Qlog::log().trace("[PBGi] Processing SendMsgCmd id=" + std::to_string(id));
  SendMsgAck ack;
  try {
    ack = co_await withTimeLimit(
        sendMessageFromUI(cmd),
        std::chrono::duration_cast<std::chrono::milliseconds>(kSendMsgLimit), clock_);
  } catch (const TimeLimitExceeded&) {
    // The engine goes on: the message may still be stored and sent, and its sent status
    // still reaches the UI.
    Qlog::log().error("[PBGi] sendMessageFromUI timeout for cmd.id=" + std::to_string(id));
    ack = SendMsgAck{false, std::nullopt, std::string("sendMessageFromUI timeout"), false};
  }
  reply(SendMsgResult(id, ack.success, std::nullopt, ack.reason, ack.queued));
  Qlog::log().trace("[PBGi] Completed SendMsgCmd id=" + std::to_string(id) + ", success=" +
                    boolText(ack.success) + ", localSerial=null, queued=" + boolText(ack.queued) +
                    ", reason=" + ack.reason.value_or("null"));
}

QCoro::Task<bool> AppActionsBG::sendReactionMessageFromUI(const SendReactionCmd& cmd) {
  auto guard = scope_.enter();
  // `cmd` may be gone once this waits (a caller whose time limit ran out).
  const int64_t target = cmd.targetTimestamp;
  try {
    auto channel = connState->channelState(cmd.channelDbid);
    if (!channel || !channel->channelData) {
      Qlog::log().error("[AABG] sendReactionMessageFromUI() channel not found: " +
                        std::to_string(cmd.channelDbid));
      co_return false;
    }
    // The user's own reaction store changes before anything is sent.
    myVessa->reactionsStore().procReaction(cmd.channelDbid, channel->channelData->reactionsBoxCuid,
                                           cmd.targetTimestamp, cmd.emoji, cmd.user);
    MsgDataOptions options;
    options.content2 = std::to_string(cmd.targetTimestamp);
    options.reactionKey = cmd.targetTimestamp;
    options.timestamp = vessa::DateTime{clock_.nowMs() * 1000, false};
    MsgData msg(cmd.emoji, MsgType::reaction, cmd.user, options);
    auto out =
        std::make_shared<OutMsgData>(cmd.channelDbid, std::move(msg), -1, MsgOptions::noNotify);
    // Answered only once the reaction is in the durable outgoing queue or went out: until the
    // engine encrypts it, it lives in memory alone and a worker that dies loses it.
    JobResult<OutMsgProcessResult> outcome;
    out->completer = [sender = outcome.sender()](const OutMsgProcessResult& r) { sender.send(r); };
    procMsg->procMsgOut(std::move(out));
    const OutMsgProcessResult result = co_await outcome;
    guard.check();
    Qlog::log().trace("[AABG] Reaction message " +
                      std::string(result.queued ? "queued" : result.success ? "sent" : "failed") +
                      ": target=" + std::to_string(target));
    co_return result.success;
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    // An engine that went with its owner drops the reaction unanswered: that is the closure.
    guard.check();
    Qlog::log().error(std::string("[AABG] Error sending reaction message: ") + e.what());
    co_return false;
  }
}

QCoro::Task<void> AppActionsBG::procSendReactionCmd(const SendReactionCmd& cmd, Reply reply) {
  const int64_t id = cmd.id;
  const std::string emoji = cmd.emoji;
  const int64_t target = cmd.targetTimestamp;
  bool success = false;
  try {
    success = co_await withTimeLimit(
        sendReactionMessageFromUI(cmd),
        std::chrono::duration_cast<std::chrono::milliseconds>(kSendReactionLimit), clock_);
  } catch (const TimeLimitExceeded&) {
    Qlog::log().error("[PBGi] sendReactionMessageFromUI timeout for cmd.id=" + std::to_string(id));
    // The worker's entry answers a failed handler with success false and the MiscError.
    throw std::runtime_error("Reaction send timeout");
  }
  reply(SendReactionResult(id, success));
  Qlog::log().trace("[PBGi] Completed SendReactionCmd target=" + std::to_string(target) +
                    ", success=" + boolText(success));
}

QCoro::Task<bool> AppActionsBG::sendMessageFromBG(std::shared_ptr<OutMsgData> msg) {
  procMsg->procMsgOut(std::move(msg));
  co_return true;
}
