// The two time texts, the details line, the wavy divider path, the text bubble's link taps and
// link colours.
#include "app/widget_chatz/text_rows.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>

#include "app/theme/theme_factory.h"
#include "tests/app/widget_chatz/fake_url_opener.h"
#include "tests/core/qlog_capture.h"

namespace {

using namespace std::chrono_literals;

TEST(ChatToolsTest, SmartTimestampTable) {
  VirtualClock clock;
  const QDateTime now = clock.now();
  struct Case {
    std::chrono::seconds ago;
    const char* text;
  };
  constexpr auto kDay = std::chrono::hours(24);
  const Case cases[] = {
      {59s, "Just now"},
      {60s, "1 min ago"},
      {59min + 59s, "59 min ago"},
      {1h, "1 hour ago"},
      {2h, "2 hours ago"},
      {23h + 59min, "23 hours ago"},
      {kDay, "1 day ago"},
      {7 * kDay, "1 week ago"},
      {29 * kDay, "4 weeks ago"},
      {30 * kDay, "1 month ago"},
      {364 * kDay, "12 months ago"},
      {365 * kDay, "1 year ago"},
      {730 * kDay, "2 years ago"},
      {-5min, "Just now"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChatToolsWidget::getSmartTimestamp(now.addSecs(-c.ago.count()), clock),
              QString::fromUtf8(c.text))
        << c.ago.count();
  }
  // Whole units truncate: 59.999 s is still "Just now".
  EXPECT_EQ(ChatToolsWidget::getSmartTimestamp(now.addMSecs(-59'999), clock),
            QStringLiteral("Just now"));
}

TEST(ChatToolsTest, FullTimestampPadsHourAndMinuteOnly) {
  const QTimeZone zone = QTimeZone::systemTimeZone();
  EXPECT_EQ(ChatToolsWidget::getFullTimestamp(QDateTime(QDate(2025, 3, 7), QTime(9, 5), zone)),
            QStringLiteral("3/7/2025 09:05"));
  EXPECT_EQ(ChatToolsWidget::getFullTimestamp(QDateTime(QDate(2025, 12, 31), QTime(0, 0), zone)),
            QStringLiteral("12/31/2025 00:00"));
}

MsgDataUI tmMessage(MsgType type, bool me, std::optional<int64_t> seq) {
  return MsgDataUI(MsgData("x", type, "u", MsgDataOptions{.ingestOrderLocal = seq}), me);
}

TEST(ChatMsgDetailsTest, SequenceAndAlignment) {
  EXPECT_EQ(ChatMsgDetailsWidget::sequenceText(tmMessage(MsgType::text, false, std::nullopt)),
            QStringLiteral("#-"));
  EXPECT_EQ(ChatMsgDetailsWidget::sequenceText(tmMessage(MsgType::text, false, 0)),
            QStringLiteral("#-"));
  EXPECT_EQ(ChatMsgDetailsWidget::sequenceText(tmMessage(MsgType::text, false, 42)),
            QStringLiteral("#42"));

  EXPECT_EQ(ChatMsgDetailsWidget::alignmentFor(tmMessage(MsgType::text, true, 1)), Qt::AlignRight);
  EXPECT_EQ(ChatMsgDetailsWidget::alignmentFor(tmMessage(MsgType::text, false, 1)), Qt::AlignLeft);
  EXPECT_EQ(ChatMsgDetailsWidget::alignmentFor(tmMessage(MsgType::reaction, true, 1)),
            Qt::AlignHCenter);

  VirtualClock clock;
  ChatMsgDetailsWidget w(tmMessage(MsgType::text, true, 42), clock);
  auto* seq = w.findChild<QLabel*>(QStringLiteral("details-sequence"));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->text(), QStringLiteral("#42"));
}

TEST(WavyLineTest, PathPointsForAFortyPixelStrip) {
  const QPainterPath p = WavyLinePainter::path(40, 16);
  // Start, then per step of 8 two quadratic curves (stored as cubics: 3 elements each).
  ASSERT_EQ(p.elementCount(), 1 + 5 * 2 * 3);
  EXPECT_EQ(QPointF(p.elementAt(0)), QPointF(0, 8));
  EXPECT_EQ(QPointF(p.elementAt(3)), QPointF(8, 8));
  EXPECT_EQ(QPointF(p.elementAt(6)), QPointF(16, 8));
  // Crests of a quadratic with control points 10 px off the middle lie 5 px off it.
  EXPECT_NEAR(p.boundingRect().top(), 3, 0.01);
  EXPECT_NEAR(p.boundingRect().bottom(), 13, 0.01);
  // The last step starts at x = 32 (< 40) and reaches 16 px past the strip.
  EXPECT_EQ(QPointF(p.elementAt(p.elementCount() - 1)), QPointF(48, 8));
  EXPECT_FALSE(WavyLinePainter(Qt::red).shouldRepaint(WavyLinePainter(Qt::red)));
  EXPECT_TRUE(WavyLinePainter(Qt::red).shouldRepaint(WavyLinePainter(Qt::blue)));
}

TEST(TextWidgetTest, TapsOpenOnlySafeSchemesAndLogTheSchemeOnly) {
  vornel_test::QlogCapture log;
  chat_test::ScopedFakeUrlOpener fake;
  const auto& opener = fake.opener;

  TextWidget::onTap(QStringLiteral("https://secret.example/path?token=abc"));
  ASSERT_EQ(opener->opened.size(), 1u);
  // A forged tap with another scheme opens nothing.
  for (const char* forged : {"file:///etc/passwd", "javascript:alert(1)", "com.vornel://x"}) {
    TextWidget::onTap(QString::fromUtf8(forged));
  }
  EXPECT_EQ(opener->opened.size(), 1u);
  EXPECT_TRUE(log.contains("Tapped URL: https"));
  EXPECT_TRUE(log.contains("Cannot launch URL: file"));
  EXPECT_FALSE(log.contains("secret.example"));
  EXPECT_FALSE(log.contains("passwd"));
}

// The painted body: the peer's text as it stands, its links, the bubble's width and the bar.
TEST(TextWidgetTest, PlainTextLinksAndTheBubbleWidth) {
  auto own = std::make_shared<MsgDataUI>(MsgData("<b>see</b> www.x.org", MsgType::text, "u"), true);
  TextWidget w(own);
  EXPECT_EQ(w.text(), QStringLiteral("<b>see</b> www.x.org"));  // shown, never interpreted
  ASSERT_EQ(w.links().size(), 1u);
  EXPECT_EQ(w.links()[0].href, QStringLiteral("https://www.x.org"));
  const QSize bubble = w.bubbleSizeFor(400);
  EXPECT_LT(bubble.width(), 360);  // one short line: its own width
  EXPECT_EQ(w.barRect(), QRect(bubble.width() - 16, 0, 16, bubble.height()));  // outer edge
  // Hit-testing in bubble coordinates: the link's characters, not the text before them.
  QFont font;
  font.setPixelSize(TextWidget::kTextPixelSize);
  const QFontMetricsF fm(font);
  const QPointF line = QPointF(w.textRect().topLeft()) + QPointF(0, fm.height() / 2);
  const qreal linkX = fm.horizontalAdvance(QStringLiteral("<b>see</b> www"));
  ASSERT_NE(w.linkAt(line + QPointF(linkX, 0)), nullptr);
  EXPECT_EQ(w.linkAt(line + QPointF(linkX, 0))->href, QStringLiteral("https://www.x.org"));
  EXPECT_EQ(w.linkAt(line + QPointF(fm.horizontalAdvance(QStringLiteral("<b>")), 0)), nullptr);
  EXPECT_EQ(w.cursorAt(line + QPointF(-50, 0)), 0);

  // Longer text wraps at words and takes the whole 90 %; a line break stays a line break.
  std::string words;
  while (words.size() < 300) words += "seedling ";
  auto other = std::make_shared<MsgDataUI>(MsgData(words, MsgType::text, "u"), false);
  TextWidget wide(other);
  const QSize wrapped = wide.bubbleSizeFor(400);
  EXPECT_GE(wrapped.width(), 350);
  EXPECT_LE(wrapped.width(), 360);
  EXPECT_GT(wrapped.height(), 4 * fm.height());
  EXPECT_EQ(wide.barRect().left(), 0);
  auto twoLines = std::make_shared<MsgDataUI>(MsgData("a\nb", MsgType::text, "u"), false);
  TextWidget broken(twoLines);
  auto oneLine = std::make_shared<MsgDataUI>(MsgData("a b", MsgType::text, "u"), false);
  TextWidget single(oneLine);
  EXPECT_GT(broken.bubbleSizeFor(400).height(), single.bubbleSizeFor(400).height());
  // Laid out per width: a narrower row wraps the same text into more lines.
  EXPECT_GT(wide.bubbleSizeFor(200).height(), wrapped.height());
}

TEST(TextWidgetTest, SelectionIsClampedToTheText) {
  auto m = std::make_shared<MsgDataUI>(MsgData("hello world", MsgType::text, "u"), false);
  TextWidget w(m);
  w.select(8, 2);
  EXPECT_EQ(w.selectedText(), QStringLiteral("llo wo"));
  w.select(-4, 99);
  EXPECT_EQ(w.selectedText(), QStringLiteral("hello world"));
  w.clearSelection();
  EXPECT_FALSE(w.hasSelection());
}

}  // namespace

// Links must read on both bubble kinds in every theme: at least 3:1 against the bubble, or the
// bubble's own text colour (with the underline every link keeps) where the side's link colour
// would melt into the bubble.
TEST(TextWidgetTest, LinksReadOnBothBubblesInEveryTheme) {
  const Theme before = ThemeFactory::current();
  for (ThemeOptions option : kAllThemeOptions) {
    for (bool dark : {false, true}) {
      const Theme theme =
          dark ? ThemeFactory::getDarkTheme(option, false) : ThemeFactory::getTheme(option, false);
      ThemeFactory::apply(theme);
      for (bool own : {true, false}) {
        auto m = std::make_shared<MsgDataUI>(
            MsgData("See https://example.org/docs?page=2 for details", MsgType::text, "u"), own);
        TextWidget w(m);
        SCOPED_TRACE(std::to_string(themeOptionIndex(option)) + (dark ? " dark" : " light") +
                     (own ? " own" : " other"));
        ASSERT_EQ(w.links().size(), 1u);
        const QColor bubble = composeOver(w.background(), theme.scaffoldBackground);
        EXPECT_GE(contrastRatio(composeOver(w.linkColor(), bubble), bubble), kMinLinkContrast)
            << w.linkColor().name().toStdString() << " on " << bubble.name().toStdString();
      }
    }
  }
  // The default light theme's own bubble is its primary colour: its links take the text colour.
  ThemeFactory::apply(ThemeFactory::getTheme(ThemeOptions::vornel, false));
  TextWidget own(std::make_shared<MsgDataUI>(MsgData("https://x.org", MsgType::text, "u"), true));
  EXPECT_EQ(own.linkColor(), ThemeFactory::current().scheme.onPrimaryContainer);
  ThemeFactory::apply(before);
}
