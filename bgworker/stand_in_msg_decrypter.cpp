/*
 * Decrypts stored messages one by one with a context built from the channel's record, either into
 * displayable messages or just for their timestamp. Both public methods enter the task scope first
 * and check it again after each decryption, so work whose owner has closed ends with
 * TaskScopeClosed instead of a result. Other decryption failures are logged and turned into a
 * placeholder or an empty date.
 */
#include "bgworker/stand_in_msg_decrypter.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/record_time.h"
#include "core/data/records/zaq_data.h"
#include "core/utilz/qlog.h"

StandInMsgDecrypter::StandInMsgDecrypter(MyVessa& store)
    : store_(store), contexts_(store, store.ratchetStateManager()) {}

// Has three outcomes: an unknown channel throws, a combo above 0 gives none, and a missing zaq
// record or a combo of 0 gives a usable context.
std::optional<CryptoContext> StandInMsgDecrypter::staticContext(int64_t channelDbid) {
  const auto& channels = store_.channelDataMap();
  auto it = channels.find(channelDbid);
  if (it == channels.end() || !it->second)
    throw std::runtime_error("Channel UUID not found for channelDbid=" +
                             std::to_string(channelDbid));
  if (it->second->zaq && it->second->zaq->combo() > 0) return std::nullopt;
  return contexts_.buildMessageCryptoContext(channelDbid, false).cryptoContext;
}

QCoro::Task<std::vector<MsgData>> StandInMsgDecrypter::decryptStoredMsgs(int64_t channelDbid,
                                                                         MsgEncList stored) {
  auto guard = scope_.enter();
  // Stands outside the try, so an unknown channel fails the whole call instead of yielding
  // placeholders.
  const std::optional<CryptoContext> context = staticContext(channelDbid);
  std::vector<MsgData> out;
  for (const auto& msg : stored) {
    if (!msg) continue;
    // Sequences count from 1 here: a stored 7 stays 7, while 0 becomes none.
    const std::optional<int64_t> relaySequence =
        msg->relaySequence && *msg->relaySequence >= 1 ? msg->relaySequence : std::nullopt;
    try {
      // Caught just below, so each message of an encrypted channel gets its own log line and
      // placeholder.
      if (!context) throw std::runtime_error("no key replay for an encrypted channel here");
      vessa::Map payload = co_await crypto_.decrypt(msg->data, *context);
      guard.check();
      out.push_back(MsgData::fromMap(payload).withOrderingMetadata(msg->serial, relaySequence,
                                                                   msg->relayDbid));
    } catch (const TaskScopeClosed&) {
      // Closing must end the loop, so it is passed on before the general handler could make a
      // placeholder of it.
      throw;
    } catch (const std::exception& e) {
      Qlog::log().error("[PMSG] decryptStoredMsgs serial=" + std::to_string(msg->serial) + ": " +
                        e.what());
      const std::string sender = msg->sender.value_or("");
      out.push_back(MsgData("Message could not be decrypted", MsgType::decrypt_error,
                            sender.empty() ? "system" : sender)
                        .withOrderingMetadata(msg->serial, msg->relaySequence, msg->relayDbid));
    }
  }
  co_return out;
}

QCoro::Task<std::optional<vessa::DateTime>> StandInMsgDecrypter::extractMessageTimestamp(
    int64_t channelDbid, std::shared_ptr<MsgDataEnc> msg) {
  auto guard = scope_.enter();
  try {
    // Inside the try, unlike in decryptStoredMsgs(), so an unknown channel is logged and answered
    // with no date.
    const std::optional<CryptoContext> context = staticContext(channelDbid);
    if (!context || !msg) co_return std::nullopt;
    vessa::Map payload = co_await crypto_.decrypt(msg->data, *context);
    guard.check();
    auto ts = payload.find(vessa::Value("timestamp"));
    // A message that decrypts but has no integer timestamp is dated at millisecond 0, which
    // callers can tell apart from no date.
    if (!ts || !ts->isInt()) co_return RecordTime::localFromMillis(0);
    co_return RecordTime::localFromMillis(ts->asInt());
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSG] extractMessageTimestamp serial=" +
                      std::to_string(msg ? msg->serial : -1) + ": " + e.what());
  }
  co_return std::nullopt;
}
