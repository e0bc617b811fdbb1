/*
 * Checks the ratchet key a peer put into a decrypted message and mixes it into the receiving
 * state. The two fields are taken out of the payload, the counter is parsed, and the checks run
 * from field types through counters to the key's encoding and length; only after the last one does
 * RatchetEngine touch the state. isBoundaryMessage decides when both fields are mandatory. On
 * other counters a message without a key passes, while one with a key goes through the same
 * checks.
 */
#include "core/proc/engine/proc_bg_msg_ratchet_logic.h"

#include <QByteArray>
#include <optional>
#include <string>

#include "core/data/records/ratchet_state.h"
#include "core/data/records/zaq_data.h"
#include "core/proc/engine/ratchet_transition_exception.h"
#include "core/utilz/qlog.h"
#include "core/utilz/secret_fingerprint.h"
#include "core/zaq/ratchet_engine.h"

namespace {

// The value under `key`, removed from the map; none when absent or null.
std::optional<vessa::Value> take(vessa::Map& payload, const char* key) {
  const vessa::Value* found = payload.find(key);
  if (!found) return std::nullopt;
  // Copied before the erase, because `found` points into the map.
  vessa::Value value = *found;
  payload.erase(key);
  // A null field is removed all the same, but counts as missing from here on.
  if (value.isNull()) return std::nullopt;
  return value;
}

// Strict decimal integer (an optional sign, digits only, in range).
std::optional<int64_t> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  try {
    const long long value = std::stoll(text, &used, 10);
    // stoll stops at the first character it cannot use: "12x" gives used = 2 against a size of 3
    // and is refused. It also skips leading blanks and counts them, so " 12" would pass the length
    // test and needs the test of its first character.
    if (used != text.size() || std::isspace(static_cast<unsigned char>(text.front())))
      return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // Text without digits and values beyond the range both arrive here as exceptions.
    return std::nullopt;
  }
}

// Either alphabet, with or without "=" padding; none for anything else.
std::optional<vessa::Bytes> decodeKey(std::string text) {
  // The decoder below accepts one alphabet only, so the standard one is mapped onto the URL one
  // first.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Each character holds 6 bits, so a single one left over cannot make a byte. The 43 characters
  // of an unpadded 32-byte key leave a remainder of 3 and get one "=" back.
  if (text.size() % 4 == 1) return std::nullopt;
  while (text.size() % 4 != 0) text.push_back('=');
  // Without the abort option Qt skips illegal characters and would return other bytes instead of
  // an error.
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromStdString(text),
      QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return vessa::Bytes(decoded.decoded.begin(), decoded.decoded.end());
}

}  // namespace

bool ProcBgMsgRatchetLogic::isBoundaryMessage(const ZAQData& zaq, int64_t counter) {
  const int64_t frequency = zaq.ratchetFrequency();
  // The frequency test comes first and also keeps the modulo from dividing by zero. With a
  // frequency of 50, counters 50 and 100 are boundaries; 0 and 49 are not.
  return frequency >= 1 && counter >= 1 && counter % frequency == 0;
}

void ProcBgMsgRatchetLogic::applyRemoteRatchetKeyIfPresent(
    const ZAQData& zaq, vessa::Map& payload, int64_t incomingCounter,
    const std::shared_ptr<RatchetState>& state) {
  using Code = RatchetTransitionErrorCode;
  const std::optional<std::string> channel =
      state ? std::optional<std::string>(state->channel) : std::nullopt;
  // Throws on every call, so the code after a failed check may rely on the condition, as the later
  // uses of `*rkc` do.
  auto fail = [&](Code code, std::optional<int64_t> payloadCounter, std::string detail,
                  bool withChannel = true) {
    throw RatchetTransitionException(code, withChannel ? channel : std::nullopt, incomingCounter,
                                     payloadCounter, std::move(detail));
  };

  // Both fields leave the payload first, whatever the checks find.
  const std::optional<vessa::Value> rkcValue = take(payload, "rkc");
  const std::optional<vessa::Value> rkValue = take(payload, "rk");

  std::optional<int64_t> rkc;
  if (rkcValue) {
    if (rkcValue->isInt()) {
      rkc = rkcValue->asInt();
    } else if (rkcValue->isText()) {
      rkc = parseInteger(rkcValue->asText());
      if (!rkc)
        fail(Code::invalidRkcType, std::nullopt,
             "rkc string is not an integer: \"" + rkcValue->asText() + "\"");
    } else {
      fail(Code::invalidRkcType, std::nullopt, "rkc has invalid type: " + rkcValue->typeName());
    }
  }
  if (rkValue && !rkValue->isText())
    fail(Code::invalidRkType, std::nullopt, "rk has invalid type: " + rkValue->typeName());
  const std::optional<std::string> rk =
      rkValue ? std::optional<std::string>(rkValue->asText()) : std::nullopt;

  // Must stay ahead of the return for a missing rk, or a boundary message without its key would
  // pass unnoticed.
  if (isBoundaryMessage(zaq, incomingCounter)) {
    if (!rk || rk->empty()) fail(Code::missingRk, std::nullopt, "boundary message missing rk");
    if (!rkc) fail(Code::missingRkc, std::nullopt, "boundary message missing rkc");
  }
  // Off a boundary, an rkc without an rk is dropped without error.
  if (!rk) return;
  if (!state)
    fail(Code::missingRatchetState, std::nullopt, "rk present but ratchet context is unavailable",
         false);
  if (!rkc) fail(Code::missingRkc, std::nullopt, "rk present without rkc");
  if (*rkc < 1) fail(Code::invalidRkcValue, rkc, "rkc must be > 0");
  if (*rkc != incomingCounter)
    fail(Code::rkcMismatch, rkc, "rkc does not match incoming sender counter");

  auto& log = Qlog::log();
  // With the last key applied at 100, an rkc of 100 or 50 is skipped and 150 goes on. Mixing a key
  // in twice would put this chain out of step with the sender's. The test precedes the decoding,
  // so the key text of a duplicate is not examined.
  if (state->lastAsymmetricRatchetCounter >= *rkc) {
    log.warning("[PMSG] Skipping duplicate remote asymmetric ratchet at counter=" +
                std::to_string(*rkc) +
                " (lastApplied=" + std::to_string(state->lastAsymmetricRatchetCounter) + ")");
    return;
  }
  const std::optional<vessa::Bytes> key = decodeKey(*rk);
  if (!key) fail(Code::invalidRkEncoding, rkc, "rk is not valid base64url");
  if (key->size() != RatchetEngine::kPublicKeyBytes)
    fail(Code::invalidRkLength, rkc,
         "rk length=" + std::to_string(key->size()) + ", expected " +
             std::to_string(RatchetEngine::kPublicKeyBytes));

  // Changes the caller's state object in place, through the shared pointer.
  RatchetEngine::applyRemoteAsymmetricRatchet(zaq, *key, *state);
  log.info("[PMSG] Applied remote asymmetric ratchet key (" + std::to_string(key->size()) +
           " bytes) for channel=" + secretFingerprint(state->channel));
}
