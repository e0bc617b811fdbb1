// The reaction popup of a chat column (quick emojis, copy or share, the expandable picker),
// the reaction badges under a message, the reactors overlay and the reaction notice.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "app/widget_chatz/message_reaction_menu.h"
#include "core/async/clock.h"

class QTabBar;
class QStackedWidget;

// One page of the picker: a painted grid of emojis (no widget per emoji), 10/8/6 columns at
// widths of at least 420/360/less, 6 px gaps and padding; a click reports the emoji.
class EmojiGridView final : public QWidget {
  Q_OBJECT

 public:
  EmojiGridView(QStringList emojis, QString emptyText, std::function<void(QString)> onEmoji,
                QWidget* parent = nullptr);
  static int columnsFor(int width);
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override { return {320, heightForWidth(320)}; }
  // The emoji under `pos`, or empty.
  QString emojiAt(QPoint pos) const;
  QRect cellRect(int index) const;
  const QStringList& emojis() const { return emojis_; }
  const QString& emptyText() const { return emptyText_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QStringList emojis_;
  QString emptyText_;
  std::function<void(QString)> onEmoji_;
};

class ReactionPopupContent final : public QWidget {
  Q_OBJECT

 public:
  ReactionPopupContent(MsgDataUIPtr message, std::shared_ptr<ChannelStateUI> channel,
                       int expandedMaxHeight, std::function<void(bool)> onExpandedChanged,
                       std::function<void()> onClose, std::function<void()> onShareAttachments,
                       QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  QSize sizeHint() const override;
  // The picker's tab names ("Recent" first) and the selected one; empty while collapsed.
  QStringList tabNames() const;
  int currentTab() const;
  void tapEmoji(const QString& emoji);

 private:
  void toggleExpanded();
  void buildPicker();

  MsgDataUIPtr message_;
  std::shared_ptr<ChannelStateUI> channel_;
  int expandedMaxHeight_;
  std::function<void(bool)> onExpandedChanged_;
  std::function<void()> onClose_;
  std::function<void()> onShare_;
  bool expanded_ = false;
  QWidget* picker_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  class QToolButton* toggle_ = nullptr;
  QStringList recentsAtBuild_;
};

// "<emoji> Reactions" with the names, or "No reactions yet".
class ChatColumnOverlayReactionDetails final : public QWidget {
  Q_OBJECT

 public:
  ChatColumnOverlayReactionDetails(const QString& emoji, const QStringList& names,
                                   std::function<void()> onClose, QWidget* parent = nullptr);
};

class ReactionBadgesWidget final : public QWidget {
  Q_OBJECT

 public:
  using Details = std::function<void(const std::string& emoji, const std::vector<std::string>&)>;
  ReactionBadgesWidget(const MsgDataUI::Reactions& reactions,
                       std::shared_ptr<ChannelStateUI> channel, Details showReactionDetails,
                       QWidget* parent = nullptr);
  // The reactors' names: member alias2, else alias, else uuid; "Me"; else the uuid.
  static std::vector<std::string> reactorNames(const std::vector<std::string>& uuids,
                                               const ChannelStateUI* channel);
  // A badge tap: the callback, else a plain dialog "<emoji> Reactions".
  void openReactors(const std::string& emoji);

 protected:
  // Taps beside the badges stay here: they do not reach the message row.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  MsgDataUI::Reactions reactions_;
  std::shared_ptr<ChannelStateUI> channel_;
  Details details_;
};

// "<name> sent reaction <emoji>": the emoji slides, fades from 1.5 s and grows over 3 s on the
// clock; `onComplete` runs at the end only while the notice is still on screen.
class ReactionNotificationWidget final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDuration{3000};
  ReactionNotificationWidget(QString emoji, QString name, std::function<void()> onComplete,
                             Clock& clock, QWidget* parent = nullptr);
  ~ReactionNotificationWidget() override;
  double opacity() const;
  double scale() const;
  double slide() const;  // in emoji widths

 protected:
  void paintEvent(QPaintEvent*) override;
  QSize sizeHint() const override;

 private:
  // 0..1 over the 3 s (a timed rule: it runs on the clock even where animations are off).
  double progress() const;
  void tick();
  void complete();

  QString emoji_, name_;
  std::function<void()> onComplete_;
  Clock& clock_;
  std::chrono::milliseconds startedAt_;
  std::unique_ptr<TimerHandle> tick_, end_;
};
