/*
 * Reads a deep link into optional fields and gives links and fields a form for the log.
 * fromPayload screens the raw text and passes a usable URI to fromUri, which takes the page from
 * the path and the other fields from the query. A field stays empty when its key is absent, and
 * the log helpers show that as "null". Invite codes and channel ids go through deepLinkFingerprint
 * on their way into log text.
 */
#include "app/utilz/deep_link_args_data.h"

#include <QtCore/QStringList>
#include <QtCore/QUrlQuery>

#include "core/utilz/secret_fingerprint.h"

namespace {

std::optional<QString> deepLinkQueryValue(const QUrlQuery& query, const QString& key) {
  // An absent key and an empty value stay distinct: "?a=" gives a present but empty string. Of a
  // repeated key the first value counts.
  if (!query.hasQueryItem(key)) return std::nullopt;
  return query.queryItemValue(key, QUrl::FullyDecoded);
}

QString deepLinkFingerprint(const QString& value) {
  return QString::fromStdString(secretFingerprint(value.toStdString()));
}

}  // namespace

DeepLinkArgsData DeepLinkArgsData::fromUri(const QUrl& uri) {
  DeepLinkArgsData data;
  const QStringList segments = uri.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!segments.isEmpty()) {
    // A path "/a/b" gives "b" for https and "a" for another scheme; with one segment both choices
    // agree, and with none the page stays unset.
    data.page = uri.scheme() == QLatin1String("https") ? segments.last() : segments.first();
  }
  const QUrlQuery query(uri);
  data.channelId = deepLinkQueryValue(query, QStringLiteral("channel"));
  data.inviteCode = deepLinkQueryValue(query, QStringLiteral("invite-code"));
  data.importAddress = deepLinkQueryValue(query, QStringLiteral("a"));
  data.importToken = deepLinkQueryValue(query, QStringLiteral("t"));
  data.importFingerprint = deepLinkQueryValue(query, QStringLiteral("f"));
  data.importTlsMode = deepLinkQueryValue(query, QStringLiteral("m"));
  data.importKind = deepLinkQueryValue(query, QStringLiteral("k"));
  return data;
}

DeepLinkArgsData DeepLinkArgsData::fromPayload(const std::optional<QString>& payload) {
  if (!payload || payload->isEmpty()) return {};
  const QUrl uri(*payload, QUrl::StrictMode);
  if (!uri.isValid() || uri.scheme().isEmpty()) return {};
  return fromUri(uri);
}

bool DeepLinkArgsData::isNotEmpty() const {
  // Presence is tested, not content, so a link with nothing but "?t=" already counts as not empty.
  return page || channelId || inviteCode || importAddress || importToken || importFingerprint ||
         importTlsMode || importKind;
}

QString deepLinkFieldText(const std::optional<QString>& value) {
  return value ? *value : QStringLiteral("null");
}

QString deepLinkSecretText(const std::optional<QString>& value) {
  return value ? deepLinkFingerprint(*value) : QStringLiteral("null");
}

QString DeepLinkArgsData::toString() const {
  return QStringLiteral("DeepLinkArgs(page: ") + deepLinkFieldText(page) +
         QStringLiteral(", channelId: ") + deepLinkSecretText(channelId) +
         QStringLiteral(", relayId: ") + deepLinkFieldText(relayId) +
         QStringLiteral(", inviteCode: ") + deepLinkSecretText(inviteCode) +
         QStringLiteral(", importAddress: ") + deepLinkFieldText(importAddress) +
         QStringLiteral(", importKind: ") + deepLinkFieldText(importKind) +
         QStringLiteral(", importTlsMode: ") + deepLinkFieldText(importTlsMode) +
         QStringLiteral(")");
}

QString deepLinkLogText(const QString& link) {
  QUrl uri(link);
  if (!uri.isValid()) return QStringLiteral("<unreadable link>");
  // The query is rebuilt from nothing, so a parameter reaches the result only through this loop. A
  // key that is not named in the loop is shown with its value, so a new secret parameter has to be
  // added there.
  QUrlQuery shown;
  for (const auto& [key, value] : QUrlQuery(uri).queryItems(QUrl::FullyDecoded)) {
    if (key == QLatin1String("t")) continue;
    const bool secret = key == QLatin1String("invite-code") || key == QLatin1String("channel");
    shown.addQueryItem(key, secret ? deepLinkFingerprint(value) : value);
  }
  uri.setQuery(shown);
  return uri.toString();
}
