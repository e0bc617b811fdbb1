/*
 * Writes a developer-mode log of one outgoing message: its channel, cipher settings, crypto
 * context and ratchet counters. logOutgoingZaqDiagnostics collects the values and builds the
 * lines. The fingerprint helpers reduce the root key, associated data, payload and cipher sequence
 * to short hashes, so that two logs can be compared by them, and redactCipherParamsForLog replaces
 * the root key before the parameters are printed. The work is read-only towards the store and the
 * message, and a standard exception is logged here rather than passed to the sending code.
 */
#include "core/proc/engine/proc_bg_msg_zaq_debug.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/crypto/crypto_context.h"
#include "core/data/my_vessa.h"
#include "core/data/records/app_settings_data.h"
#include "core/data/records/channel_data.h"
#include "core/data/records/ratchet_state.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/crypto_context_result.h"
#include "core/proc/engine/out_msg_data.h"
#include "core/utilz/json_value.h"
#include "core/utilz/qlog.h"
#include "core/zaq/channel_zaq_profile.h"

namespace {

constexpr int kJsonDepth = 64;
constexpr const char* kRootKey = "phase1_root_key_b64";
constexpr const char* kAssociatedData = "phase1_associated_data";

// Map keys need not be text; others are written as JSON so that they can be sorted and used as
// object names.
std::string keyText(const vessa::Value& key) {
  return key.isText() ? key.asText() : JsonValue::toText(key, kJsonDepth);
}

std::string b(bool v) { return v ? "true" : "false"; }
std::string n(int64_t v) { return std::to_string(v); }

}  // namespace

std::string ProcBgMsgZaqDebug::fingerprintBytes(std::string_view bytes) {
  const QByteArray digest = QCryptographicHash::hash(
      QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
  // Keeps 16 of the 64 hex digits, the first 8 bytes of the digest: enough to compare two logs by
  // eye.
  return digest.toHex().left(16).toStdString();
}

// Rebuilds a value so that equal content gives equal text. Maps are rebuilt with text keys in
// sorted order, at every level: entries b, a and entries a, b both come out as a, b. Other values
// are returned as they are.
vessa::Value ProcBgMsgZaqDebug::canonicalizeJsonSafe(const vessa::Value& value) {
  if (value.isMap()) {
    std::vector<std::pair<std::string, vessa::Value>> entries;
    for (const auto& [key, v] : value.asMap()) entries.emplace_back(keyText(key), v);
    // Without the sort, the order in which a map was filled could change its fingerprint.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& c) { return a.first < c.first; });
    vessa::Map out;
    for (auto& [key, v] : entries) out.set(key, canonicalizeJsonSafe(v));
    return out;
  }
  if (value.isList()) {
    vessa::List out;
    // Lists keep their order, since it is part of their content; only the elements are made
    // canonical.
    for (const auto& v : value.asList()) out.push_back(canonicalizeJsonSafe(v));
    return out;
  }
  return value;
}

std::string ProcBgMsgZaqDebug::fingerprintJsonValue(const vessa::Value& value) {
  return fingerprintBytes(JsonValue::toText(canonicalizeJsonSafe(value), kJsonDepth));
}

// Hashes the decoded bytes, not the text, so a key gives the same fingerprint with or without
// padding. The words "none" and "invalid-b64" cannot be mistaken for a fingerprint, which is
// always 16 hex digits.
std::string ProcBgMsgZaqDebug::fingerprintBase64UrlNoPad(const std::optional<std::string>& text) {
  if (!text || text->empty()) return "none";
  // The strict decoding below gets full groups of four: 43 characters become 44 with one "=".
  QByteArray padded = QByteArray::fromStdString(*text);
  while (padded.size() % 4 != 0) padded.append('=');
  const auto decoded = QByteArray::fromBase64Encoding(
      padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return "invalid-b64";
  return fingerprintBytes(std::string_view(decoded.decoded.constData(), decoded.decoded.size()));
}

vessa::Map ProcBgMsgZaqDebug::redactCipherParamsForLog(const vessa::Map& params) {
  vessa::Map out = params;
  // The key is looked up in the untouched `params` while the replacement goes into `out`, so the
  // text is still there to be measured.
  if (const auto* key = params.find(vessa::Value(kRootKey)); key && key->isText()) {
    const QString text = QString::fromStdString(key->asText());
    out.set(kRootKey, "<redacted>");
    // The length stays in the log, so a missing or cut-off key can still be noticed without
    // showing it.
    out.set("phase1_root_key_len", int64_t(text.size()));
  }
  if (auto* ad = out.find(vessa::Value(kAssociatedData)); ad && ad->isMap()) {
    // find returns a pointer into the nested map, so the assignment replaces the uuid in place
    // with its fingerprint.
    if (auto* uuid = ad->asMap().find(vessa::Value("channel_uuid")); uuid && uuid->isText())
      *uuid = CryptoContext::channelFingerprint(uuid->asText());
  }
  return out;
}

void ProcBgMsgZaqDebug::logOutgoingZaqDiagnostics(MyVessa& store, const CryptoContextResult& ctx,
                                                  const OutMsgData& msg, const vessa::Map& payload,
                                                  std::string_view source) {
  auto& log = Qlog::log();
  try {
    auto settings = store.appSettingsData();
    // Tested before any hashing or formatting, so outside developer mode a message costs only this
    // lookup.
    if (!settings || !settings->isDeveloperMode) return;
    const auto& channels = store.channelDataMap();
    auto found = channels.find(msg.channelDbid);
    if (found == channels.end() || !found->second) return;
    const ChannelData& channel = *found->second;
    const auto profile = ChannelZaqProfile::fromZaqData(channel.zaq);
    const vessa::Map params = ctx.cryptoContext.params();

    // Taken from the parameters as they are: after the redaction, the fingerprint would be that of
    // the placeholder.
    std::optional<std::string> rootText;
    if (const auto* key = params.find(vessa::Value(kRootKey)); key && key->isText())
      rootText = key->asText();
    const auto* ad = params.find(vessa::Value(kAssociatedData));
    const std::string rootFp = fingerprintBase64UrlNoPad(rootText);
    // Missing associated data is hashed as a default Value, so this field shows a fingerprint even
    // then, unlike the root key's "none".
    const std::string adFp = fingerprintJsonValue(ad ? *ad : vessa::Value());
    const std::string payloadFp = fingerprintJsonValue(payload);
    // Copied into a list so that the sequence goes through the same JSON fingerprint as the other
    // values.
    vessa::List sequence;
    for (int id : ctx.cryptoContext.cipherSequence()) sequence.push_back(id);
    const std::string seqFp = fingerprintJsonValue(sequence);

    // A substitute record stands in for missing settings, so the getters below need no null test.
    const ZAQData zaq = channel.zaq ? *channel.zaq : ZAQData(0, 1);
    const auto& state = ctx.ratchetState;
    std::string checkpoints;
    if (state) {
      // Only the counters are listed, not the keys stored with them: checkpoints at 50 and 100
      // give "50,100".
      for (const auto& [counter, key] : state->checkpoints)
        checkpoints += (checkpoints.empty() ? "" : ",") + n(counter);
    }
    const std::string sp = "  ";
    // In the fields that follow, -1 stands for no encrypted data or no ratchet state, which keeps
    // it apart from a real length or counter of 0.
    std::string line =
        "[PMSG][ZAQDBG][OUT]  source=" + std::string(source) + sp + "channel=\"" + channel.name +
        "\"" + sp + "channelUuid=" + CryptoContext::channelFingerprint(channel.uuid) + sp +
        "channelDbid=" + n(channel.dbid) + sp + "relayPoolDbid=" + n(channel.relayPoolDbid) + sp +
        "senderUuid=" + msg.senderUuid + sp + "senderCounter=" + n(msg.senderCounter) + sp +
        "msgType=" + std::string(msgTypeName(msg.msgData.type())) + sp +
        "msgPersist=" + b(msgTypeIndex(msg.msgData.type()) > 12) + sp +
        "wireEncLen=" + n(msg.encData ? int64_t(msg.encData->size()) : -1) + sp +
        "zaqCombo=" + n(zaq.combo()) + sp + "zaqIterations=" + n(zaq.iterations()) + sp +
        "zaqKdf=" + n(zaq.kdfFunction()) + sp + "zaqExecMode=" + zaq.executionMode() + sp +
        "zaqSymmetricEveryMsg=" + b(zaq.symmetricRatchetEveryMessage()) + sp +
        "zaqRatchetFreq=" + n(zaq.ratchetFrequency()) + sp +
        "zaqCheckpointInterval=" + n(zaq.checkpointInterval()) + sp +
        "zaqMinPadding=" + n(zaq.minPaddingBytes()) + sp + "zaqBlockSize=" + n(zaq.blockSize()) +
        sp + "profileCipherSeqLen=" + n(int64_t(profile.cipherSequence().size())) + sp +
        "profileCipherSeqFp=" + seqFp + sp +
        "profileRouteLen=" + n(int64_t(profile.route().size())) + sp +
        "contextMsgSeq=" + n(ctx.cryptoContext.messageSequence()) + sp +
        "contextIsUser=" + b(ctx.cryptoContext.isUserMessage()) + sp + "contextRootFp=" + rootFp +
        sp + "contextAdFp=" + adFp + sp + "payloadFp=" + payloadFp + sp +
        "ratchetLastSent=" + n(state ? state->lastSentCounter : -1) + sp +
        "ratchetLastRecv=" + n(state ? state->lastReceivedCounter : -1) + sp +
        "ratchetLastAsym=" + n(state ? state->lastAsymmetricRatchetCounter : -1) + sp +
        "ratchetCheckpoints=[" + checkpoints + "]";
    // The chain key appears by its length only, and the field is left out when there is no state.
    if (state) line += sp + "ratchetChainKeyLen=" + n(int64_t(state->chainKey.size()));
    log.warning(line);
    log.warning("[PMSG][ZAQDBG][OUT] zaqData=" + JsonValue::toText(zaq.toMap(), kJsonDepth));
    vessa::List route;
    for (const auto& step : profile.route()) route.push_back(step.toMap());
    log.warning("[PMSG][ZAQDBG][OUT] profileRoute=" + JsonValue::toText(route, kJsonDepth));
    // The redaction belongs to this print: `params` itself still holds the root key, so it must
    // not be logged directly.
    log.warning("[PMSG][ZAQDBG][OUT] contextParams=" +
                JsonValue::toText(redactCipherParamsForLog(params), kJsonDepth));
  } catch (const std::exception& e) {
    // Diagnostics are an extra, so a failure while building them costs only the log lines not yet
    // written.
    log.error(std::string("[PMSG][ZAQDBG][OUT] failed to build diagnostics: ") + e.what());
  }
}
