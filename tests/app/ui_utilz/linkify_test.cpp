// The linkifier: which addresses become links, where a link ends, and that nothing else in a
// message ever becomes markup or a link.
#include "app/ui_utilz/linkify.h"

#include <gtest/gtest.h>

namespace {

// One message and the link expected in it. linkText is the part of the message that is marked;
// href is what it opens, which differs where a scheme is added.
struct LinkCase {
  const char* text;
  const char* linkText;  // nullptr: no link
  const char* href;
};

TEST(LinkifyTest, FindsEachAcceptedFormAndEndsBeforeTrailingPunctuation) {
  const LinkCase cases[] = {
      {"go to http://example.org/x now", "http://example.org/x", "http://example.org/x"},
      {"HTTPS://Example.org/a?b=1&c=2", "HTTPS://Example.org/a?b=1&c=2",
       "HTTPS://Example.org/a?b=1&c=2"},
      {"try www.example.com.", "www.example.com", "https://www.example.com"},
      {"mail ann@example.org, please", "ann@example.org", "mailto:ann@example.org"},
      {"call +4915112345678!", "+4915112345678", "tel:+4915112345678"},
      {"call 5551234", "5551234", "tel:5551234"},
      {"see https://x.org/a).", "https://x.org/a", "https://x.org/a"},
      {"(https://x.org/wiki/A_(b))", "https://x.org/wiki/A_(b)", "https://x.org/wiki/A_(b)"},
      {"\"https://x.org/q?\"", "https://x.org/q", "https://x.org/q"},
      {"file:///etc/passwd", nullptr, nullptr},
      {"javascript:alert(1)", nullptr, nullptr},
      {"data:text/html;base64,PHNjcmlwdD4=", nullptr, nullptr},
      {"com.vornel://invite/abc", nullptr, nullptr},
      {"only 42 apples", nullptr, nullptr},
      {"https://", nullptr, nullptr},
  };
  for (const LinkCase& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const auto links = Linkify::findLinks(text);
    if (!c.linkText) {
      EXPECT_TRUE(links.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(links.size(), 1u) << c.text;
    // start and length count QString characters, not UTF-8 bytes, so the cut is made on the
    // converted text.
    EXPECT_EQ(text.mid(links[0].start, links[0].length), QString::fromUtf8(c.linkText)) << c.text;
    EXPECT_EQ(links[0].href, QString::fromUtf8(c.href)) << c.text;
  }
}

TEST(LinkifyTest, RichTextIsEscapedTextPlusOurLinksOnly) {
  const QColor blue(0, 0, 255);
  // Markup inside a message is shown literally.
  const QString forged = Linkify::toRichText(QStringLiteral("<a href=\"file:///x\">x</a>"), blue);
  // The raw tag must be gone and its escaped form present; the first check alone would also pass
  // if the text had been dropped.
  EXPECT_FALSE(forged.contains(QStringLiteral("<a ")));
  EXPECT_TRUE(forged.contains(QStringLiteral("&lt;a href=&quot;file:///x&quot;&gt;x&lt;/a&gt;")));
  const QString bold = Linkify::toRichText(QStringLiteral("<b>x</b>"), blue);
  EXPECT_TRUE(bold.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
  EXPECT_FALSE(bold.contains(QStringLiteral("<b>")));

  // An address's own quotes or ampersands cannot break out of the href attribute.
  const QString link =
      Linkify::toRichText(QStringLiteral("a https://x.org/?a=1&b=<2> b\nnext"), blue);
  // The address ends before "<". Its ampersand becomes &amp; inside the attribute, and the "<2>"
  // behind it is escaped as ordinary text.
  EXPECT_TRUE(link.contains(QStringLiteral("<a href=\"https://x.org/?a=1&amp;b=\"")));
  EXPECT_TRUE(link.contains(QStringLiteral("&lt;2&gt;")));
  EXPECT_TRUE(link.contains(QStringLiteral("<br>next")));
  // Exactly one anchor: the rest of the message adds none.
  EXPECT_EQ(link.count(QStringLiteral("<a ")), 1);
}

// The scheme decides. The app's own com.vornel links are refused here too, as are ftp and an empty
// URL.
TEST(LinkifyTest, OnlyWebMailAndPhoneSchemesOpen) {
  for (const char* ok : {"http://x.org", "https://x.org", "mailto:a@b.org", "tel:+123"}) {
    EXPECT_TRUE(Linkify::isOpenable(QUrl(QString::fromUtf8(ok)))) << ok;
  }
  for (const char* bad : {"file:///x", "javascript:alert(1)", "data:text/plain,x",
                          "com.vornel://invite", "ftp://x.org", ""}) {
    EXPECT_FALSE(Linkify::isOpenable(QUrl(QString::fromUtf8(bad)))) << bad;
  }
}

}  // namespace
