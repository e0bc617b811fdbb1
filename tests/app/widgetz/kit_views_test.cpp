// The kit's small views and helpers: app bar, expiry date, avatar, badge, text, scrolling and
// the animation controller.
#include <QtCore/QTimeZone>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QScroller>
#include <QtWidgets/QToolButton>

#include "app/theme/theme_factory.h"
#include "app/widgetz/app_scroll_behavior.h"
#include "app/widgetz/avatar_svg.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/fmt_expiry_date.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/my_text.h"
#include "qex_loading_animations/cubic_curves.h"
#include "tests/app/widgetz/kit_test_support.h"

namespace {

using namespace std::chrono_literals;
using KitViewsTest = KitWindowTest;

// The window owns the bar, so nothing here deletes it. The arrow exists as a widget just while the
// route can pop: `backButton()` is null before and after, so a pointer taken from it must be
// fetched again after each change.
TEST_F(KitViewsTest, AppBarShowsTheBackArrowOnlyWhenTheRouteCanPop) {
  auto* bar =
      new DesktopAwareAppBar(new QLabel(QStringLiteral("Relays")), {}, true, false, window.get());
  bar->setGeometry(0, 0, 500, 56);
  bar->show();
  EXPECT_EQ(bar->height(), 56);
  EXPECT_EQ(bar->backButton(), nullptr);  // a first route

  int pops = 0;
  QObject::connect(bar, &DesktopAwareAppBar::popRequested, [&] { ++pops; });
  // The flag is set on the window, not on the bar; the bar has to pick it up by itself, without
  // being built again.
  RouteInfo::setCanPop(window.get(), true);
  QToolButton* back = bar->backButton();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->x(), 80);  // clear of the window's own buttons
  tap(back);
  EXPECT_EQ(pops, 1);
  RouteInfo::setCanPop(window.get(), false);
  EXPECT_EQ(bar->backButton(), nullptr);
}

// The clock stands at midnight UTC on Jan 1, 2026, so each row's offset from it reads directly as
// a day count. The date text and the count follow different rules: the date is taken from the
// value's own fields, the count from the time left.
TEST(FmtExpiryDate, DateFromTheValueAndWholeDaysAhead) {
  VirtualClock clock(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
  const QDateTime now = clock.now();
  struct Row {
    QDateTime value;
    QString expected;
  };
  // The count is cut down to whole 24-hour days and left out when it is below one: 30 days and 5
  // hours give 30d, while one second short of a day gives no suffix, and neither does a past date.
  // The UTC-5 row is 04:00 on Mar 6 in UTC, 64 days and 4 hours ahead, hence 64d beside a date of
  // Mar 5.
  const std::vector<Row> rows = {
      {now.addDays(30).addSecs(5 * 3600), "Jan 31, 2026 (30d)"},
      {now.addSecs(20 * 3600), "Jan 1, 2026"},
      {now.addSecs(-3 * 86400), "Dec 29, 2025"},
      {now.addDays(1), "Jan 2, 2026 (1d)"},
      {now.addSecs(86400 - 1), "Jan 1, 2026"},
      // A value's own calendar fields: 23:00 at UTC-5 is already the next day in UTC.
      {QDateTime(QDate(2026, 3, 5), QTime(23, 0), QTimeZone(-5 * 3600)), "Mar 5, 2026 (64d)"},
      {QDateTime(QDate(2026, 9, 9), QTime(12, 0), Qt::UTC), "Sep 9, 2026 (251d)"},
  };
  for (const Row& r : rows) EXPECT_EQ(fmtExpiryDate(r.value, clock), r.expected);
  // A null date gives an empty text instead of a made-up date.
  EXPECT_TRUE(fmtExpiryDate(QDateTime(), clock).isEmpty());
}

TEST(AvatarSvg, TintsEveryPaintedPixelInsideAnOval) {
  AvatarSVG avatar(QStringLiteral("assets/icon/pindle_outline.svg"), QColor(255, 0, 0),
                   Qt::transparent, 64);
  ASSERT_TRUE(avatar.loaded());  // the asset is built into the program
  // Straight ARGB keeps the colour apart from the alpha, so a half-covered edge pixel still reads
  // as full red with green and blue at 0.
  const QImage img = avatar.render().convertToFormat(QImage::Format_ARGB32);
  int painted = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = img.pixel(x, y);
      if (qAlpha(px) == 0) continue;
      ++painted;
      EXPECT_EQ(qGreen(px), 0);
      EXPECT_EQ(qBlue(px), 0);
      // Measured from the pixel's centre to the middle of the 64 px picture. The limit is the
      // radius of 32 plus one pixel for smoothed edges. A painted corner would fail: 31.5 squared
      // twice is 1984.5, against 1089.
      const double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
      EXPECT_LE(dx * dx + dy * dy, 33.0 * 33.0);  // inside the oval
    }
  }
  // An empty picture would pass the loop without one check, so a minimum of painted pixels is
  // asked for.
  EXPECT_GT(painted, 100);
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(img.pixel(32, 22)), 0);  // the outline's inside stays empty
}

// A null widget is enough to look up a role, as the styles are expected to equal those of the
// current theme.
TEST(MyTextStyles, RolesFromTheThemeInForceAndPlainLabels) {
  const Theme& t = ThemeFactory::current();
  EXPECT_EQ(MyText::display1(nullptr), t.textTheme.headlineMedium);
  EXPECT_EQ(MyText::title(nullptr), t.textTheme.titleLarge);
  EXPECT_EQ(MyText::subtitle(nullptr), t.textTheme.titleSmall);
  EXPECT_EQ(MyText::body2(nullptr), t.textTheme.bodyLarge);
  EXPECT_EQ(MyText::body3(nullptr), t.textTheme.titleMedium);
  EXPECT_EQ(MyText::displayLarge(nullptr).size, 24);
  // The text looks like markup on purpose: a label left on Qt's automatic format could take it for
  // rich text. The label has no parent, so the test owns it.
  std::unique_ptr<QLabel> label(
      MyText::label(QStringLiteral("<img src=x>"), MyText::title(nullptr)));
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->font().pixelSize(), 22);
}

// One row fits the list, so there is nothing to scroll. With Qt's "when scrollable" policy such a
// list would not overshoot; the always-on policy is what makes it give.
TEST(AppScrollBehaviorTest, KineticDragWithOvershootEvenWhenContentFits) {
  QListWidget list;
  list.addItem(QStringLiteral("one"));
  AppScrollBehavior::apply(&list);
  // This must come before `QScroller::scroller()`, which creates a scroller when there is none and
  // would hide that `apply` had not made one. The scroller belongs to the viewport, not to the
  // list itself.
  ASSERT_TRUE(QScroller::hasScroller(list.viewport()));
  const QScrollerProperties props = QScroller::scroller(list.viewport())->scrollerProperties();
  EXPECT_EQ(props.scrollMetric(QScrollerProperties::VerticalOvershootPolicy)
                .value<QScrollerProperties::OvershootPolicy>(),
            QScrollerProperties::OvershootAlwaysOn);
  EXPECT_GT(props.scrollMetric(QScrollerProperties::OvershootScrollTime).toDouble(), 0.1);
}

// No fixture is used, so the controller gets its own clock and the test has to restore the static
// zero-length switch itself.
TEST(AnimationControllerTest, RunsOnTheClockOrJumpsWhenZeroLength) {
  VirtualClock clock;
  AnimationController c(300ms, nullptr, &clock);
  int done = 0;
  c.animateTo(1, QEasingCurve(QEasingCurve::Linear), [&] { ++done; });
  EXPECT_TRUE(c.isAnimating());
  clock.advance(150ms);
  // Half of 300 ms on a linear curve is 0.5. The margin of 0.06 is 18 ms of running time, enough
  // for a value that is one 16 ms frame behind.
  EXPECT_NEAR(c.value(), 0.5, 0.06);
  // 350 ms in total, past the end: the value must be exactly 1, the completion must have run once
  // and no timer may stay on the clock.
  clock.advance(200ms);
  EXPECT_EQ(c.value(), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(clock.pendingTimers(), 0);
  // Eased back with the ease-in curve; stopping drops the completion.
  c.animateTo(0, easeInCubicCurve(), [&] { ++done; });
  clock.advance(150ms);
  // The run goes from 1 down to 0, so an even pace would stand at 0.5 here; above 0.8 means that
  // less than a fifth of the way is done.
  EXPECT_GT(c.value(), 0.8);  // ease-in: slow to start
  c.stop();
  clock.advance(1s);
  EXPECT_EQ(done, 1);

  // The switch is shared by every controller, so it goes back right after the call. That works
  // because a zero-length run sets the value and calls the completion inside `animateTo`, with no
  // step of the clock.
  AnimationController::setZeroLength(true);
  c.animateTo(0, easeInCubicCurve(), [&] { ++done; });
  AnimationController::setZeroLength(false);
  EXPECT_EQ(c.value(), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

}  // namespace

namespace {

// The strongest difference of a picture's pixels from its corner (the background).
int kvtInkStrength(const QImage& image) {
  // The corner must be bare background, so callers keep what they measure away from (0, 0).
  const QColor back = image.pixelColor(0, 0);
  int most = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The result is the largest gap in a single channel, from 0 for a plain picture up to 255;
      // the gaps are not added up.
      most = std::max({most, std::abs(c.red() - back.red()), std::abs(c.green() - back.green()),
                       std::abs(c.blue() - back.blue())});
    }
  return most;
}

}  // namespace

// A disabled button must not read as tappable, whatever kind it is (the wizard's and the
// introduction's "Previous", the picker's "Add Files", the cards' buttons).
TEST_F(KitViewsTest, DisabledButtonsAreDrawnFaded) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  struct Case {
    const char* what;
    KitButton::Kind kind;
    QColor foreground, background;
  } cases[] = {
      {"text", KitButton::Kind::text, cs.primary, {}},
      {"filled", KitButton::Kind::filled, cs.onPrimary, cs.primary},
      {"tonal", KitButton::Kind::tonal, cs.onSecondaryContainer, cs.secondaryContainer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitButton::Look look;
    look.kind = c.kind;
    look.foreground = c.foreground;
    look.background = c.background;
    // The holder gives each button a known, opaque backdrop. A text button has no background of
    // its own, and the button's 10 px margin leaves the corner pixel to the surface colour.
    auto* holder = new QWidget(window.get());
    // Without this a child widget does not fill itself with its palette's window colour.
    holder->setAutoFillBackground(true);
    QPalette pal = holder->palette();
    pal.setColor(QPalette::Window, cs.surface);
    holder->setPalette(pal);
    holder->setGeometry(0, 0, 200, 60);
    auto* button = new KitButton(QIcon(), QStringLiteral("Previous"), look, holder);
    button->setGeometry(10, 10, 160, 40);
    holder->show();
    // Both pictures come from the same button, before and after disabling, so nothing but the
    // state differs.
    const int enabled = kvtInkStrength(holder->grab().toImage());
    button->setEnabled(false);
    const int disabled = kvtInkStrength(holder->grab().toImage());
    // A ratio suits strong and weak colour pairs alike: an enabled strength of 200 asks for less
    // than 120 when disabled.
    EXPECT_LT(disabled, enabled * 0.6);
    delete holder;
  }
}
