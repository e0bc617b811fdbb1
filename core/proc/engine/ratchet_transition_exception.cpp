/*
 * Builds the error for a rejected ratchet key, with its whole message fixed at construction. The
 * constructor hands its arguments to the summary builder, whose text becomes `what()`, and then
 * keeps the raw values as fields. Only the text masks the channel: the `channel` field still holds
 * the full uuid, so log the summary and not the field.
 */
#include "core/proc/engine/ratchet_transition_exception.h"

#include <utility>

#include "core/utilz/secret_fingerprint.h"

std::string ratchetTransitionCodeName(RatchetTransitionErrorCode code) {
  switch (code) {
    case RatchetTransitionErrorCode::missingRk:
      return "missingRk";
    case RatchetTransitionErrorCode::missingRkc:
      return "missingRkc";
    case RatchetTransitionErrorCode::invalidRkType:
      return "invalidRkType";
    case RatchetTransitionErrorCode::invalidRkcType:
      return "invalidRkcType";
    case RatchetTransitionErrorCode::invalidRkcValue:
      return "invalidRkcValue";
    case RatchetTransitionErrorCode::rkcMismatch:
      return "rkcMismatch";
    case RatchetTransitionErrorCode::invalidRkEncoding:
      return "invalidRkEncoding";
    case RatchetTransitionErrorCode::invalidRkLength:
      return "invalidRkLength";
    case RatchetTransitionErrorCode::missingRatchetState:
      return "missingRatchetState";
  }
  // The switch has no default, so a compiler can warn when a new code lacks a case. Only a value
  // outside the enumerators gets here.
  return "unknown";
}

std::string ratchetTransitionCodeText(RatchetTransitionErrorCode code) {
  return "RatchetTransitionErrorCode." + ratchetTransitionCodeName(code);
}

namespace {

std::string summaryOf(RatchetTransitionErrorCode code, const std::optional<std::string>& channel,
                      int64_t incomingCounter, std::optional<int64_t> payloadCounter,
                      const std::string& detail) {
  // With missingRk, no channel, incoming counter 7 and no payload counter, the text starts
  // "[RatchetTransitionErrorCode.missingRk] channel=unknown incomingCounter=7 payloadCounter=-1".
  return "[" + ratchetTransitionCodeText(code) +
         "] channel=" + (channel ? secretFingerprint(*channel) : std::string("unknown")) +
         " incomingCounter=" + std::to_string(incomingCounter) +
         " payloadCounter=" + std::to_string(payloadCounter.value_or(-1)) + " detail=" + detail;
}

}  // namespace

// The base class is initialised first, so the summary reads `channel` and `detail` before they are
// moved into the fields.
RatchetTransitionException::RatchetTransitionException(RatchetTransitionErrorCode code,
                                                       std::optional<std::string> channel,
                                                       int64_t incomingCounter,
                                                       std::optional<int64_t> payloadCounter,
                                                       std::string detail)
    : std::runtime_error(summaryOf(code, channel, incomingCounter, payloadCounter, detail)),
      code(code),
      channel(std::move(channel)),
      incomingCounter(incomingCounter),
      payloadCounter(payloadCounter),
      detail(std::move(detail)) {}
