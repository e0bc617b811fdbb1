// The settings page ("/settings", or embedded in the last column of the multi-column chat page):
// the default chat-space order and alert style, the theme, dark mode and theme font, the way to
// the chat profiles and the introduction, the application reset behind two confirmations, and
// the version. A double click on the title opens the developer page.
//
// Embedded, the page asks its host for further views through `onNavigate` and closes through
// `onClose`; on its own it pushes routes on its navigator. Every change goes through the
// application's look (`AppNotifier`), the in-memory user settings and the background worker.
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/bloc/sort_option.h"
#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/alert_face.h"
#include "app/widgetz/navigator.h"

class AnimationController;
class AppNotifier;
class Clock;
class DesktopAwareAppBar;
class FormSwitch;
class KitButton;
class QAbstractButton;
class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;
class TimerHandle;

// Defined with the multi-column page, which serves these requests.
enum class SettingsNavigationTarget;

class SettingsPage final : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static inline const QString kRouteName = QStringLiteral("/settings");
  static inline const QString kTestPageRoute = QStringLiteral("/TestPage");
  static inline const QString kChatProfilesRoute = QStringLiteral("/ChatProfilesPage");
  static constexpr std::chrono::milliseconds kChevronTurn{250};
  static constexpr std::chrono::milliseconds kPanelResize{300};
  static constexpr std::chrono::milliseconds kScrollDelay{250};
  static constexpr std::chrono::milliseconds kScrollRun{250};
  static constexpr int kSortBoxWidth = 160;
  static constexpr int kThemeBoxWidth = 264;

  SettingsPage(AppNotifier& notifier, bool isEmbedded = false, std::function<void()> onClose = {},
               std::function<void(SettingsNavigationTarget)> onNavigate = {},
               Clock* clock = nullptr, QWidget* parent = nullptr);
  ~SettingsPage() override;

  void initState() override;
  void didChangeDependencies() override;
  void onFirstFrame() override;
  void dispose() override;

  // The choices of the two dropdowns: shown at once, kept in the in-memory user settings and
  // stored; a new order then reaches every chat-space list.
  QCoro::Task<void> onSortOrderChosen(SortOption option);
  QCoro::Task<void> onAlertStyleChosen(AlertAnimation animation);
  // The theme entry at `row` of the dropdown (not the option's stored index).
  void onThemeChosen(int row);
  // The title's double click.
  void openDeveloperPage();
  void openChatProfiles();
  void openTutorial();
  // A tap on the "Reset App" row: opens or closes the panel; closing disarms.
  void toggleReset();
  // The panel's button: "Delete" arms, "Confirm" runs the reset.
  void pressResetButton();
  QCoro::Task<void> confirmReset();

  SortOption defaultSortOrder() const { return defaultSortOrder_; }
  AlertAnimation alertAnimation() const { return alertAnimation_; }
  bool isResetExpanded() const { return isResetExpanded_; }
  bool isResetArmed() const { return isResetArmed_; }
  bool isResetting() const { return isResetting_; }
  bool isEmbedded() const { return isEmbedded_; }

  DesktopAwareAppBar* appBar() const { return appBar_; }
  QLabel* titleLabel() const { return title_; }
  QToolButton* closeButton() const { return close_; }
  QComboBox* sortBox() const { return sortBox_; }
  QComboBox* alertBox() const { return alertBox_; }
  QComboBox* themeBox() const { return themeBox_; }
  FormSwitch* darkSwitch() const { return darkSwitch_; }
  FormSwitch* themeFontSwitch() const { return fontSwitch_; }
  KitButton* colorPickerButton() const { return colorButton_; }
  QAbstractButton* chatProfilesRow() const { return profilesRow_; }
  QAbstractButton* tutorialRow() const { return tutorialRow_; }
  QAbstractButton* resetRow() const { return resetRow_; }
  QWidget* resetPanel() const { return resetPanel_; }
  // "Delete" or "Confirm"; while the reset runs it shows a progress indicator instead.
  KitButton* resetButton() const { return resetButton_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QLabel* footer() const { return footer_; }
  // The chevron of the "Reset App" row, in degrees (0 closed, 90 open).
  double resetChevronAngle() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Builds the scrolling body anew in the theme in force, from the page's state and the
  // notifier's look.
  void rebuildBody();
  QWidget* buildBody();
  QWidget* buildResetPanel();
  void showResetState();
  void layoutResetPanel();
  // The open panel's height at its present width.
  int resetPanelFullHeight() const;
  QCoro::Task<void> openColorPicker();
  Clock& clock() const;

  AppNotifier& notifier_;
  bool isEmbedded_;
  std::function<void()> onClose_;
  std::function<void(SettingsNavigationTarget)> onNavigate_;
  Clock* clock_;
  AlertCapableMixin alerts_;

  SortOption defaultSortOrder_ = SortOption::smart;
  AlertAnimation alertAnimation_ = AlertAnimation::flipHorizontal;
  bool isResetExpanded_ = false;
  bool isResetArmed_ = false;
  bool isResetting_ = false;
  bool initialised_ = false;
  bool disposed_ = false;

  DesktopAwareAppBar* appBar_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QComboBox* sortBox_ = nullptr;
  QComboBox* alertBox_ = nullptr;
  QComboBox* themeBox_ = nullptr;
  FormSwitch* darkSwitch_ = nullptr;
  FormSwitch* fontSwitch_ = nullptr;
  KitButton* colorButton_ = nullptr;
  QAbstractButton* profilesRow_ = nullptr;
  QAbstractButton* tutorialRow_ = nullptr;
  QAbstractButton* resetRow_ = nullptr;
  QLabel* resetChevron_ = nullptr;
  QWidget* resetPanel_ = nullptr;
  QWidget* resetFrame_ = nullptr;
  KitButton* resetButton_ = nullptr;
  QLabel* footer_ = nullptr;

  AnimationController* chevronTurn_ = nullptr;
  AnimationController* panelSize_ = nullptr;
  AnimationController* scrollMotion_ = nullptr;
  std::unique_ptr<TimerHandle> scrollTimer_;
  QMetaObject::Connection notifierConnection_;
};
