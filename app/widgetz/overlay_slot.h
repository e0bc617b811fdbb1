// One overlay slot: the dialogs of a column (or a page) shown inside its own area, one at a
// time, over a dimming barrier. Every overlay slot of the app is this widget; each owner brings
// its own table of kinds (an int, 0 = nothing) and its own state.
//
// - Presentations: a centred popup (fades in), a bottom sheet (from 20 px below the top to the
//   bottom, at most 400 wide with 16 px side margins, slides up from one full height below),
//   an anchored menu and a positioned popup (both placed by the owner, fading in).
// - The barrier: black at 32 % in a dark theme, 54 % in a light one, fading with the content.
//   A tap on it (or beside a sheet) closes the slot when the owner's rule allows it; a tap on
//   the content never does.
// - A positioned popup that is placed again while shown (it grew, or its anchor moved) moves
//   and resizes to its new place over 180 ms (ease-out cubic) instead of jumping.
// - One 250 ms animation on the project's Clock. `hide` runs it back; only when that run
//   completes, and only while the slot (and so its owner) still lives, is the slot reset (kind
//   0, content gone, the owner's reset). A `show` before that cancels the reset: the newly shown
//   content stays.
// - The content is placed again whenever its size hint changes (it grew or shrank while shown),
//   not only when the slot is resized.
// - Shown, the slot takes the focus unless its content took it; Escape closes it where a tap on
//   the barrier would.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>

class AnimationController;

class OverlaySlotW final : public QWidget {
  Q_OBJECT

 public:
  enum class Presentation { centredPopup, bottomSheet, anchoredMenu, positionedPopup };
  static constexpr std::chrono::milliseconds kAnimationLength{250};
  static constexpr std::chrono::milliseconds kReshapeLength{180};
  static constexpr double kBarrierOpacityDark = 0.32;
  static constexpr double kBarrierOpacityLight = 0.54;
  static constexpr int kSheetTopGap = 20;
  static constexpr int kSheetSideMargin = 16;
  static constexpr int kSheetMaxWidth = 400;

  struct Owner {
    std::function<Presentation(int kind)> presentation;
    // The content of a kind from the owner's current state; none: an empty box.
    std::function<QWidget*(int kind)> build;
    // Whether a tap on the barrier closes the slot now (absent: always).
    std::function<bool()> canDismissByBarrier;
    // Where an anchored menu or positioned popup goes, in the slot's coordinates, for a content
    // of `hint` size; an empty rectangle shows nothing.
    std::function<QRect(QSize slot, QSize hint)> place;
    // The owner's own state goes back to closed.
    std::function<void()> onReset;
  };

  // Covers `parent` and follows its size.
  OverlaySlotW(Owner owner, QWidget* parent);
  ~OverlaySlotW() override;

  int kind() const { return kind_; }
  bool isOpen() const { return kind_ != 0; }
  bool isClosing() const { return closing_; }
  QWidget* content() const { return frame_; }
  // The animation's position, 0..1.
  double progress() const;

  // Shows `kind` at once (replacing what is shown) and runs the animation forward from 0.
  void show(int kind);
  // Builds the current kind's content again from the owner's state, without animation.
  void rebuild();
  // Runs the animation back; the slot resets when that run completes.
  void hide();
  // What a tap on the barrier does.
  void barrierTapped();
  // Places the content again (its size hint changed).
  void relayout() { placeContent(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void placeContent();
  // Puts the positioned popup at `at`, moving there over the reshape run once it has a place.
  void placePositioned(const QRect& at);
  // One step of the fade at `opacity`; `placed` when the frame has a place to show in.
  void fadeStep(double opacity, bool placed);
  void resetNow();
  // Lets the frame go (hidden at once, deleted later) with its fade's picture and focus.
  void dropFrame();

  Owner owner_;
  AnimationController* motion_;
  AnimationController* reshape_;
  QRect reshapeFrom_, reshapeTo_;
  QPointer<QWidget> frame_;
  // The frame that has been placed at least once (a new frame starts where it belongs).
  QPointer<QWidget> placedFrame_;
  int kind_ = 0;
  // Whether the frame fades in and out. While it fades, the slot paints a picture of it at the
  // fade's opacity and the frame itself is hidden (no graphics effect: on a real screen one
  // painted an empty, dark card in place of the content); the control that had the focus gets
  // it back when the frame shows.
  bool fades_ = false;
  QPixmap fadeShot_;
  QPointer<QWidget> fadeFocus_;
  QMetaObject::Connection focusWatch_;
  bool grabbing_ = false;
  bool closing_ = false;
  bool pressed_ = false;
};
