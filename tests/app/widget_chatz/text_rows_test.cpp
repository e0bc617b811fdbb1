// The two time texts, the details line, the wavy divider path and the text bubble's link taps.
#include "app/widget_chatz/text_rows.h"

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>

#include "app/ui_utilz/platform_services.h"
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

class TmFakeOpener final : public UrlOpenerService {
 public:
  std::vector<QUrl> opened;
  bool openUrl(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
  bool openFile(const QString&) override { return false; }
};

TEST(TextWidgetTest, TapsOpenOnlySafeSchemesAndLogTheSchemeOnly) {
  vornel_test::QlogCapture log;
  auto opener = std::make_shared<TmFakeOpener>();
  auto saved = PlatformServices::instance().urlOpener;
  PlatformServices::instance().urlOpener = opener;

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
  PlatformServices::instance().urlOpener = saved;
}

TEST(TextWidgetTest, BubbleIsSelectableWithoutExternalLinks) {
  auto m = std::make_shared<MsgDataUI>(MsgData("see www.x.org", MsgType::text, "u"), true);
  TextWidget w(m, nullptr);
  w.resize(400, 100);
  auto* label = w.textLabel();
  EXPECT_FALSE(label->openExternalLinks());
  EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  EXPECT_TRUE(label->text().contains(QStringLiteral("href=\"https://www.x.org\"")));
  EXPECT_LE(w.bubble()->width(), 360);
  EXPECT_EQ(w.reactionBar()->width(), 16);
}

}  // namespace
