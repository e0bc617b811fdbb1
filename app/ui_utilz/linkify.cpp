/*
 * Finds web, e-mail and telephone addresses in plain text and builds label markup from them. One
 * pattern proposes candidates, the number of the group that matched decides the href prefix, and
 * trimming then drops sentence punctuation. The rich text is assembled from the resulting spans,
 * so both steps rely on the spans being ordered and not overlapping.
 */
#include "app/ui_utilz/linkify.h"

#include <QtCore/QRegularExpression>

#include "app/ui_utilz/platform_services.h"

namespace {

// Trims what ends a sentence rather than an address: trailing punctuation and a ")" that
// closes nothing inside the link.
qsizetype lkTrimmedLength(const QString& text, qsizetype start, qsizetype length) {
  static const QString kTrailing = QStringLiteral(".,;:!?'\"");
  while (length > 0) {
    const QChar last = text.at(start + length - 1);
    if (kTrailing.contains(last)) {
      --length;
      continue;
    }
    if (last == QLatin1Char(')')) {
      const QStringView link = QStringView(text).mid(start, length);
      if (link.count(QLatin1Char(')')) > link.count(QLatin1Char('('))) {
        --length;
        continue;
      }
    }
    break;
  }
  return length;
}

// The lookbehind stops a match from starting inside a word, path or address. The lookahead after
// the digits rejects a run of 16 instead of linking its first 15.
const QRegularExpression& lkPattern() {
  // Groups: 1 web address with scheme, 2 www. address, 3 e-mail, 4 telephone number.
  static const QRegularExpression re(
      QStringLiteral(R"((?<![\w.@/])(?:)"
                     R"((https?://[^\s<>"]+))"
                     R"(|(www\.[^\s<>"]+))"
                     R"(|([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}))"
                     R"(|(\+?\d{7,15})(?!\w)))"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

}  // namespace

std::vector<LinkSpan> Linkify::findLinks(const QString& text) {
  std::vector<LinkSpan> out;
  auto it = lkPattern().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Only one alternative takes part in a match, so the first group with a start position names
    // the kind of link.
    int group = 1;
    while (group <= 4 && m.capturedStart(group) < 0) ++group;
    if (group > 4) continue;
    const qsizetype start = m.capturedStart(group);
    const qsizetype length = lkTrimmedLength(text, start, m.capturedLength(group));
    if (length <= 0) continue;
    const QString linkText = text.mid(start, length);
    QString href;
    switch (group) {
      case 1:
        if (length <= linkText.indexOf(QStringLiteral("://")) + 3) continue;  // a bare scheme
        href = linkText;
        break;
      case 2:
        if (length <= 4) continue;
        href = QStringLiteral("https://") + linkText;
        break;
      case 3:
        href = QStringLiteral("mailto:") + linkText;
        break;
      default:
        href = QStringLiteral("tel:") + linkText;
        break;
    }
    out.push_back({start, length, href});
  }
  return out;
}

QString Linkify::toRichText(const QString& text, const QColor& linkColor) {
  // Escaping comes before the line-break replacement, otherwise the <br> tags would be escaped as
  // well.
  const auto escaped = [](QStringView piece) {
    return piece.toString().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  };
  QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
  qsizetype at = 0;
  for (const LinkSpan& link : findLinks(text)) {
    html += escaped(QStringView(text).mid(at, link.start - at));
    // The three-argument arg() fills all places in one pass, so a "%2" inside an address is left
    // as it is.
    html += QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                .arg(link.href.toHtmlEscaped(), linkColor.name(),
                     escaped(QStringView(text).mid(link.start, link.length)));
    at = link.start + link.length;
  }
  html += escaped(QStringView(text).mid(at));
  html += QStringLiteral("</span>");
  return html;
}

bool Linkify::isOpenable(const QUrl& url) { return DesktopUrlOpener::isOpenableLink(url); }
