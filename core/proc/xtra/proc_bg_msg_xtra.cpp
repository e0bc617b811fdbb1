/*
 * Acts on the control messages of a channel once they are decrypted: aliases, test bursts, ratchet
 * keys, reactions, deletion, clears and attachment notices. processExtraMessageTypes picks the
 * handler by type and returns what is to become of the message. Handlers work on the ChannelData
 * reached through the message, and use actions_ for storage, sending and UI commands. They log
 * their own failures, while the closing of the scope passes through the awaited ones. An
 * attachment notice is recorded at once, and a detached task then downloads its files and updates
 * the same record.
 */
#include "core/proc/xtra/proc_bg_msg_xtra.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <typeinfo>

#include "core/bloc/channel_state.h"
#include "core/crypto/crypto_context.h"
#include "core/data/attachment_file_manager.h"
#include "core/data/my_vessa.h"
#include "core/data/my_vessa_attachments.h"
#include "core/data/my_vessa_reactions.h"
#include "core/data/records/attachment_wire_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/msg_data.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/somebody_data.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/xtra/app_actions_bg_xtra_abstract.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/utilz/user_text.h"
#include "core/zaq/ratchet_engine.h"
#include "core/zaq/ratchet_state_manager.h"
#include "core/zaq/zaq_key_schedule.h"
#include "vessa/value.h"

namespace {

// Sent as the options of the alias answer; the test burst echo passes 0 in the same place.
constexpr int64_t kNoNotify = 1;

// Adds the name of the type that was really thrown: typeid on a reference to a polymorphic class
// gives the dynamic type, so a runtime_error caught as std::exception is still logged as
// runtime_error.
std::string withTrace(const std::exception& e) {
  return std::string(e.what()) + "\n" + vessa::demangledName(typeid(e));
}

// The whole text as an integer, or none.
std::optional<int64_t> parseInt(const std::string& text) {
  // from_chars skips no blanks and accepts no plus sign. "42" and "-5" are read, while "42x" stops
  // before the end, "" has no digits and a number beyond 64 bits reports a range error; these
  // three give none.
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Lets log lines tell channels apart without writing the channel's uuid itself.
std::string fp(const ChannelData& channel) {
  return CryptoContext::channelFingerprint(channel.uuid);
}

// Returns a reference into the state held by the message, so it is valid only while that state
// keeps its channelData. Handlers call it inside their try block, which turns a message without a
// channel into a logged error.
ChannelData& channelOf(const InMsgData& msg) {
  if (!msg.channelState || !msg.channelState->channelData)
    throw std::runtime_error("message without channel");
  return *msg.channelState->channelData;
}

}  // namespace

// Only a reference is kept, so the actions must outlive this handler.
ProcBgMsgXtra::ProcBgMsgXtra(AppActionsBGXtraAbstract& actions) : actions_(actions) {}
// Download progress callbacks hold their own share of this flag and can be called after the
// handler has gone. They read it first and then leave the actions alone.
ProcBgMsgXtra::~ProcBgMsgXtra() { *alive_ = false; }

// The size counted in the transfer is the encrypted one where it is given, otherwise the plain
// one. A negative encrypted size gives none; it does not fall back to the plain size.
std::optional<int64_t> ProcBgMsgXtra::pullSizeOf(const AttachmentMeta& meta) {
  const int64_t size = meta.encryptedSizeBytes.value_or(meta.sizeBytes);
  if (size < 0) return std::nullopt;
  return size;
}

// Adds up the transfer sizes: 100 and 250 give 350, and an empty list gives 0. One unusable size
// or a sum beyond 64 bits makes the whole total none, which callers must keep apart from 0.
std::optional<int64_t> ProcBgMsgXtra::pullTotalOf(const MsgDataAttachments& meta) {
  int64_t total = 0;
  for (const auto& item : meta.items) {
    const auto size = pullSizeOf(item);
    if (!size || __builtin_add_overflow(total, *size, &total)) return std::nullopt;
  }
  return total;
}

// Handlers swallow ordinary errors, so for most types the result is fixed by the type alone and
// says nothing about success. The awaited handlers run to their end before the result is returned.
QCoro::Task<std::optional<MsgXtraProcessResult>> ProcBgMsgXtra::processExtraMessageTypes(
    const InMsgData& msg, const MsgData& decrypted) {
  auto guard = scope_.enter();
  switch (decrypted.type()) {
    case MsgType::alias_response:
      co_await processAliasResponse(msg, decrypted);
      co_return MsgXtraProcessResult::remove_message;
    case MsgType::testBurstMsg:
      processTestBurst(msg, decrypted);
      co_return MsgXtraProcessResult::remove_message;
    case MsgType::ratchet_sync_request:
      co_await processRatchetSyncRequest(msg, decrypted);
      co_return MsgXtraProcessResult::remove_message;
    case MsgType::ratchet_sync_response:
      processRatchetSyncResponse(msg, decrypted);
      co_return MsgXtraProcessResult::remove_message;
    // Here the outcome decides: a reaction that was applied also goes to the UI, a malformed or
    // failed one is only removed.
    case MsgType::reaction:
      co_return processReaction(msg, decrypted);
    case MsgType::alias:
      co_await processAlias(msg, decrypted);
      co_return MsgXtraProcessResult::send_ui;
    case MsgType::deleted:
      processDeleted(msg);
      co_return MsgXtraProcessResult::send_ui;
    case MsgType::clear_messages:
      co_await processClearMessages(msg, decrypted);
      co_return MsgXtraProcessResult::remove_message;
    case MsgType::attachment:
      processAttachment(msg, decrypted);
      co_return MsgXtraProcessResult::send_ui;
    default:
      // A type without a case is dropped with a warning, so a new control type needs its own case
      // here to have any effect.
      Qlog::log().warning("[PMSGXTRA] processExtraMessageTypes: unhandled special type MsgType." +
                          std::string(msgTypeName(decrypted.type())) + ", discarding");
      co_return MsgXtraProcessResult::remove_message;
  }
}

// ---- aliases ---------------------------------------------------------------------------------

QCoro::Task<void> ProcBgMsgXtra::processAliasResponse(const InMsgData& msg, const MsgData& m) {
  try {
    auto& channel = channelOf(msg);
    const auto answer =
        actions_.addUpdateSomebodyToChannel(*msg.channelState, m.userUuid(), m.content());
    if (answer == UpdateSomebodyResult::newAlias) {
      actions_.sendUISomebodyAliasUpdateCmd(channel.dbid, m.userUuid(), m.content(), m.content2(),
                                            true);
    } else if (answer == UpdateSomebodyResult::updated) {
      Qlog::log().error("[PMSGXTRA] _processAliasMessageResponse: somebody already exists for uuid: " +
                        m.userUuid());
    } else {
      Qlog::log().error(
          "[PMSGXTRA] _processAliasMessageResponse: failed to addSomebodyToChannel for uuid: " +
          m.userUuid());
    }
    // The answer carries the sender's highest seen clock as text; processAlias writes it there.
    // The own value only ever rises: with 12 here, "20" is taken over and stored, while "8" or an
    // unreadable text leaves 12.
    const auto clock = parseInt(m.content2().value_or(""));
    if (clock && *clock > channel.maxSeenClock) {
      channel.maxSeenClock = *clock;
      actions_.store().storeChannel(channel);
    }
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSGXTRA] _processAliasMessageResponse error: " + withTrace(e));
  }
  // No wait happens in this handler; the co_return makes it a coroutine so that the dispatcher can
  // await it.
  co_return;
}

// Records the announced alias and tells the UI. A member seen for the first time is also answered
// with this user's keys and then this user's alias. Known members get no answer, so repeated
// announcements do not cause repeated replies.
QCoro::Task<void> ProcBgMsgXtra::processAlias(const InMsgData& msg, const MsgData& m) {
  auto guard = scope_.enter();
  try {
    auto& channel = channelOf(msg);
    const auto answer =
        actions_.addUpdateSomebodyToChannel(*msg.channelState, m.userUuid(), m.content());
    // Sent whatever the outcome of the recording was; only the answer further down depends on it.
    actions_.sendUISomebodyAliasUpdateCmd(channel.dbid, m.userUuid(), m.content(), m.content2(),
                                          false);
    if (answer != UpdateSomebodyResult::newAlias || !channel.me || !channel.me->alias) co_return;
    // A message replayed from the cache updates the member list and the UI like a fresh one, but
    // must not send keys and an alias to the member again.
    if (msg.isCacheReplay) {
      Qlog::log().debug("[PMSGXTRA] _processAliasMessage: skipping alias_response for cached "
                        "message from " +
                        m.userUuid());
      co_return;
    }
    // The new member first gets the keys it needs to read this member's later messages.
    const int64_t channelDbid = channel.dbid;
    co_await actions_.sendRatchetSync(channelDbid, msg.fromRelayUserId);
    guard.check();
    // Own name and alias are read again, because either may have changed or gone while the keys
    // were being sent. Using the earlier values could announce an outdated alias.
    auto& now = channelOf(msg);
    if (!now.me || !now.me->alias) co_return;
    // Addressed to the one member who announced itself. The clock in content2 is what
    // processAliasResponse compares on the receiving side.
    actions_.sendMessageFromBG(
        channelDbid,
        MsgData(*now.me->alias, MsgType::alias_response, now.me->uuid,
                MsgDataOptions{.content2 = std::to_string(now.maxSeenClock)}),
        msg.fromRelayUserId, kNoNotify);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSGXTRA] _processAliasMessage error: " + withTrace(e));
  }
}

// ---- test bursts and ratchet keys --------------------------------------------------------------

void ProcBgMsgXtra::processTestBurst(const InMsgData& msg, const MsgData& m) {
  try {
    // Splits the content at each underscore: "TEST_SEQ_42" becomes TEST, SEQ and 42, and is
    // answered with "ACK_42".
    std::vector<std::string> parts;
    std::string part;
    for (char c : m.content()) {
      if (c == '_') {
        parts.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    // The last part has no underscore after it, so it is added here. Even empty content yields one
    // empty part, which makes parts[0] valid below.
    parts.push_back(part);
    if (parts.size() >= 3 && parts[0] == "TEST" && parts[1] == "SEQ") {
      auto& channel = channelOf(msg);
      if (!channel.me) throw std::runtime_error("channel has no own member");
      // The target -1 sends the echo to the whole channel instead of one member.
      actions_.sendMessageFromBG(channel.dbid,
                                 MsgData("ACK_" + parts[2], MsgType::testBurstMsg, channel.me->uuid),
                                 -1, 0);
      Qlog::log().trace("[BURST] Echoed test burst message seq: " + parts[2]);
    } else if (parts.size() >= 2 && parts[0] == "ACK") {
      // An ACK is only logged. Answering it as well would let two devices echo each other without
      // end.
      Qlog::log().trace("[BURST] Received ACK response: " + UserText(m.content()));
    } else {
      Qlog::log().warning("[BURST] Invalid test burst message format: " + UserText(m.content()));
    }
  } catch (const std::exception& e) {
    Qlog::log().error("[BURST] Error processing test burst message: " + std::string(e.what()));
  }
}

// Answers only the member who asked, by passing on the relay user the request came from.
QCoro::Task<void> ProcBgMsgXtra::processRatchetSyncRequest(const InMsgData& msg,
                                                           const MsgData& m) {
  auto guard = scope_.enter();
  try {
    auto& channel = channelOf(msg);
    Qlog::log().info("[PMSGXTRA] _processRatchetSyncRequestMessage: from=" + m.userUuid() +
                     " channel=" + fp(channel));
    co_await actions_.sendRatchetSync(channel.dbid, msg.fromRelayUserId);
    guard.check();
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSGXTRA] _processRatchetSyncRequestMessage error: " + withTrace(e));
  }
}

// Merges the public ratchet keys a member sent into the ratchet state kept for that member in this
// channel. The content is a JSON object from counter to key, each key being 32 bytes in base64.
// State is saved only when at least one new key was accepted.
void ProcBgMsgXtra::processRatchetSyncResponse(const InMsgData& msg, const MsgData& m) {
  const std::string& sender = m.userUuid();
  try {
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(m.content()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
      const std::string why = parseError.error != QJsonParseError::NoError
                                  ? parseError.errorString().toStdString()
                                  : std::string("not a JSON object");
      Qlog::log().error("[PMSGXTRA] _processRatchetSyncMessage: invalid JSON in content: " + why);
      return;
    }
    const QJsonObject keys = doc.object();
    // Leaves before the ratchet state is loaded or created, since there would be nothing to put
    // into it.
    if (keys.isEmpty()) {
      Qlog::log().debug("[PMSGXTRA] _processRatchetSyncMessage: empty keys map from " + sender);
      return;
    }
    auto& channel = channelOf(msg);
    auto& ratchets = actions_.store().ratchetStateManager();
    // State is kept per channel and sender, so keys from one member never mix with those of
    // another.
    auto state = ratchets.load(channel.uuid, sender);
    if (!state) {
      // A channel with no zaq or with combo 0 counts as plaintext; no root key is derived and the
      // keys are ignored.
      if (!channel.zaq || channel.zaq->combo() == 0) {
        Qlog::log().debug(
            "[PMSGXTRA] _processRatchetSyncMessage: plaintext channel, skipping for sender=" +
            sender);
        return;
      }
      // The first keys from a member can arrive before any state exists for them. The state is
      // then built from the channel's own root, so the keys have something to be merged into.
      const auto root = ZaqKeySchedule::deriveRootKey(channel.zaq.get(), channel.uuid);
      state = RatchetEngine::initializeFromRoot(*channel.zaq, channel.uuid, root, sender);
      Qlog::log().info("[PMSGXTRA] _processRatchetSyncMessage: lazy-init ratchet for sender=" +
                       sender + " channel=" + fp(channel) + " before merging asym keys");
    }
    // Merged into a copy first: a malformed value ends the merge with nothing saved.
    RatchetKeyMap merged = state->asymmetricRatchetPublicKeys;
    int added = 0;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      const std::string counterText = it.key().toStdString();
      const auto counter = parseInt(counterText);
      // Counters start at 1. A key such as "0" or "abc" costs only its own entry, and the rest of
      // the map is still merged.
      if (!counter || *counter < 1) {
        Qlog::log().warning("[PMSGXTRA] _processRatchetSyncMessage: invalid counter key: " +
                            counterText);
        continue;
      }
      // This also covers two spellings of one counter in the same message, such as "01" and "1":
      // both parse to 1, and the first accepted key stays.
      if (merged.count(*counter)) continue;  // a known key is never replaced
      if (!it.value().isString()) throw std::runtime_error("key value is not a text");
      QByteArray text = it.value().toString().toLatin1();
      // Turns the URL-safe alphabet into the standard one, and the padding that senders may omit
      // is put back before decoding. A 32-byte key without padding has 43 characters and gets one
      // "=" to reach 44.
      text.replace('-', '+').replace('_', '/');
      while (text.size() % 4 != 0) text.append('=');
      const auto decoded =
          QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
      // Text that does not decode gives up the whole message, whereas a key that decodes to the
      // wrong length is merely skipped. In both cases the saved state keeps its earlier keys.
      if (!decoded) throw std::runtime_error("key value is not valid base64");
      if (decoded.decoded.size() != 32) {
        Qlog::log().warning("[PMSGXTRA] _processRatchetSyncMessage: invalid key length " +
                            std::to_string(decoded.decoded.size()) +
                            " at counter=" + std::to_string(*counter));
        continue;
      }
      merged[*counter] = vessa::Bytes(decoded.decoded.begin(), decoded.decoded.end());
      ++added;
    }
    // A state created above for this message is not saved either when no key was accepted; the
    // next message starts from the root again.
    if (added == 0) {
      Qlog::log().debug("[PMSGXTRA] _processRatchetSyncMessage: no new keys to merge from " +
                        sender + " (already had all " + std::to_string(keys.size()) + " keys)");
      return;
    }
    // The finished copy replaces the old map in one step, just before saving.
    state->asymmetricRatchetPublicKeys = std::move(merged);
    ratchets.save(state);
    Qlog::log().info("[PMSGXTRA] _processRatchetSyncMessage: merged " + std::to_string(added) +
                     " asymmetric keys from " + sender + " for channel=" + fp(channel) +
                     " (total=" + std::to_string(state->asymmetricRatchetPublicKeys.size()) +
                     ", senderLastSent=" + m.content2().value_or("") + ")");
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSGXTRA] _processRatchetSyncMessage error: " + withTrace(e));
  }
}

// ---- reactions, deletion, clear ---------------------------------------------------------------

MsgXtraProcessResult ProcBgMsgXtra::processReaction(const InMsgData& msg, const MsgData& m) {
  try {
    // content2 names the message reacted to by its timestamp, content holds the emoji. Missing
    // content2 becomes an empty text, which parseInt refuses.
    const std::string targetText = m.content2().value_or("");
    const auto target = parseInt(targetText);
    if (!target) {
      Qlog::log().warning("[REACT] Invalid reaction message format: targetTimestamp=" +
                          targetText);
      return MsgXtraProcessResult::remove_message;
    }
    auto& channel = channelOf(msg);
    // The store decides whether the reaction now stands or has gone; the UI receives that answer
    // in "added" and need not work it out again.
    const bool added = actions_.store().reactionsStore().procReaction(
        channel.dbid, channel.reactionsBoxCuid, *target, m.content(), m.userUuid());
    actions_.sendUIReactionCmd(channel.dbid, *target, m.content(), m.userUuid(), added);
    Qlog::log().trace("[REACT] Processed reaction: user=" + m.userUuid() + ", target=" +
                      std::to_string(*target) + ", added=" + (added ? "true" : "false"));
    return MsgXtraProcessResult::remove_message_send_ui;
  } catch (const std::exception& e) {
    Qlog::log().error("[REACT] Error processing reaction message: " + std::string(e.what()));
    return MsgXtraProcessResult::remove_message;
  }
}

void ProcBgMsgXtra::processDeleted(const InMsgData& msg) {
  try {
    auto& channel = channelOf(msg);
    channel.isReadOnly = true;
    // The UI is told only once the read-only mark has been stored. A failed store leaves through
    // the catch block, without the command.
    if (!actions_.store().storeChannel(channel))
      throw std::runtime_error("the channel could not be stored");
    actions_.sendUIChannelReadOnlyCmd(channel.dbid);
    Qlog::log().info("[PMSGXTRA] _processDeletedMessage: Channel " +
                     secretFingerprint(channel.name) + " marked as read-only");
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSGXTRA] Error processing deleted message: " + std::string(e.what()));
  }
}

QCoro::Task<void> ProcBgMsgXtra::processClearMessages(const InMsgData& msg, const MsgData& m) {
  auto guard = scope_.enter();
  try {
    auto& channel = channelOf(msg);
    const UserText name(channel.name);
    // The sender as the chain that opened the notice names it (its payload's name where the
    // channel has no chain).
    const std::string clearer = msg.senderUuid.empty() ? m.userUuid() : msg.senderUuid;
    // The mark joins the sender with the notice's own timestamp and logical clock, which place the
    // clear in time: messages sent after the notice are not meant by it.
    co_await actions_.clearChannelMessages(
        channel.dbid, ClearMark{clearer, m.timestampMillis(), m.logicalClock()});
    guard.check();
    Qlog::log().info("[PMSGXTRA] _processClearMessagesMessage: Cleared all messages for channel " +
                     name);
  } catch (const TaskScopeClosed&) {
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error("[PMSGXTRA] Error processing clear_messages: " + std::string(e.what()));
  }
}

// ---- attachments -------------------------------------------------------------------------------

void ProcBgMsgXtra::processAttachment(const InMsgData& msg, const MsgData& m) {
  // A notice without its bundle has nothing to record or download, so it ends here with only a
  // warning.
  if (!m.attachmentData() || m.attachmentData()->empty()) {
    Qlog::log().warning("[ATTACH-RX] No attachment data in message");
    return;
  }
  try {
    auto& channel = channelOf(msg);
    const vessa::Bytes bytes = *m.attachmentData();
    // The reader refuses ids of any other shape; the checks below keep that rule where a file
    // is named, whatever built the bundle.
    auto wire = AttachmentWireData::fromBytes(bytes);
    Qlog::log().info("[ATTACH-RX] Processing notification: " +
                     std::to_string(wire.attachments.items.size()) + " attachments");
    // Goes through every item before the first file is written, so a bad id or a negative size in
    // any of them refuses the notice with nothing on disk.
    for (const auto& meta : wire.attachments.items) {
      if (!AttachmentWireData::isValidAttachmentId(meta.fileCuid) ||
          (meta.thumbCuid && !AttachmentWireData::isValidAttachmentId(*meta.thumbCuid)) ||
          !pullSizeOf(meta)) {
        throw std::runtime_error("an attachment has an id or size of a foreign shape");
      }
    }
    // Each size can be fine on its own while the sum overflows. The download relies on this total
    // as its limit, so it must be known to exist before the pull starts.
    if (!pullTotalOf(wire.attachments))
      throw std::runtime_error("the attachments' sizes add up beyond what can be counted");
    auto& files = actions_.store().attachmentFileManager();
    for (const auto& [name, data] : wire.thumbnails) {
      if (!AttachmentWireData::isValidAttachmentId(name))
        throw std::runtime_error("a thumbnail has an id of a foreign shape");
      // The name becomes the file's name in the channel's storage, which is why its shape is
      // checked just before the write.
      files.writeEncryptedFile(channel.dbid, name, data);
      Qlog::log().debug("[ATTACH-RX] Wrote thumbnail: " + name + " (" +
                        std::to_string(data.size()) + " bytes)");
    }
    // Overrides whatever status the sender put into the bundle: on this device nothing has been
    // downloaded yet.
    for (auto& meta : wire.attachments.items) meta.status = AttachmentStatus::pending;
    // The message's timestamp identifies the attachment record from here on; the store, the UI
    // command and the later download must all use the same key.
    const int64_t key = m.timestampMillis();
    // Stored before the UI is told, so that the record already exists when the UI reacts to the
    // command.
    actions_.store().attachmentsStore().storeAttachments(channel.dbid, channel.attachmentsBoxCuid,
                                                         key, std::make_shared<MsgDataAttachments>(wire.attachments));
    actions_.sendUIAttachmentReceivedCmd(channel.dbid, key, wire.attachments.count());
    Qlog::log().info("[ATTACH-RX] Notification processed: " +
                     std::to_string(wire.attachments.count()) +
                     " attachments, key=" + std::to_string(key));
    const std::string transferId = m.content2().value_or("");
    // Without a transfer id the record and thumbnails remain, and the items keep the status
    // pending.
    if (transferId.empty()) {
      Qlog::log().warning("[ATTACH-RX] No transferId in message, cannot pull file data");
      return;
    }
    Qlog::log().trace("[ATTACH-RX] transferId=" + secretFingerprint(transferId) + " sourceRelay=" +
                      (msg.relayName.empty() ? std::string("unknown") : msg.relayName) +
                      " dbid=" + std::to_string(msg.relayDbid));
    // Detached: it reports through the UI and the store, and ends its activity itself.
    auto pull = pullAttachmentFiles(channel.dbid, channel.attachmentsBoxCuid, key, transferId,
                                    wire.attachments, msg.relayDbid);
  } catch (const std::exception& e) {
    Qlog::log().error("[ATTACH-RX] Error processing attachment message: " + withTrace(e));
  }
}

// Everything is taken by value: the caller does not wait for this task, so the message and the
// channel may be gone before it finishes. The metadata is a private copy whose statuses are
// updated and stored back under the same key.
QCoro::Task<void> ProcBgMsgXtra::pullAttachmentFiles(int64_t channelDbid, std::string boxName,
                                                     int64_t key, std::string transferId,
                                                     MsgDataAttachments meta, int64_t relayDbid) {
  auto guard = scope_.enter();
  // Built from the transfer id, so that begin, update and end name the same activity and parallel
  // downloads have separate ones.
  const std::string activityId = "attachment_pull:" + transferId;
  const auto files = std::to_string(meta.items.size());
  actions_.beginBackgroundActivity(activityId, "Receiving " + files + " attachment files",
                                   "Downloading attachments");
  Qlog::log().info("[ATTACH-PULL] Starting file pull: transferId=" + secretFingerprint(transferId) +
                   ", " + files + " files");
  try {
    auto token = actions_.getCancelToken(transferId);
    // Checked when the notice arrived.
    const int64_t total = pullTotalOf(meta).value_or(0);
    auto& attachments = actions_.store().attachmentsStore();
    // Stored before the first byte is requested, so the record shows a running transfer instead of
    // a pending one.
    for (auto& item : meta.items) item.status = AttachmentStatus::transferring;
    attachments.storeAttachments(channelDbid, boxName, key,
                                 std::make_shared<MsgDataAttachments>(meta));

    // The callback captures the actions pointer and a share of alive_, never this object, because
    // the download may still report after the handler has been destroyed.
    auto* actions = &actions_;
    auto progress = [actions, activityId, channelDbid, transferId, total,
                     alive = alive_](int64_t received) {
      if (!*alive) return;
      // 500 of 2000 bytes gives 25. A total of 0 gives 0 instead of a division by zero, and the
      // clamp keeps surplus bytes from showing more than 100.
      const double share =
          total < 1 ? 0.0 : std::clamp(double(received) / double(total) * 100.0, 0.0, 100.0);
      char percent[16];
      std::snprintf(percent, sizeof percent, "%.0f", share);
      actions->updateBackgroundActivity(activityId,
                                        "Receiving attachments (" + std::string(percent) + "%)");
      // Status 1 goes with a running download; the final command below sends 2.
      actions->sendUIAttachmentProgressCmd(received, channelDbid, transferId, "Receiving...", 1,
                                           total);
    };
    // The metadata's sizes bound the download: a relay cannot make this device store more.
    auto chunks = co_await actions_.getAttachmentChunks(
        channelDbid, transferId, token, progress,
        relayDbid >= 0 ? std::optional<int64_t>(relayDbid) : std::nullopt, total);
    guard.check();
    // Looked at only after the download has returned, so chunks that arrived before a cancel are
    // dropped and no file is written from them.
    if (token.isCancelled()) {
      Qlog::log().warning("[ATTACH-PULL] Transfer cancelled: transferId=" +
                          secretFingerprint(transferId));
    } else if (chunks.empty()) {
      Qlog::log().warning("[ATTACH-PULL] No chunks received for transferId=" +
                          secretFingerprint(transferId));
    } else {
      vessa::Bytes joined;
      // Chunk borders need not match file borders, so the chunks are joined first and then cut by
      // the announced sizes.
      for (const auto& chunk : chunks) joined.insert(joined.end(), chunk.begin(), chunk.end());
      char mb[32];
      std::snprintf(mb, sizeof mb, "%.2f", double(joined.size()) / 1024.0 / 1024.0);
      Qlog::log().info("[ATTACH-PULL] Received " + std::to_string(chunks.size()) + " chunks, " +
                       mb + " MB total");
      // The limit was already given to the download; it is enforced again here, before any file is
      // written, so it does not depend on how the chunks were fetched.
      if (static_cast<int64_t>(joined.size()) > total) {
        throw std::runtime_error("received " + std::to_string(joined.size()) +
                                 " bytes, more than the " + std::to_string(total) + " announced");
      }
      auto& store = actions_.store().attachmentFileManager();
      // Files lie one after another in the order of the metadata. Sizes of 300 and 200 take bytes
      // 0 to 299 and 300 to 499, so changing the order of the items would cut the files wrongly.
      size_t offset = 0;
      for (auto& item : meta.items) {
        const auto size = static_cast<size_t>(pullSizeOf(item).value_or(0));
        // The offset advances only past bytes known to be there, so it never exceeds the joined
        // size and the unsigned subtraction cannot wrap. Comparing offset + size instead could
        // overflow with a huge size.
        if (joined.size() - offset < size) {
          Qlog::log().error("[ATTACH-PULL] Insufficient data for file " + item.fileCuid +
                            ": need " + std::to_string(size) + " bytes at offset " +
                            std::to_string(offset) + ", have " + std::to_string(joined.size()));
          break;
        }
        store.writeEncryptedFile(
            channelDbid, item.fileCuid,
            vessa::Bytes(joined.begin() + offset, joined.begin() + offset + size));
        // Marked only after the write has returned; a write that throws leaves the item without
        // the status complete.
        item.status = AttachmentStatus::complete;
        Qlog::log().debug("[ATTACH-PULL] Wrote file " + item.fileCuid + ": " +
                          std::to_string(size) + " bytes");
        offset += size;
      }
      // Stores the new statuses under the same key before the UI is told, for the same reason as
      // when the notice arrived.
      attachments.storeAttachments(channelDbid, boxName, key,
                                 std::make_shared<MsgDataAttachments>(meta));
      actions_.sendUIAttachmentReceivedCmd(channelDbid, key, meta.count());
      actions_.sendUIAttachmentProgressCmd(total, channelDbid, transferId, "Receive complete", 2,
                                           total);
      Qlog::log().info("[ATTACH-PULL] File pull complete: " + files + " files written");
    }
  } catch (const TaskScopeClosed&) {
    co_return;  // the handler is gone, and with it the actions it may reach
  } catch (const std::exception& e) {
    // Closing may also surface as another kind of error from the interrupted download. The actions
    // may be gone by then, so the activity must not be ended through them.
    if (guard.closed()) co_return;
    Qlog::log().error("[ATTACH-PULL] Error pulling attachment files: " + withTrace(e));
  }
  // Stands after the try block so that a completed, cancelled, empty or failed download all end
  // the activity; only a closed scope leaves earlier.
  actions_.endBackgroundActivity(activityId);
}
