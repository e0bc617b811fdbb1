// The shared sheet: a box at most 400 wide in the surface colour, top corners rounded by 20,
// content padded 10 left and right. Placed directly as a page's overlay panel, or shown as a
// modal sheet that slides up from below the window.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QVariant>
#include <QtWidgets/QWidget>
#include <chrono>
#include <optional>

class StyledSheetContainer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 400;
  static constexpr std::chrono::milliseconds kSlide{300};

  explicit StyledSheetContainer(QWidget* content, std::optional<int> maxHeight = std::nullopt,
                                QWidget* parent = nullptr);

  // The height the box may take when `available` is offered: the given maximum (else
  // StdWidgetz::sheetMaxHeight of its page), never more than available - 20.
  int effectiveMaxHeight(int available) const;
  // The height the box takes at `width` when `available` is offered.
  int heightFor(int width, int available) const;
  QWidget* content() const { return content_; }
  // Placed directly, the box is as tall as its content within its maximum for the parent's
  // height.
  QSize sizeHint() const override;

  // Where a modal sheet may lie in a window: 16 from the sides, the top inset + 76 from the top,
  // the keyboard's height from the bottom.
  static QRect sheetArea(const QRect& window, int topInset, int keyboardHeight);

  // Shows `content` as a modal sheet over the window of `page`; the value it closes with, none
  // when dismissed (a tap on the barrier).
  static QCoro::Task<std::optional<QVariant>> show(QWidget* page, QWidget* content);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QWidget* content_;
  std::optional<int> maxHeight_;
};
