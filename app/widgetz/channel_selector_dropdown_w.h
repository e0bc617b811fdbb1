// The chat-space picker of the chat page's app bar and of each column header of the
// multi-column page. The face: the chat space's avatar at 24 (tinted with the user's own colour
// while its pool is connected, else on-surface-variant at alpha 150) or a chat bubble without a
// chat space; the `label`, else the chat space's name, else the `placeholder`; the unread badge;
// an arrow; a frame line (2 in the primary colour while open, 1 in the outline colour at alpha
// 100 while closed). A tap opens a drop-down panel below it.
//
// The panel is a frameless child above the window's content, with a transparent layer over the
// whole window under it that swallows every tap outside the panel and closes it. The panel is
// as wide as the face but 280 to 400 wide, 4 below the face, at most 450 high: the sort header,
// the sort chips that it folds open (with the "Chat Spaces List" action when the host has one),
// a divider, and the chat spaces grouped as the selector arranges them, taken when it opens
// (later model changes do not touch an open panel). The current chat space's row is tinted, its
// name semi-bold, with a check mark. Choosing a chat space calls `onChannelSelected` once and
// closes the panel; choosing a chip sets the application's order (never stored), re-sorts every
// list and folds the chips.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/bloc/sort_option.h"
#include "app/pagez/channel_spaces_list_w.h"
#include "app/widgetz/circle_badge.h"

class AnimationController;
class ChannelStateUI;
struct Theme;

// The panel's content: the sort header over the chat spaces.
class DropdownContent final : public QWidget {
  Q_OBJECT

 public:
  DropdownContent(std::shared_ptr<ChannelStateUI> channel, ChannelListSource source,
                  std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected,
                  std::function<void()> onChannelList, std::function<void()> onRebuild,
                  std::function<void()> onClose, QWidget* parent = nullptr);

  // The full-width sort header row of `option`: its icon, "Sort: <label>", a tune icon; a tap
  // flips `showSortChips`.
  QWidget* buildSortHeader(const Theme& theme, SortOption option);
  bool showSortChips() const { return showSortChips_; }
  void toggleSortChips();
  // A chip's choice: the application's order becomes `option` (not stored), every list hears of
  // it, the panel is rebuilt in it and the chips fold away.
  void onSortSelected(SortOption option);
  // The chips block (its height follows the fold), or null.
  QWidget* sortChips() const { return chips_; }
  // The chip of `option` while the chips are built, else null.
  QWidget* chipOf(SortOption option) const;
  // Header titles as "# <title>", rows as their names, top to bottom.
  QStringList shownEntries() const;
  // The row of a chat space, or null.
  QWidget* rowOf(int64_t dbid) const;
  QWidget* sortHeader() const { return sortHeader_; }

 private:
  void rebuild();

  std::shared_ptr<ChannelStateUI> channel_;
  ChannelListSource source_;
  std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected_;
  std::function<void()> onChannelList_, onRebuild_, onClose_;
  bool showSortChips_ = false;
  AnimationController* chipsMotion_;
  QWidget* sortHeader_ = nullptr;
  QWidget* chips_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* list_ = nullptr;
  QStringList shown_;
  std::map<int64_t, QPointer<QWidget>> rows_;
};

class ChannelSelectorDropdownW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelMinWidth = 280;
  static constexpr int kPanelMaxWidth = 400;
  static constexpr int kPanelGap = 4;
  static constexpr int kPanelMaxHeight = 450;
  static constexpr int kFaceHeight = 40;
  static constexpr int kFaceAvatarSize = 24;
  static constexpr int kRowAvatarSize = 32;
  static constexpr const char* kAvatarAsset = "assets/icon/pindle_outline.svg";

  ChannelSelectorDropdownW(std::shared_ptr<ChannelStateUI> channel,
                           std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected,
                           QString placeholder, std::optional<QString> label = std::nullopt,
                           std::function<void()> onChannelList = {}, ChannelListSource source = {},
                           QWidget* parent = nullptr);
  ~ChannelSelectorDropdownW() override;

  // What the face shows: the label, else the chat space's name, else the placeholder.
  QString title() const;
  const std::shared_ptr<ChannelStateUI>& channel() const { return channel_; }
  void setChannel(std::shared_ptr<ChannelStateUI> channel);

  void showOverlay();
  void removeOverlay();
  bool isOpen() const { return isOpen_; }
  // The open drop-down's layer (the whole window), or null.
  QWidget* overlayEntry() const { return overlayEntry_; }
  DropdownContent* content() const { return content_; }
  QWidget* panel() const { return panel_; }
  // The panel's width for a face of `faceWidth`.
  static int panelWidth(int faceWidth);
  // The avatar's tint on the face and the panel's rows: the user's own colour in the chat space
  // (32-bit ARGB) while its pool is connected, else on-surface-variant at alpha 150.
  static QColor avatarTint(const ChannelStateUI& channel);

  // The face's parts: the avatar (or chat bubble), the unread badge (null without unread
  // messages), where the title goes at `faceWidth`, and the frame line's width and colour.
  QWidget* leading() const { return leading_; }
  CircleBadge* badge() const { return badge_; }
  QRect titleRect(int faceWidth) const;
  int frameWidth() const { return isOpen_ ? 2 : 1; }
  QColor frameColor() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void placePanel();
  void buildFace();
  void placeFace();

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void(std::shared_ptr<ChannelStateUI>)> onChannelSelected_;
  QString placeholder_;
  std::optional<QString> label_;
  std::function<void()> onChannelList_;
  ChannelListSource source_;
  bool isOpen_ = false;
  bool isDisposing_ = false;
  QPointer<QWidget> overlayEntry_;
  QPointer<QWidget> panel_;
  QPointer<DropdownContent> content_;
  QPointer<QWidget> leading_;
  QPointer<CircleBadge> badge_;
};
