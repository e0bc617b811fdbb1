// What a window really shows: its backing store as painted by the ordinary update path (no forced
// repaint), so a view left unpainted, see-through or painted over by a stale one is caught.
#pragma once

#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <cstdlib>

#include "tests/app/proc/fake_bg_port.h"

namespace vornel_test {

inline QImage shownImage(QWidget* window) {
  pumpEvents();
  return window->screen()->grabWindow(window->winId()).toImage();
}

inline int colorDistance(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// The pixels of `area` (window coordinates) that differ clearly from `background`: text or
// icons drawn there.
inline int inkPixels(const QImage& image, const QRect& area, QColor background) {
  int ink = 0;
  const QRect r = area & image.rect();
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (colorDistance(image.pixelColor(x, y), background) > 120) ++ink;
  return ink;
}

// Where `w` lies in its window.
inline QRect windowRect(const QWidget* w) { return {w->mapTo(w->window(), QPoint(0, 0)), w->size()}; }

}  // namespace vornel_test
