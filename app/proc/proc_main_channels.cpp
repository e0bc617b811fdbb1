// The request table: chat spaces, their messages and sharing.
#include <algorithm>
#include <cctype>

#include "app/proc/proc_main.h"
#include "app/proc/proc_main_request_util.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/somebody_data.h"
#include "core/proc/cmd/iso_cmds.h"
#include "core/proc/cmd/send_msg_ack.h"
#include "core/utilz/qlog.h"

namespace {

std::string procChannelsTrimmed(const std::string& text) {
  // The unsigned char parameter matters: std::isspace is undefined for negative values, which
  // bytes above 127 would become where char is signed.
  auto notSpace = [](unsigned char ch) { return !std::isspace(ch); };
  auto first = std::find_if(text.begin(), text.end(), notSpace);
  // base() turns the reverse position into the one just past the last non-space character. For "
  // Al " first is 2 and last is 4, giving "Al". For text made up of spaces first is the end and
  // last the beginning, so the comparison below yields an empty string instead of an inverted
  // range.
  auto last = std::find_if(text.rbegin(), text.rend(), notSpace).base();
  return first < last ? std::string(first, last) : std::string();
}

// Drops the reply but not the failure: an exception from the awaited request still reaches the
// caller. The task is taken by value so that it lives in this coroutine's frame across the
// suspension.
QCoro::Task<void> procChannelsAwaitNothing(QCoro::Task<ReplyWait::Reply> request) {
  co_await std::move(request);
}

QCoro::Task<bool> procChannelsAckSuccess(QCoro::Task<SendMsgAck> send) {
  const SendMsgAck ack = co_await std::move(send);
  co_return ack.success;
}

}  // namespace

QCoro::Task<std::shared_ptr<const GetRecentMessagesResult>> ProcMain::getRecentMessages(
    int64_t channelDbid) {
  return procReplyItself<GetRecentMessagesResult>(
      request(GetRecentMessagesCmd(nextRequestId(), channelDbid, kRecentMessagesCount)));
}

QCoro::Task<std::vector<MsgDataUI>> ProcMain::getPrevMsgs(int64_t channelDbid, int64_t limit,
                                                          std::optional<int64_t> ingestOrderLocal) {
  return procReplyThen<GetPrevMessagesResult, std::vector<MsgDataUI>>(
      request(GetPrevMessagesCmd(nextRequestId(), channelDbid, limit, ingestOrderLocal)),
      [](const GetPrevMessagesResult& r) { return r.msgListObjects(); });
}

QCoro::Task<ProcSharedChannel> ProcMain::getSharedChannel(std::string inviteCode) {
  return procReplyThen<GetSharedChannelResult, ProcSharedChannel>(
      request(GetSharedChannelCmd(nextRequestId(), std::move(inviteCode))),
      [](const GetSharedChannelResult& r) {
        ProcSharedChannel shared;
        shared.result = r.result;
        if (r.channel) {
          // A reply without a channel skips this and returns only the result code. A channel that
          // cannot be parsed is logged and rethrown, so the caller gets an error and not an answer
          // that looks as if no channel was sent.
          try {
            shared.channel = ChannelData::fromMap(*r.channel);
          } catch (const std::exception& e) {
            log().error(std::string("[MAIN] ERR processing GetSharedChannelResult: ") + e.what());
            throw;
          }
        }
        return shared;
      });
}

QCoro::Task<void> ProcMain::setSharedChannelAccepted(bool accept,
                                                     std::optional<std::string> channelAlias,
                                                     std::optional<std::string> notifyAlias,
                                                     std::optional<bool> notifyEnabled) {
  // The worker answers with a package result pinned to id 0: one such request waits at a time.
  SetSharedChannelConfirmationCmd cmd(nextRequestId(), accept, std::move(channelAlias),
                                      std::move(notifyAlias), notifyEnabled);
  // Tested before the earlier wait is replaced, so a call made without a port leaves an acceptance
  // that is still waiting undisturbed.
  if (!backgroundSendPort_)
    return procChannelsAwaitNothing(request(cmd));  // fails at once, sends nothing
  // Both calls would wait for id 0, and one answer could not be told from the other, so the newer
  // call takes over and the older caller gets kSupersededText. The field is cleared and the wait
  // forgotten before it fails, as failing it may resume its caller.
  if (auto earlier = std::exchange(pendingShareAccept_, nullptr)) {
    waits_.forget(earlier);
    earlier->fail(kSupersededText);
  }
  // Registered before the send, so that the answer cannot arrive without a wait to receive it. The
  // id is the fixed 0, not the one carried by cmd.
  auto wait = waits_.expect(IsoCmdType::IsoSharePkgResult, 0);
  try {
    send(cmd);
  } catch (...) {
    // A failed send is not thrown from here. It is stored in the wait, and the caller meets it
    // when awaiting the returned task, the same way as any other failure.
    waits_.forget(wait);
    wait->fail(kNotConnectedText);
  }
  pendingShareAccept_ = wait;
  return procChannelsAwaitNothing(ReplyWait::wait(wait));
}

QCoro::Task<ProcOkError> ProcMain::shareChannel(int64_t channelDbid, std::string inviteCode,
                                                int64_t shareType, int64_t expirationMinutes,
                                                bool keepTags) {
  // The clock counts milliseconds and is scaled to microseconds: 1500 becomes 1500000.
  const vessa::DateTime createdAt{clock_.nowMs() * 1000, false};
  return procReplyThen<ShareChannelResult, ProcOkError>(
      request(ShareChannelCmd(nextRequestId(), channelDbid, std::move(inviteCode), shareType,
                              expirationMinutes, createdAt, keepTags)),
      [](const ShareChannelResult& r) {
        return ProcOkError{r.success, r.error};
      });
}

QCoro::Task<std::shared_ptr<const GetChannelDetailsResult>> ProcMain::getChannelDetails(
    int64_t channelDbid) {
  return procReplyItself<GetChannelDetailsResult>(
      request(GetChannelDetailsCmd(nextRequestId(), channelDbid)));
}

// Sends the whole channel as a map and returns the channelDbid from the reply, which callers need
// for later requests on that channel.
QCoro::Task<int64_t> ProcMain::addChannel(const ChannelData& channel) {
  return procReplyThen<AddChannelResult, int64_t>(
      request(AddChannelCmd(nextRequestId(), channel.toMap())),
      [](const AddChannelResult& r) { return r.channelDbid; });
}

QCoro::Task<bool> ProcMain::updateChannel(int64_t channelDbid, vessa::Map changes) {
  return procSuccessOf<UpdateChannelResult>(
      request(UpdateChannelCmd(nextRequestId(), channelDbid, std::move(changes))));
}

QCoro::Task<bool> ProcMain::deleteChannel(int64_t channelDbid, bool deleteForEveryone,
                                          bool notifyMembersOnLeave) {
  return procSuccessOf<RemoveChannelResult>(request(
      RemoveChannelCmd(nextRequestId(), channelDbid, deleteForEveryone, notifyMembersOnLeave)));
}

QCoro::Task<std::shared_ptr<const UpdateChannelLifecycleResult>> ProcMain::updateChannelLifecycle(
    int64_t channelDbid, std::optional<int64_t> selectedDays) {
  return procReplyItself<UpdateChannelLifecycleResult>(
      request(UpdateChannelLifecycleCmd(nextRequestId(), channelDbid, selectedDays)));
}

QCoro::Task<std::shared_ptr<const ClearChannelMessagesResult>> ProcMain::clearChannelMessages(
    int64_t channelDbid, bool notifyMembers) {
  return procReplyItself<ClearChannelMessagesResult>(
      request(ClearChannelMessagesCmd(nextRequestId(), channelDbid, notifyMembers)));
}

QCoro::Task<bool> ProcMain::reloadChannelMessages(int64_t channelDbid) {
  return procSuccessOf<ReloadChannelMessagesResult>(
      request(ReloadChannelMessagesCmd(nextRequestId(), channelDbid)));
}

QCoro::Task<bool> ProcMain::sendReactionCmd(const SendReactionCmd& cmd) {
  // The caller's command is const, so a copy gets the fresh id. Whatever id the caller had set is
  // ignored, which keeps request ids drawn from the one counter.
  SendReactionCmd withId = cmd;
  withId.id = nextRequestId();
  return procSuccessOf<SendReactionResult>(request(withId));
}

QCoro::Task<bool> ProcMain::setDisplayAlias(int64_t channelDbid, const SomebodyData& member) {
  // Takes alias2 if present, else alias, else the uuid, and trims the chosen text afterwards, so
  // an alias2 of " Al " is sent as "Al".
  const std::string alias =
      procChannelsTrimmed(member.alias2.value_or(member.alias.value_or(member.uuid)));
  return procSuccessOf<SetDisplayAliasResult>(
      request(SetDisplayAliasCmd(nextRequestId(), channelDbid, member.uuid, alias)));
}

QCoro::Task<SendMsgAck> ProcMain::sendMessageWithAck(const SendMsgData& data) {
  return procReplyThen<SendMsgResult, SendMsgAck>(request(SendMsgCmd(nextRequestId(), data)),
                                                  [](const SendMsgResult& r) {
                                                    SendMsgAck ack;
                                                    ack.success = r.success;
                                                    ack.reason = r.reason;
                                                    ack.queued = r.queued;
                                                    return ack;  // localSerial stays empty
                                                  });
}

// Reduces the acknowledgement to its success flag; reason and queued are lost, so callers who need
// them should use sendMessageWithAck. A request that throws still throws here.
QCoro::Task<bool> ProcMain::sendMessage(const SendMsgData& data) {
  return procChannelsAckSuccess(sendMessageWithAck(data));
}

// True means the command was handed to the port, not that the worker acted on it, as no reply is
// awaited. setActiveViewingChannels follows the same rule.
bool ProcMain::viewChannel(int64_t channelDbid, std::optional<vessa::DateTime> lastSeenDate) {
  return sendUnanswered(ViewChannelCmd(nextRequestId(), channelDbid, lastSeenDate), "viewChannel");
}

bool ProcMain::setActiveViewingChannels(const vessa::IntSet& channelDbids) {
  return sendUnanswered(SetActiveViewingChannelsCmd(nextRequestId(), channelDbids, true),
                        "setActiveViewingChannels");
}

// Only BgServiceError is turned into false; any other exception from send passes through to the
// caller. `method` serves the log line alone.
bool ProcMain::sendUnanswered(const IsoCmd& cmd, const char* method) {
  try {
    send(cmd);
    return true;
  } catch (const BgServiceError&) {
    log().error(std::string("[MAIN] ") + method + "() skipped - background isolate not ready");
    return false;
  }
}
