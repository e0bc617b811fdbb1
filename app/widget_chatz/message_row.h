// The row of one message in a chat column's list (`DynamicMessagesNotify::genWidget`): the
// day divider, the sender header, the body by message kind, the reactions strip, the status
// mark and the details line.
//
// Rules: the sender header shows above the oldest message of a run of one sender (and above
// any message whose older neighbour carries no header, and above the oldest row); own messages
// sit at the end (right), others at the start; an own message still waiting for its send is
// drawn at half opacity with a clock mark, a failed one at full opacity with an error mark.
// A tap on the row (outside its controls and its text) flips the message's details and rebuilds
// that row alone; a press on the text selects it (the list does not drag from there), a tap on a
// link opens it. The reactions strip is drawn 10 px higher than its place and swallows its taps.
// Transient rows (a reaction notice, an alias response) leave the list by themselves after
// 3 s and 8 s on the notifier's clock.
//
// Peer text (message contents, names) is always plain text.
#pragma once

#include <QtWidgets/QWidget>
#include <chrono>
#include <memory>
#include <optional>

#include "app/notify/named_row_values.h"
#include "app/widget_chatz/text_rows.h"
#include "app/widgetz/dynamic_list_widget.h"
#include "core/bloc/channel_state_ui.h"

class DynamicMessagesNotify;
class QMenu;

// One widget per row: the divider, the sender name, a text body (bubble, links, selection, the
// reaction bar) and the status mark are painted, laid out once per width; bodies of other kinds,
// the reactions strip and the details line are child widgets placed by the row.
class MessageRowW final : public QWidget, public ListRowPressKeeper {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kReactionNoticeLength{3000};
  static constexpr std::chrono::milliseconds kAliasResponseLength{8000};
  static constexpr int kReactionLift = 10;
  static constexpr int kSideMargin = 12;

  enum class StatusMark { none, pending, failed };

  MessageRowW(DynamicMessagesNotify& notify, MsgDataUIPtr message, size_t index, size_t length,
              const NamedRowValues& values, QWidget* parent = nullptr);

  const MsgDataUIPtr& message() const { return message_; }
  bool headerShown() const { return header_.has_value(); }
  bool pending() const { return pending_; }
  bool detailsShown() const { return details_ != nullptr; }
  // What the row shows, for its tests and its readers.
  std::optional<QString> senderName() const { return header_; }
  std::optional<QString> dividerLabel() const;
  StatusMark statusMark() const { return mark_; }
  // The block (divider, name, body, reactions) is drawn at this opacity.
  double blockOpacity() const { return pending_ ? 0.5 : 1.0; }
  // Where the parts lie in the row (empty when absent), at the row's width.
  QRect senderNameRect() const { return geometry_.name; }
  QRect bubbleRect() const { return geometry_.bubble; }
  QRect statusMarkRect() const { return geometry_.mark; }
  // The text body (none for other kinds).
  TextWidget* text() const { return text_.get(); }
  // The text's context menu at `pos` (row coordinates): "Copy", "Copy Link Location" over a
  // link, "Select All". The caller owns it.
  QMenu* createTextMenu(QPoint pos);

  // Whether the sender header is shown for row `index` of `list` (n = the list's length).
  static bool showsHeader(const MsgDataUIList& list, size_t index, size_t n);
  // The name shown with a reaction notice: the member's alias2, else alias, else uuid; the
  // message's own alias when the member is unknown or no channel was given.
  static std::string reactorName(const MsgDataUI& m, const ChannelStateUI* channel);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // Presses on the text, the name and the reaction bar stay with the row (no list drag).
  bool keepsPress(QPoint pos) const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  struct Geometry {
    int width = -1;
    int height = 0;
    int bodyHeight = -1;
    int stripHeight = -1;
    QRect divider, name, bubble, body, strip, mark, details;
  };
  enum class Press { none, row, name, text };

  QWidget* buildBody(const NamedRowValues& values);
  void paintBlock(QPainter& p) const;
  void onSenderTapped();
  const Geometry& geometryFor(int width) const;
  QPointF inBubble(QPointF pos) const { return pos - QPointF(geometry_.bubble.topLeft()); }
  bool onText(QPointF pos) const;
  void copySelection() const;

  DynamicMessagesNotify& notify_;
  MsgDataUIPtr message_;
  std::shared_ptr<ChannelStateUI> channel_;
  std::optional<DateDividerWidget> divider_;
  std::optional<QString> header_;
  std::unique_ptr<TextWidget> text_;
  QWidget* body_ = nullptr;
  QWidget* strip_ = nullptr;
  QWidget* details_ = nullptr;
  bool pending_ = false;
  // The theme the row took its colours from; a row painted under another is built anew.
  uint64_t themeGeneration_ = 0;
  bool rebuildAsked_ = false;
  StatusMark mark_ = StatusMark::none;
  mutable Geometry geometry_;
  Press press_ = Press::none;
  int selectionAnchor_ = 0;
  const LinkSpan* pressedLink_ = nullptr;
};
