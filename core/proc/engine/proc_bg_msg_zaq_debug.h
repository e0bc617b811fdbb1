// Developer-mode diagnostics of the message engine's outgoing encryption: for each message it
// encrypts, what it used (the channel's cipher settings, the profile's cipher sequence and
// route, the message's context) and short fingerprints of the key, the associated data and the
// payload. Never a key, never the channel uuid: the uuid appears as the channel fingerprint,
// also inside the associated data, and the root key only as its fingerprint and length.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vessa/value.h"

class MyVessa;
struct CryptoContextResult;
struct OutMsgData;

class ProcBgMsgZaqDebug {
 public:
  // Nothing unless the settings are in developer mode; never throws (a failure is logged).
  static void logOutgoingZaqDiagnostics(MyVessa& store, const CryptoContextResult& ctx,
                                        const OutMsgData& msg, const vessa::Map& payload,
                                        std::string_view source);

  // The first 16 lower-case hex digits of the SHA-256 digest.
  static std::string fingerprintBytes(std::string_view bytes);
  // Of the compact JSON text of the canonical form.
  static std::string fingerprintJsonValue(const vessa::Value& value);
  // Map keys as text, sorted, values canonical in turn; lists element by element.
  static vessa::Value canonicalizeJsonSafe(const vessa::Value& value);
  // "none" for none or empty; "invalid-b64" for text that is not base64url (padding optional).
  static std::string fingerprintBase64UrlNoPad(const std::optional<std::string>& text);
  // A copy: the root key as "<redacted>" with its length in characters, and the associated
  // data's channel uuid as the channel fingerprint.
  static vessa::Map redactCipherParamsForLog(const vessa::Map& params);
};
