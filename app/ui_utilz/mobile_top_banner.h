// The alert queue's fallback banner: no animation, no action button; a rounded box in the
// alert's colours, 8 from the overlay's left and right edges and 4 below the top offset, with
// the text centred in at most two lines (an ellipsis ends a longer one). A tap calls `onTap`.
#pragma once

#include <QtWidgets/QFrame>
#include <functional>

#include "app/ui_utilz/alert_data.h"

class QLabel;

class MobileTopBanner final : public QFrame {
 public:
  static constexpr int kSideInset = 8;
  static constexpr int kTopGap = 4;
  static constexpr int kRadius = 6;
  static constexpr int kFontPixels = 16;

  MobileTopBanner(QWidget* overlay, const AlertData& alert, int topOffset);

  void onTap(std::function<void()> handler) { onTap_ = std::move(handler); }
  // The text as shown: at most two lines.
  QString shownText() const;

  // `text` broken to fit `width` in at most two lines, the second elided at its end.
  static QString twoLines(const QString& text, const QFont& font, int width);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  QString text_;
  int topOffset_;
  QLabel* label_;
  std::function<void()> onTap_;
};
