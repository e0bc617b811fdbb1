// The introduction: concept slides, a decision page (start chatting, or learn about the
// technology), then the technical slides. Shown as a modal dialog filling the window (the splash
// page on the first run, the settings page on demand) or embedded in a chat column.
//
//   bool finished = co_await IntroWizardDialog::show(page);   // true: finished, false: skipped
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <vector>

class AnimationController;
class KitButton;
class QGraphicsOpacityEffect;
class QLabel;
class QProgressBar;
class QStackedLayout;
class QToolButton;

enum class IntroIcon {
  lightBulb,
  personOff,
  contacts,
  volunteer,
  compass,
  cloud,
  starOutline,
  bolt,
  house,
  palette
};

struct Slide {
  QString title;
  IntroIcon icon;
  QString subtitle;
  QStringList points;
};

class IntroWizardDialog final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDecisionPage = 4;
  static constexpr int kProgressPages = 10;
  static constexpr std::chrono::milliseconds kFade{200};

  explicit IntroWizardDialog(bool isEmbedded = false, std::function<void()> onClose = {},
                             QWidget* parent = nullptr);
  ~IntroWizardDialog() override;

  // Opens the wizard over `page`'s window; true when finished, false when skipped or closed
  // any other way.
  static QCoro::Task<bool> show(QWidget* page);
  using QWidget::show;

  // The page list as it stands: 5 pages, or 10 once the technical part is in.
  static std::vector<Slide> pagesFor(bool showTech);
  std::vector<Slide> pages() const { return pagesFor(showTech_); }

  int currentPage() const { return currentPage_; }
  bool showTech() const { return showTech_; }
  bool isLastPage() const { return currentPage_ + 1 == static_cast<int>(pages().size()); }
  double progress() const { return double(currentPage_ + 1) / kProgressPages; }

  void goToNext();
  void goToPrevious();
  void handleShowMeTech();
  void handleFinish();
  void handleSkip();

  // The page shown now (a slide page keyed "intro_page_" + index, or the decision page).
  QWidget* currentView() const { return current_; }
  QToolButton* closeAction() const { return closeAction_; }
  QProgressBar* progressBar() const { return progress_; }
  KitButton* skipButton() const { return skip_; }
  KitButton* previousButton() const { return previous_; }
  // "Next" or "Get Started"; hidden on the decision page.
  KitButton* nextButton() const { return next_; }
  KitButton* getStartedButton() const { return getStarted_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void showPage();
  QWidget* buildSlidePage(const Slide& slide, int index);
  QWidget* buildDecisionPage();
  void closeWith(bool finished);

  bool isEmbedded_;
  std::function<void()> onClose_;
  int currentPage_ = 0;
  bool showTech_ = false;
  QWidget* body_ = nullptr;
  QWidget* current_ = nullptr;
  QPointer<QGraphicsOpacityEffect> fade_;
  AnimationController* motion_ = nullptr;
  QToolButton* closeAction_ = nullptr;
  QProgressBar* progress_ = nullptr;
  KitButton* skip_ = nullptr;
  KitButton* previous_ = nullptr;
  KitButton* next_ = nullptr;
  KitButton* getStarted_ = nullptr;
};
