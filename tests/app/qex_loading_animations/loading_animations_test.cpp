#include "qex_loading_animations/loading_animations.h"

#include <gtest/gtest.h>

#include <QtCore/QEasingCurve>
#include <chrono>
#include <memory>

#include "core/async/clock.h"
#include "qex_loading_animations/cubic_curves.h"
#include "qex_loading_animations/loading_geometry.h"

namespace {

using namespace std::chrono_literals;

// y of a cubic Bézier from (0,0) to (1,1) at x, solved by bisection: an independent reference.
double bezierAt(double x1, double y1, double x2, double y2, double x) {
  auto coord = [](double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
  };
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (coord(x1, x2, mid) < x ? lo : hi) = mid;
  }
  return coord(y1, y2, (lo + hi) / 2);
}

TEST(LoadingCurves, AreTheCubicBeziersNotQtsPolynomials) {
  for (double x : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    EXPECT_NEAR(easeInCubicCurve().valueForProgress(x), bezierAt(0.55, 0.055, 0.675, 0.19, x),
                1e-3);
    EXPECT_NEAR(easeOutCubicCurve().valueForProgress(x), bezierAt(0.215, 0.61, 0.355, 1.0, x),
                1e-3);
  }
  EXPECT_GT(std::abs(easeInCubicCurve().valueForProgress(0.5) -
                     QEasingCurve(QEasingCurve::InCubic).valueForProgress(0.5)),
            0.02);
  // Interval curves: 0 before, 1 after, the curve inside.
  EXPECT_EQ(loadingIntervalValue(0.1, 0.2, 0.4, true), 0);
  EXPECT_EQ(loadingIntervalValue(0.5, 0.2, 0.4, true), 1);
  EXPECT_NEAR(loadingIntervalValue(0.3, 0.2, 0.4, false), bezierAt(0.215, 0.61, 0.355, 1.0, 0.5),
              1e-3);
}

TEST(StretchedDotsGeometry, SizesAndDotsThroughTheCycle) {
  const double size = 50;
  const StretchedDotsGeometry at0 = stretchedDotsGeometry(size, 0);
  EXPECT_DOUBLE_EQ(at0.innerHeight, 50 / 1.3);
  EXPECT_DOUBLE_EQ(at0.dotWidth, 6.25);
  EXPECT_DOUBLE_EQ(at0.band.height(), 50 / 1.3);
  EXPECT_DOUBLE_EQ(at0.band.center().y(), 25);
  const double w = at0.dotWidth, top = at0.band.top(), bottom = at0.band.bottom();
  auto restsAtBottom = [&](const RoundedRectangle& d) {
    return std::abs(d.rect.height() - w) < 1e-9 && std::abs(d.rect.bottom() - bottom) < 1e-9;
  };
  auto restsAtTop = [&](const RoundedRectangle& d) {
    return std::abs(d.rect.height() - w) < 1e-9 && std::abs(d.rect.top() - top) < 1e-9;
  };
  // Columns spread with equal space between them, the first and last at the edges.
  EXPECT_DOUBLE_EQ(at0.dots[0].rect.left(), 0);
  EXPECT_DOUBLE_EQ(at0.dots[3].rect.right(), size);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(restsAtBottom(at0.dots[i]));
    EXPECT_DOUBLE_EQ(at0.dots[i].radius(), w / 2);  // a circle
  }
  const StretchedDotsGeometry at40 = stretchedDotsGeometry(size, 0.40);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(restsAtTop(at40.dots[i])) << i;
  // Dot 4 is still contracting into the top: taller than a circle, hanging below the top.
  const QRectF d4 = at40.dots[3].rect;
  EXPECT_GT(d4.height(), w + 0.1);
  EXPECT_GT(d4.top(), top + 0.05);
  EXPECT_LT(d4.bottom(), bottom);
  const StretchedDotsGeometry at97 = stretchedDotsGeometry(size, 0.97);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(restsAtBottom(at97.dots[i])) << i;
  // At the end of its upward stretch dot 1 is H / 1.7 long and lifted by H / 4.85.
  const QRectF stretched = stretchedDotsGeometry(size, 0.15 - 1e-9).dots[0].rect;
  EXPECT_NEAR(stretched.height(), at0.innerHeight / 1.7, 1e-3);
  EXPECT_NEAR(bottom - stretched.bottom(), at0.innerHeight / 4.85, 1e-3);
  // ...and the contracting layer takes over without a visible jump (the two anchors differ by
  // a few hundredths of a pixel by construction).
  const QRectF handedOver = stretchedDotsGeometry(size, 0.15).dots[0].rect;
  EXPECT_NEAR(handedOver.top(), stretched.top(), 0.05);
  EXPECT_NEAR(handedOver.height(), stretched.height(), 1e-3);
}

TEST(DotsTriangleGeometry, DotsTravelBetweenTheCorners) {
  const double size = 50;
  const DotsTriangleGeometry g0 = dotsTriangleGeometry(size, 0);
  const auto& c = g0.corners;
  EXPECT_NEAR(QLineF(c[0], c[1]).length(), 7.0 / 8 * size, 1e-9);
  EXPECT_NEAR(QLineF(c[1], c[2]).length(), 7.0 / 8 * size, 0.1);
  EXPECT_NEAR(QLineF(c[2], c[0]).length(), 7.0 / 8 * size, 0.1);
  auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 0.15; };
  auto mid = [](QPointF a, QPointF b) { return (a + b) / 2; };
  // Bottom: bottom-left -> bottom-right; right: bottom-right -> top; left: top -> bottom-left.
  const std::array<std::pair<QPointF, QPointF>, 3> travel = {
      {{c[0], c[1]}, {c[1], c[2]}, {c[2], c[0]}}};
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    const auto [from, to] = travel[s];
    EXPECT_TRUE(near(dotsTriangleGeometry(size, 0).sides[s].centre(), from));
    EXPECT_DOUBLE_EQ(dotsTriangleGeometry(size, 0).sides[s].length(), size / 8);
    const TriangleSide at4 = dotsTriangleGeometry(size, 0.4).sides[s];
    EXPECT_DOUBLE_EQ(at4.length(), size / 2);
    EXPECT_TRUE(near(at4.centre(), mid(from, to)));
    for (double v : {0.8, 0.9, 0.999}) {
      const TriangleSide rest = dotsTriangleGeometry(size, v).sides[s];
      EXPECT_TRUE(near(rest.centre(), to)) << v;
      EXPECT_DOUBLE_EQ(rest.length(), size / 8);
    }
    // Pills are round-ended: radius half their thickness.
    EXPECT_DOUBLE_EQ(at4.pill.radius(), size / 16);
  }
}

class LoadingWidgetsTest : public ::testing::Test {
 protected:
  VirtualClock clock;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

TEST_F(LoadingWidgetsTest, LoopRunsWhileShownAndNoTickComesAfterRemoval) {
  auto* dots = new StretchedDots(Qt::red, 50, clock, window.get());
  auto* tri = new DotsTriangle(Qt::blue, 34, clock, window.get());
  EXPECT_DOUBLE_EQ(dots->innerHeight(), 50 / 1.3);
  EXPECT_DOUBLE_EQ(dots->dotWidth(), 6.25);
  EXPECT_EQ(clock.pendingTimers(), 0);  // nothing runs before the view is shown
  window->show();
  EXPECT_TRUE(dots->loop().running());
  clock.advance(500ms);
  EXPECT_GT(dots->loop().ticks(), 20);
  EXPECT_NEAR(dots->loop().value(), 0.25, 0.01);         // 500 ms of a 2 s cycle
  EXPECT_NEAR(tri->loop().value(), 500.0 / 1200, 0.01);  // of a 1200 ms cycle
  clock.advance(1600ms);
  EXPECT_NEAR(dots->loop().value(), 0.05, 0.01);  // repeats forward from 0
  tri->hide();
  EXPECT_FALSE(tri->loop().running());
  const int triTicks = tri->loop().ticks();
  clock.advance(200ms);
  EXPECT_EQ(tri->loop().ticks(), triTicks);
  delete dots;
  delete tri;
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(clock.advance(1s), 0);
}

TEST_F(LoadingWidgetsTest, FactoryMakesBothIndicators) {
  std::unique_ptr<StretchedDots> dots(LoadingAnimations::stretchedDots(Qt::green, 24, clock));
  std::unique_ptr<DotsTriangle> tri(LoadingAnimations::dotsTriangle(Qt::green, 18, clock));
  EXPECT_EQ(dots->size(), QSize(24, 24));
  EXPECT_EQ(tri->size(), QSize(18, 18));
  EXPECT_EQ(dots->color(), QColor(Qt::green));
}

}  // namespace
