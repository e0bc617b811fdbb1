// "Join Chat Space": the fetched chat space's settings form (name read-only, relay pool shown),
// "Join Chat Space" and "Decline Invite". Joining or declining settles the background worker's
// one pending share package. Pushed as a page it closes with the result; embedded (the
// multi-column page's last column) it calls `onResult` and stays. After a join the page stays
// busy. Log lines name the chat space, never the invite code.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "app/dialogs/channel_edit_form.h"
#include "app/dialogs/invite_results.h"

class ChannelStateUI;
class QPushButton;
class QScrollArea;

class InviteConfirmationPage final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxContentWidth = 500;
  static constexpr int kNarrowScreen = 600;

  InviteConfirmationPage(std::shared_ptr<ChannelStateUI> channel, bool embedded,
                         std::function<void(InviteConfirmationResult)> onResult = nullptr,
                         QWidget* parent = nullptr);

  bool isBusy() const { return isBusy_; }
  ChannelEditForm* form() const { return form_; }
  QWidget* content() const { return content_; }
  QPushButton* joinButton() const { return join_; }
  QPushButton* declineButton() const { return decline_; }

  QCoro::Task<void> handleJoin();
  QCoro::Task<void> handleDecline();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The content's width: the page's rule, within the room beside a vertical scroll bar.
  void fitContent();
  QWidget* buildWelcomeSection();
  QWidget* buildActionButtons();
  void setBusy(bool on);
  void report(InviteConfirmationResult result);

  std::shared_ptr<ChannelStateUI> channel_;
  bool embedded_;
  std::function<void(InviteConfirmationResult)> onResult_;
  QPointer<ChannelEditForm> form_;
  QScrollArea* scrollPart_ = nullptr;
  QWidget* content_ = nullptr;
  QPushButton* join_ = nullptr;
  QPushButton* decline_ = nullptr;
  bool isBusy_ = false;
};
