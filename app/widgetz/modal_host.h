// One way to open sheets, dialogs and popup menus: the content goes over the whole window on a
// barrier, and the opener awaits the value the modal is closed with (none when dismissed).
//
//   std::optional<QVariant> r = co_await ModalHost::show(page, content, options);
//   ...inside the content: ModalHost::close(this, QVariant(true));
//
// For now a modal is an overlay widget over the top-level window; it goes with the window.
// A modal removed by any other way (its window closed) completes as dismissed, so an opener
// never waits forever. The opener resumes from the event loop after the overlay is hidden.
// The content is laid out again whenever its size hint changes, not only on a window resize.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "app/widgetz/navigator.h"

class AnimationController;

struct ModalOptions {
  enum class Transition { none, slideUp };

  QColor barrier = QColor(0, 0, 0, 138);
  bool barrierDismissible = true;
  QString barrierLabel;  // the barrier's accessible name
  // Sets the content's geometry inside the overlay's rectangle (the whole window).
  std::function<void(QWidget* content, const QRect& overlay)> layout;
  Transition transition = Transition::none;
  std::chrono::milliseconds transitionLength{0};
};

// A modal's outcome is a route's: the opener awaits it the same way.
using ModalOutcome = RouteOutcome;
using ModalOutcomeWait = RouteOutcomeWait;

class ModalOverlay final : public QWidget {
  Q_OBJECT

 public:
  ModalOverlay(QWidget* window, QWidget* content, ModalOptions options,
               std::shared_ptr<ModalOutcome> outcome);
  ~ModalOverlay() override;

  QWidget* content() const { return content_; }
  // Closes with `value` (none: dismissed); a second call does nothing.
  void finish(std::optional<QVariant> value);
  bool closing() const { return closing_; }
  QRect contentTarget() const { return target_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void relayout();
  // Hands the outcome to the opener (from the event loop); removes the overlay unless it is
  // already being destroyed.
  void complete(std::optional<QVariant> value, bool removeOverlay);

  QPointer<QWidget> content_;
  ModalOptions options_;
  std::shared_ptr<ModalOutcome> outcome_;
  AnimationController* motion_ = nullptr;
  QRect target_;
  bool closing_ = false;
};

class ModalHost {
 public:
  // Shows `content` (the overlay takes it) over the window of `page`.
  static QCoro::Task<std::optional<QVariant>> show(QWidget* page, QWidget* content,
                                                   ModalOptions options);
  // Closes the modal that holds `inside` with `value`; does nothing outside a modal.
  static void close(QWidget* inside, QVariant value);
  static void dismiss(QWidget* inside);
  // The modals open over `window`, bottom first (closing ones left out).
  static QList<ModalOverlay*> open(QWidget* window);
};
