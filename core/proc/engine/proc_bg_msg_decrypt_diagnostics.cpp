/*
 * Turns one failed inbound decryption into two reports built from the same inputs: the message,
 * the error, and the ratchet state before and after the failed step. The log report is written at
 * once as separate lines; the other is a text block that sendDecryptErrorToUi wraps in an entry
 * and hands to the UI. Either state may be null, and its section is then left out. Channel names
 * and uuids go through secretFingerprint. No ratchet state is changed here: rolledBack is only
 * printed, so it must already say what the caller did.
 */
#include "core/proc/engine/proc_bg_msg_decrypt_diagnostics.h"

#include <optional>
#include <stdexcept>

#include "core/async/clock.h"
#include "core/bloc/channel_state.h"
#include "core/bloc/msg_data_ui.h"
#include "core/data/my_vessa.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/ratchet_transition_exception.h"
#include "core/proc/seams/ui_send_abstract.h"
#include "core/utilz/log_text.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"

namespace {

// The chain key shows only as its length, enough to tell an empty key from a filled one. Above 16
// checkpoints counterList shortens the list: with 17, the ninth gives way to "..." and the total
// is appended.
std::string stateFields(const RatchetState& s) {
  return "  lastSent=" + std::to_string(s.lastSentCounter) +
         "  lastRecv=" + std::to_string(s.lastReceivedCounter) +
         "  lastAsymRatchet=" + std::to_string(s.lastAsymmetricRatchetCounter) +
         "  checkpoints=" + ProcBgMsgDecryptDiagnostics::counterList(s.checkpoints) +
         "  chainKeyLength=" + std::to_string(s.chainKey.size()) +
         "  hasRemoteDhPubKey=" + boolText(s.remoteDhPublicKey.has_value());
}

// The user's variant, one value per line, without the chain key length. Each block starts and ends
// with a newline, so two blocks in a row are split by a blank line.
std::string stateLines(const std::string& title, const RatchetState& s) {
  return "\n" + title + "\n" + "lastSentCounter: " + std::to_string(s.lastSentCounter) + "\n" +
         "lastReceivedCounter: " + std::to_string(s.lastReceivedCounter) + "\n" +
         "lastAsymRatchetCounter: " + std::to_string(s.lastAsymmetricRatchetCounter) + "\n" +
         "checkpoints: " + ProcBgMsgDecryptDiagnostics::counterList(s.checkpoints) + "\n" +
         "hasRemoteDhPubKey: " + boolText(s.remoteDhPublicKey.has_value()) + "\n";
}

}  // namespace

void ProcBgMsgDecryptDiagnostics::logDecryptFailureDiagnostics(
    const std::exception& error, const InMsgData& msg, const std::shared_ptr<RatchetState>& after,
    bool rolledBack, const std::shared_ptr<RatchetState>& before, const std::string& stackTrace) {
  auto& log = Qlog::log();
  const auto channel = msg.channelRecord();
  // A message without a channel is still logged: its dbid reads -1, its uuid "unknown" and its
  // settings 0. A zaqCombo of 0 can therefore mean missing settings as well as a real 0. The
  // pointer borrows from channel, which has to stay in scope as long as zaq is used.
  const ZAQData* zaq = channel ? channel->zaq.get() : nullptr;
  std::string myUuid;
  if (auto settings = store_.appSettingsData();
      settings && settings->myself && settings->myself->user)
    myUuid = settings->myself->user->uuid;
  log.error("[PMSG][DIAG] _procMsgIn DECRYPT FAILED  channel=\"" +
            (channel ? secretFingerprint(channel->name) : std::string()) +
            "\"  uuid=" + (channel ? secretFingerprint(channel->uuid) : std::string("unknown")) +
            "  channelDbid=" + std::to_string(channel ? channel->dbid : -1) +
            "  zaqCombo=" + std::to_string(zaq ? zaq->combo() : 0) +
            "  zaqIterations=" + std::to_string(zaq ? zaq->iterations() : 0) +
            "  zaqKdfFunction=" + std::to_string(zaq ? zaq->kdfFunction() : 0) + "  senderUuid=\"" +
            msg.senderUuid + "\"  senderCounter=" + std::to_string(msg.senderCounter) +
            "  encLen=" + std::to_string(msg.data.size()) + "  relay=" + msg.relayName +
            "  relaySeq=" + std::to_string(msg.relaySequence) + "  myUuid=\"" + myUuid +
            "\"  rolledBack=" + boolText(rolledBack) + "  exception=" + error.what());
  // Read this line against the next one: lastRecv=4 here and lastRecv=7 there means the failed
  // step had moved the receiving counter by three.
  if (before) log.error("[PMSG][DIAG] _procMsgIn SNAPSHOT (pre-advance):" + stateFields(*before));
  if (after)
    log.error("[PMSG][DIAG] _procMsgIn POST-ADVANCE (before rollback):" + stateFields(*after));
  log.error("[PMSG][DIAG] _procMsgIn stack: " + stackTrace);
}

std::string ProcBgMsgDecryptDiagnostics::buildDecryptDiagnosticSummary(
    const std::exception& error, const InMsgData& msg, const std::shared_ptr<RatchetState>& after,
    bool rolledBack, const std::shared_ptr<RatchetState>& before) {
  const auto channel = msg.channelRecord();
  const ZAQData* zaq = channel ? channel->zaq.get() : nullptr;
  std::string out = "Decryption failed: " + std::string(error.what()) + "\n\n";
  out += "Channel: " + (channel ? secretFingerprint(channel->name) : std::string()) + "\n";
  out += "Channel UUID: " + (channel ? secretFingerprint(channel->uuid) : std::string("unknown")) +
         "\n";
  out += "Sender: " + msg.senderUuid + "\n";
  out += "Relay sender id: " + std::to_string(msg.fromRelayUserId) + "\n";
  out += "Sender counter: " + std::to_string(msg.senderCounter) + "\n";
  out += "Relay: " + msg.relayName + "\n";
  out += "Relay seq: " + std::to_string(msg.relaySequence) + "\n";
  out += "ZAQ combo: " + std::to_string(zaq ? zaq->combo() : 0) + "\n";
  out += "Rolled back: " + std::string(boolText(rolledBack)) + "\n";
  if (before) out += stateLines("--- Pre-advance ratchet state ---", *before);
  if (after) out += stateLines("--- Post-advance ratchet state ---", *after);
  return out;
}

// Builds the complete entry before the only wait, in a try block of its own: without an entry
// there is nothing to send, so a failure there is logged and ends the task. The arguments are
// taken by value, so the task does not depend on the caller's copies while it waits.
QCoro::Task<void> ProcBgMsgDecryptDiagnostics::sendDecryptErrorToUi(
    std::exception_ptr error, InMsgData msg, std::shared_ptr<RatchetState> after, bool rolledBack,
    std::shared_ptr<RatchetState> before) {
  auto guard = scope_.enter();
  std::optional<MsgDataUI> entry;
  int64_t channelDbid = -1;
  try {
    const auto channel = msg.channelRecord();
    if (!channel) throw std::runtime_error("message without a channel");
    channelDbid = channel->dbid;
    std::string title = "Message could not be decrypted";
    std::string text;
    try {
      // Rethrowing recovers the concrete type from the exception_ptr. The transition handler has
      // to stand first, because the std::exception handler would match those errors too and drop
      // their title and recovery advice.
      std::rethrow_exception(error);
    } catch (const RatchetTransitionException& transition) {
      title = transition.code == RatchetTransitionErrorCode::missingRatchetState
                  ? "Ratchet transition failed"
                  : "Ratchet transition rejected";
      text = std::string(kRecoveryAdvice) + "\n\n" +
             buildDecryptDiagnosticSummary(transition, msg, after, rolledBack, before);
    } catch (const std::exception& e) {
      text = buildDecryptDiagnosticSummary(e, msg, after, rolledBack, before);
    }
    // The clock's milliseconds are scaled to microseconds: 1,500 becomes 1,500,000.
    entry.emplace(MsgData(title, MsgType::decrypt_error, msg.senderUuid,
                          MsgDataOptions{.content2 = text,
                                         .timestamp = vessa::DateTime{clock_.nowMs() * 1000}}),
                  false, false);
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PMSG] _procMsgIn: failed to send decrypt error to UI: ") +
                      e.what());
    co_return;
  }
  try {
    co_await ui_.sendUI(channelDbid, *entry);
    guard.check();
  } catch (const TaskScopeClosed&) {
    // Closure of the scope is passed on to the caller; other send errors end in the log.
    throw;
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[PMSG] _procMsgIn: failed to send decrypt error to UI: ") +
                      e.what());
  }
}
