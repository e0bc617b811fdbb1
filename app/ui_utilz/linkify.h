// The one place in the app where peer text becomes rich text. Message text is plain text; this
// finds the addresses in it and builds the label's markup only from HTML-escaped pieces and the
// <a> elements made here, so nothing a peer writes (markup, other schemes) ever becomes a link.
//
// Recognised: http:// and https:// addresses, bare www. addresses (opened as https), e-mail
// addresses (mailto:) and telephone numbers (tel:, 7 to 15 digits with an optional leading
// "+"). Trailing . , ; : ! ? ' " and an unbalanced ")" are not part of a link.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <vector>

struct LinkSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  QString href;  // what a tap opens: https://…, mailto:…, tel:…
};

class Linkify {
 public:
  // The links in `text`, in order, not overlapping.
  static std::vector<LinkSpan> findLinks(const QString& text);
  // Rich text for a QLabel: the escaped text with line breaks kept and the links coloured.
  static QString toRichText(const QString& text, const QColor& linkColor);
  // Whether a tapped link may open: http, https, mailto and tel only.
  static bool isOpenable(const QUrl& url);
};
