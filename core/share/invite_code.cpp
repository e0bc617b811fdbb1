/*
 * Searches the trimmed text for an unanchored UUID pattern, so text touching the match does not
 * prevent it: with nine hexadecimal digits before the first dash, the match starts at the second
 * digit.
 */
#include "core/share/invite_code.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>

InviteCodeParseResult parseInviteCode(const std::string& text) {
  // Not shared between workers: the pattern compiles lazily on first use.
  const QRegularExpression kUuid(QStringLiteral(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
  const QString trimmed = QString::fromStdString(text).trimmed();
  if (trimmed.isEmpty()) return InviteCodeParseResult::fail();
  QRegularExpressionMatch match = kUuid.match(trimmed);
  if (!match.hasMatch()) return InviteCodeParseResult::fail();
  return InviteCodeParseResult::ok(match.captured(0).toLower().toStdString());
}
