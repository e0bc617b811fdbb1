// A shown window for the kit's view tests, with animations at zero length unless a test runs
// them on its own virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <memory>

#include "app/widgetz/animation_controller.h"
#include "core/async/clock.h"

class KitWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimationController::setZeroLength(true);
    AnimationController::setDefaultClock(&clock);
    window->resize(500, 600);
    window->show();
  }
  void TearDown() override {
    window.reset();
    AnimationController::setDefaultClock(nullptr);
    AnimationController::setZeroLength(false);
  }
  // Lets queued work (a modal's opener resuming) run.
  static void drain() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // A left click at `at` (the centre by default), delivered to `w` as a window would.
  static void tap(QWidget* w, QPoint at = {}) {
    const QPointF local = at.isNull() ? QPointF(w->rect().center()) : QPointF(at);
    const QPointF global = w->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }

  VirtualClock clock;
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};
