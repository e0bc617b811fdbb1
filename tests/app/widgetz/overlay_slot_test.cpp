// A positioned popup placed again while shown moves and resizes over 180 ms on the clock;
// its first placement is immediate.
#include "app/widgetz/overlay_slot.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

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

}  // namespace
