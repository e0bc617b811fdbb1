// A positioned popup placed again while shown moves and resizes over 180 ms on the clock;
// its first placement is immediate. A centred popup fades in and out as a picture of itself,
// with no graphics effect on it at any time.
#include "app/widgetz/overlay_slot.h"

#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "app/widgetz/animation_controller.h"
#include "core/async/clock.h"

namespace {

using namespace std::chrono_literals;

TEST(OverlaySlotReshapeTest, APopupPlacedAgainMovesThereOver180Ms) {
  VirtualClock clock;
  AnimationController::setDefaultClock(&clock);
  QRect target(20, 30, 100, 40);
  {
    QWidget column;
    column.resize(400, 600);
    OverlaySlotW::Owner owner;
    owner.presentation = [](int) { return OverlaySlotW::Presentation::positionedPopup; };
    owner.build = [](int) { return new QLabel(QStringLiteral("popup")); };
    owner.place = [&](QSize, QSize) { return target; };
    auto* slot = new OverlaySlotW(std::move(owner), &column);
    column.show();
    slot->show(1);
    EXPECT_EQ(slot->content()->geometry(), target);

    // Expanded and moved up: half-way in time is well past half-way in place (ease-out).
    target = QRect(20, 10, 100, 240);
    slot->relayout();
    EXPECT_EQ(slot->content()->geometry(), QRect(20, 30, 100, 40));
    clock.advance(90ms);
    const QRect mid = slot->content()->geometry();
    EXPECT_LT(mid.y(), 20);
    EXPECT_GT(mid.y(), 10);
    EXPECT_GT(mid.height(), 140);
    EXPECT_LT(mid.height(), 240);
    clock.advance(90ms);
    EXPECT_EQ(slot->content()->geometry(), target);

    // A new target during a run starts from where the popup is.
    target = QRect(20, 200, 100, 40);
    slot->relayout();
    clock.advance(60ms);
    const QRect part = slot->content()->geometry();
    target = QRect(60, 200, 100, 40);
    slot->relayout();
    EXPECT_EQ(slot->content()->geometry(), part);
    clock.advance(180ms);
    EXPECT_EQ(slot->content()->geometry(), target);

    // New content starts in its place at once.
    slot->show(2);
    target = QRect(5, 5, 50, 50);
    slot->relayout();
    slot->show(1);
    EXPECT_EQ(slot->content()->geometry(), target);
  }
  AnimationController::setDefaultClock(nullptr);
}

// A card of one colour with a text field that takes the focus when shown.
class Card final : public QWidget {
 public:
  Card() {
    auto* column = new QVBoxLayout(this);
    field = new QLineEdit(this);
    column->addWidget(field);
    setMinimumSize(200, 120);
  }
  QLineEdit* field;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
  void showEvent(QShowEvent*) override { field->setFocus(); }
};

bool hasEffect(QWidget* w) {
  for (QWidget* c : w->findChildren<QWidget*>())
    if (c->graphicsEffect()) return true;
  return w->graphicsEffect() != nullptr;
}

TEST(OverlaySlotFadeTest, ACentredPopupFadesAsAPictureAndKeepsItsFocus) {
  VirtualClock clock;
  AnimationController::setDefaultClock(&clock);
  {
    QWidget column;
    column.resize(400, 600);
    OverlaySlotW::Owner owner;
    owner.build = [](int) { return new Card; };
    bool reset = false;
    owner.onReset = [&] { reset = true; };
    auto* slot = new OverlaySlotW(std::move(owner), &column);
    column.show();
    QApplication::setActiveWindow(&column);
    slot->show(1);
    QWidget* frame = slot->content();
    ASSERT_TRUE(frame);
    const QPoint middle = frame->geometry().center();
    const auto redness = [&] { return slot->grab().toImage().pixelColor(middle).red(); };

    // Half-way in: the card itself waits hidden, its picture is drawn part-way opaque.
    clock.advance(OverlaySlotW::kAnimationLength / 2);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(hasEffect(slot));
    const int halfIn = redness();
    EXPECT_GT(halfIn, 60);
    EXPECT_LT(halfIn, 250);
    // A press on the picture is not a tap on the barrier.
    QTest::mouseClick(slot, Qt::LeftButton, {}, middle);
    EXPECT_FALSE(reset);

    // Shown: the card itself, with the focus its field took.
    clock.advance(OverlaySlotW::kAnimationLength);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_FALSE(hasEffect(slot));
    EXPECT_EQ(redness(), 255);
    EXPECT_EQ(QApplication::focusWidget(), frame->findChild<Card*>()->field);

    // Out the same way, then gone.
    slot->hide();
    clock.advance(OverlaySlotW::kAnimationLength / 2);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_GT(redness(), 60);
    EXPECT_FALSE(reset);
    clock.advance(OverlaySlotW::kAnimationLength);
    EXPECT_TRUE(reset);
  }
  AnimationController::setDefaultClock(nullptr);
}

}  // namespace
