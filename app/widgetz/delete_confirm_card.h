// The card that confirms deleting (or leaving) a chat space, in a column's overlay slot. An admin
// may delete it for everyone; any other member may tell the others about leaving. The delete
// request keeps running when the card is closed; an answer that arrives after the card has gone
// shows nothing.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "core/bloc/channel_state_ui.h"

class QAbstractButton;
class QCheckBox;
class ChatWidget;
class CardButton;

class DeleteConfirmContent final : public QWidget {
  Q_OBJECT

 public:
  DeleteConfirmContent(std::shared_ptr<ChannelStateUI> channel, std::function<void()> onCancel,
                       std::function<void()> onDeleted, QWidget* parent = nullptr);

  // "Are you sure you want to delete "<name>"?"
  static QString question(const ChannelStateUI& channel);

  bool deleteForEveryone() const { return deleteForEveryone_; }
  bool notifyMembersOnLeave() const { return notifyMembersOnLeave_; }
  bool isDeleting() const { return isDeleting_; }
  QCheckBox* option() const { return option_; }
  QAbstractButton* closeButton() const { return close_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* deleteButton() const;

  QCoro::Task<void> handleDelete();

 private:
  void refresh();

  std::shared_ptr<ChannelStateUI> channel_;
  std::function<void()> onCancel_, onDeleted_;
  bool deleteForEveryone_ = false;
  bool notifyMembersOnLeave_ = false;
  bool isDeleting_ = false;
  QCheckBox* option_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  CardButton* delete_ = nullptr;
};

// The card as the slot shows it: at most 90 % of the window's width and never wider than 400.
class ChatColumnOverlayDelete final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 400;

  ChatColumnOverlayDelete(std::shared_ptr<ChannelStateUI> channel, std::function<void()> onCancel,
                          std::function<void()> onDeleted, int windowWidth,
                          QWidget* parent = nullptr);
  DeleteConfirmContent* content() const { return content_; }

 private:
  DeleteConfirmContent* content_;
};

// The chat column's `deleteConfirm` content: "Cancel" and the close button hide the slot; after a
// deletion the slot hides and the page's leave action runs.
QWidget* buildChatColumnDeleteCard(ChatWidget* column);
