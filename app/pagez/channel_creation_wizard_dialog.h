// The "New Chat Space" wizard's view: join by invite code, or pick a chat style or one of the
// user's chat profiles, tune it, name the chat space, choose its relay pool (or, for an ultra
// secure profile, its orchestrator), set the preferences, review and create. The steps, the tile
// actions and the creation live in `ChannelCreationWizardDialogState`; this view draws the
// current step (a 200 ms cross-fade on the Clock between steps) and owns leaving.
//
//   std::optional<QVariant> r = co_await ChannelCreationWizardDialog::show(page, clock);
//   // after a creation: a ChannelCreationWizardPair {false, the chat space}; none when left
//
// Embedded (the multi-column page's last column), `onComplete` gets the result or none (Close),
// and an invite code goes to `onInviteCode`.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/dialogs/channel_creation_wizard_state.h"
#include "app/widgetz/chat_profile_editor_form_w.h"

class AnimationController;
class Clock;
class KitButton;
class QGraphicsOpacityEffect;
class QLabel;
class QToolButton;

// What the dialog closes with after a creation: (false, the created chat space).
struct ChannelCreationWizardPair {
  bool flag = false;
  ChannelStateUIPtr channel;
};
Q_DECLARE_METATYPE(ChannelCreationWizardPair)

// One tile of the style grid.
struct TileData {
  QString title;
  QIcon icon;
  std::optional<QString> subtitle;
  bool isSelected = false;
  std::function<void()> onTap, onCustomise, onQuickCreate;
};

class TemplateButton final : public QFrame {
  Q_OBJECT

 public:
  explicit TemplateButton(TileData data, QWidget* parent = nullptr);
  QToolButton* quickCreateButton() const { return quick_; }
  QToolButton* customiseButton() const { return customise_; }
  const TileData& data() const { return data_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TileData data_;
  QToolButton* quick_;
  QToolButton* customise_;
};

class ChannelCreationWizardDialog final : public QWidget {
  Q_OBJECT

 public:
  using State = ChannelCreationWizardDialogState;
  static constexpr std::chrono::milliseconds kFade{200};
  static constexpr int kMaxWidth = 400;
  static inline const QString kDiscardTitle = QStringLiteral("Discard setup?");

  ChannelCreationWizardDialog(bool embedded, State::OnComplete onComplete = {},
                              State::OnInviteCode onInviteCode = {}, Clock* clock = nullptr,
                              QWidget* parent = nullptr);
  ~ChannelCreationWizardDialog() override;

  // Opens the wizard as a modal dialog over `page`'s window that a tap outside does not close.
  static QCoro::Task<std::optional<QVariant>> show(QWidget* page, Clock* clock = nullptr);
  using QWidget::show;

  const std::shared_ptr<State>& state() const { return state_; }
  // The editor form of the page shown, if any.
  ChatProfileEditorFormW* editorForm() const { return editor_; }

  // The close icon of the dialog: at once at step 0, else after "Discard".
  QCoro::Task<void> handleClosePressed();
  // "Discard setup?": true for "Discard".
  QCoro::Task<bool> showExitConfirmation();
  // A back request while a creation runs: yes at step 0, else the confirmation.
  QCoro::Task<bool> onWillPop();
  // The add-relay sheet; the details page is drawn again when it closes.
  QCoro::Task<void> showAddRelayPoolModal();
  // Opens the advanced section of the preferences page (its editor form).
  void setAdvancedOpen(bool open);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void syncFromState();
  void showPage();
  void endFade();
  void refreshBar();
  // Enables "Add Chat Space" for a code, and says under the field when typed text holds none.
  void showInviteCheck();
  void leave();
  QWidget* buildCurrentPage();
  QWidget* buildInviteCodePage();
  QWidget* buildTemplateSelection();
  QWidget* buildTemplateOverviewPage();
  QWidget* buildChatProfileEditorPage();
  QWidget* buildDetailsPage();
  QWidget* buildRelayPoolSection();
  QWidget* buildOrchestratorSection();
  QWidget* buildNoRelayPoolsWarning();
  QWidget* buildNoOrchestratorsWarning();
  QWidget* buildSettingsPage();
  QWidget* buildReviewPage();

  std::shared_ptr<State> state_;
  Clock* clock_;
  QWidget* frame_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* current_ = nullptr;
  QWidget* bottomBar_ = nullptr;
  KitButton* previous_ = nullptr;
  KitButton* next_ = nullptr;
  KitButton* finish_ = nullptr;
  KitButton* create_ = nullptr;
  KitButton* addInvite_ = nullptr;
  QLabel* inviteError_ = nullptr;  // under the invite field: why the text is not a code
  QWidget* advancedBody_ = nullptr;
  QPointer<ChatProfileEditorFormW> editor_;
  // The effect of the page shown; a redraw deletes that page, and the effect with it.
  QPointer<QGraphicsOpacityEffect> fade_;
  AnimationController* motion_ = nullptr;
  int shownStep_ = -1;
  int shownVersion_ = -1;
  int shownEditorKey_ = -1;
  bool busyShown_ = false;
  bool leaving_ = false;
};
