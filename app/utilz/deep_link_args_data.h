// One parsed deep link: the page from the link's path and the arguments from its query.
//
//   com.vornel://qex/chat?invite-code=<UUID>        -> page "chat", inviteCode
//   https://example.org/x/settings                   -> page "settings" (https: last segment)
//
// Any URI is read; neither scheme nor host is checked, and the host is never the page.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <optional>

struct DeepLinkArgsData {
  std::optional<QString> page;
  std::optional<QString> channelId;
  std::optional<QString> relayId;
  std::optional<QString> inviteCode;
  std::optional<QString> importAddress;
  std::optional<QString> importToken;
  std::optional<QString> importFingerprint;
  std::optional<QString> importTlsMode;
  std::optional<QString> importKind;

  static DeepLinkArgsData fromUri(const QUrl& uri);
  // An absent, empty or unparsable payload gives a record with every field empty.
  static DeepLinkArgsData fromPayload(const std::optional<QString>& payload);

  // Whether any field but `relayId` is set.
  bool isNotEmpty() const;
  // The log form. The invite code and the chat space are shown by their fingerprints; the
  // token and the certificate fingerprint are left out.
  QString toString() const;
};

// A field as log lines show it: "null" when empty.
QString deepLinkFieldText(const std::optional<QString>& value);
// A secret field (invite code, chat-space uuid) as log lines show it: its fingerprint, or "null".
QString deepLinkSecretText(const std::optional<QString>& value);
// A link as log lines show it: without its "t" (token) parameter, and with "invite-code" and
// "channel" replaced by their fingerprints.
QString deepLinkLogText(const QString& link);
