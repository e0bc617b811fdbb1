// The bodies of a chat list's event messages: a message that could not be decrypted, a clearing
// of all messages, the deletion of the chat space, a member leaving, an emoji shown large, a new
// alias and an alias shared with the user. Every text here comes from a peer and is shown as
// plain text. None of them carries reactions.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "core/async/clock.h"
#include "core/bloc/channel_state_ui.h"

class AnimationController;
class QAbstractButton;
class QGraphicsOpacityEffect;
class QScrollArea;

// A decryption failure: with diagnostics (`content2`) an error that expands to show them, else
// a notice that ignores taps. Made anew, it starts collapsed; its height moves over 200 ms.
class ChatDecryptErrorW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kResizeLength{200};
  static constexpr std::chrono::milliseconds kCopiedNoticeLength{2000};
  static constexpr int kDetailsMaxHeight = 200;
  static constexpr int kMaxBoxWidth = 520;

  explicit ChatDecryptErrorW(MsgDataUIPtr message, Clock* clock = nullptr,
                             QWidget* parent = nullptr);

  bool isError() const { return error_; }
  bool expanded() const { return expanded_; }
  void toggle();
  QWidget* chevron() const { return chevron_; }
  QWidget* header() const { return header_; }
  QScrollArea* detailsArea() const { return detailsArea_; }
  QAbstractButton* copyButton() const { return copy_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int boxWidth(int width) const;
  int boxHeight(int width, bool withDetails) const;
  void placeBox();

  MsgDataUIPtr message_;
  Clock& clock_;
  bool error_;
  bool expanded_ = false;
  QWidget* box_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* chevron_ = nullptr;
  QWidget* details_ = nullptr;
  QScrollArea* detailsArea_ = nullptr;
  QAbstractButton* copy_ = nullptr;
  AnimationController* motion_ = nullptr;
  int fromHeight_ = 0;
};

// "You deleted all messages" or "Owner (<name>) of this chat space deleted all messages", then
// the message's text (a summary) when it holds any.
class ChatClearMessagesW final : public QWidget {
 public:
  explicit ChatClearMessagesW(const MsgDataUI& message, QWidget* parent = nullptr);
  static QString headline(const MsgDataUI& message);
};

// The owner deleted the chat space.
class ChatDeletedChannelW final : public QLabel {
 public:
  static const QString kText;
  explicit ChatDeletedChannelW(QWidget* parent = nullptr);
};

// "<name> left the chat space".
class ChatLeaveChannelW final : public QLabel {
 public:
  explicit ChatLeaveChannelW(const MsgDataUI& message, QWidget* parent = nullptr);
};

// The message's text at size 100, at the sender's side.
class EmojiLargeWidget final : public QLabel {
 public:
  static constexpr int kPixelSize = 100;
  explicit EmojiLargeWidget(const MsgDataUI& message, QWidget* parent = nullptr);
};

// "<new> joined the chat space", or "<previous>  ->  <new>".
class AliasChangedWidget final : public QLabel {
 public:
  explicit AliasChangedWidget(const MsgDataUI& message, QWidget* parent = nullptr);
  static QString textFor(const MsgDataUI& message);
};

// Another member's alias shared with the user: shown for 8 s, fading out over its last second;
// then the message is marked removed and `onDone` takes it out of the list. A message already
// removed shows nothing. Going away earlier also marks it removed, so it never comes back.
class AliasResponseWidget final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kFadeStart{7000};
  static constexpr std::chrono::milliseconds kFadeLength{1000};
  static constexpr std::chrono::milliseconds kLifetime{8000};

  AliasResponseWidget(MsgDataUIPtr message, std::function<void()> onDone, Clock* clock = nullptr,
                      QWidget* parent = nullptr);
  ~AliasResponseWidget() override;

  bool showsBox() const { return box_ != nullptr && visible_; }
  // 1 while shown, falling to 0 over the fade.
  double opacity() const;
  QString text() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  MsgDataUIPtr message_;
  std::function<void()> onDone_;
  bool visible_ = true;
  QWidget* box_ = nullptr;
  QLabel* label_ = nullptr;
  QPointer<QGraphicsOpacityEffect> fade_;
  AnimationController* fadeMotion_ = nullptr;
  std::unique_ptr<TimerHandle> fadeTimer_, removeTimer_;
};
