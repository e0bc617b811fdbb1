// "Delete Chat Space?": the modal confirmation of deleting (or leaving) a chat space. An admin may
// delete it for everyone; any other member may tell the others about leaving. Both choices are
// always sent (the one not offered as false). A false answer closes the dialog with an error
// alert; a failing call keeps it open (with an error alert) to retry or cancel; an answer that
// comes after the dialog has gone does nothing.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class ChannelStateUI;
class KitButton;
class QCheckBox;

class DeleteChannelDialog final : public QWidget {
  Q_OBJECT

 public:
  // The deletion: the chat space's dbid, deleteForEveryone, notifyMembersOnLeave.
  using DeleteAction = std::function<QCoro::Task<bool>(int64_t, bool, bool)>;

  // Without `deleteAction` the dialog calls AppActionsUI::deleteChannel.
  explicit DeleteChannelDialog(std::shared_ptr<ChannelStateUI> channel,
                               DeleteAction deleteAction = nullptr, QWidget* parent = nullptr);

  // Shows the dialog over the window of `context` (a tap outside dismisses it); completes when
  // it has closed.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<ChannelStateUI> channel,
                                DeleteAction deleteAction = nullptr);

  bool deleteForEveryone() const { return deleteForEveryone_; }
  bool notifyMembersOnLeave() const { return notifyMembersOnLeave_; }
  bool isDeleting() const { return isDeleting_; }
  // The one option offered (admins: "Delete for everyone", others: "Notify members ...").
  QCheckBox* option() const { return option_; }
  KitButton* cancelButton() const { return cancel_; }
  KitButton* deleteButton() const { return delete_; }

  QCoro::Task<void> runDelete();

 private:
  void setDeleting(bool on);

  std::shared_ptr<ChannelStateUI> channel_;
  DeleteAction deleteAction_;
  bool deleteForEveryone_ = false;
  bool notifyMembersOnLeave_ = false;
  bool isDeleting_ = false;
  QCheckBox* option_ = nullptr;
  KitButton* cancel_ = nullptr;
  KitButton* delete_ = nullptr;
};
