// The error of a rejected remote ratchet key ("rk" / "rkc" of a decrypted payload). Such a
// message is never resynced: its chain would be rebuilt without the key it failed to carry.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

enum class RatchetTransitionErrorCode {
  missingRk,
  missingRkc,
  invalidRkType,
  invalidRkcType,
  invalidRkcValue,
  rkcMismatch,
  invalidRkEncoding,
  invalidRkLength,
  missingRatchetState,
};

// "missingRk", ...
std::string ratchetTransitionCodeName(RatchetTransitionErrorCode code);
// "RatchetTransitionErrorCode.missingRk", ...
std::string ratchetTransitionCodeText(RatchetTransitionErrorCode code);

class RatchetTransitionException : public std::runtime_error {
 public:
  RatchetTransitionException(RatchetTransitionErrorCode code, std::optional<std::string> channel,
                             int64_t incomingCounter, std::optional<int64_t> payloadCounter,
                             std::string detail);

  // "[<code>] channel=<fingerprint or unknown> incomingCounter=<n> payloadCounter=<n or -1>
  // detail=<detail>": the channel uuid is key material, so only its fingerprint shows.
  std::string summary() const { return what(); }

  RatchetTransitionErrorCode code;
  std::optional<std::string> channel;
  int64_t incomingCounter;
  std::optional<int64_t> payloadCounter;
  std::string detail;
};
