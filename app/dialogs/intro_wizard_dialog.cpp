/*
 * Runs a paged introduction in which one index and one flag decide what is on screen. The
 * navigation handlers change currentPage_ or showTech_ and then call showPage, which builds the
 * page afresh, swaps it into body_, starts the fade and sets the progress bar and buttons to
 * match. The slide texts come from pagesFor, whose list grows once the technical part is asked
 * for. Finishing and skipping both end in closeWith, which calls the owner's callback when
 * embedded and otherwise closes the modal with a bool that show() is awaiting.
 */
#include "app/dialogs/intro_wizard_dialog.h"

#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"

namespace {

// An em dash with a space on each side, joined between a term and its explanation in some of the
// points.
const QString kIntroDash = QStringLiteral(" \u2014 ");

// The slide icons, drawn from the colour emoji font.
QString introIconGlyph(IntroIcon icon) {
  // There is no default case, so an icon added to the enum without a case here falls through to
  // the empty string and gives a blank circle. The cloud carries the variation selector U+FE0F,
  // which asks for its emoji form; the star has none.
  switch (icon) {
    case IntroIcon::lightBulb:
      return QStringLiteral("\U0001F4A1");
    case IntroIcon::personOff:
      return QStringLiteral("\U0001F645");
    case IntroIcon::contacts:
      return QStringLiteral("\U0001F4C7");
    case IntroIcon::volunteer:
      return QStringLiteral("\U0001FAF6");
    case IntroIcon::compass:
      return QStringLiteral("\U0001F9ED");
    case IntroIcon::cloud:
      return QStringLiteral("\u2601\uFE0F");
    case IntroIcon::starOutline:
      return QStringLiteral("\u2606");
    case IntroIcon::bolt:
      return QStringLiteral("\u26A1");
    case IntroIcon::house:
      return QStringLiteral("\U0001F3E0");
    case IntroIcon::palette:
      return QStringLiteral("\U0001F3A8");
  }
  return {};
}

// The icon (56 px) in a filled circle of the primary-container colour.
QLabel* introIconCircle(IntroIcon icon) {
  // The colours are read when the page is built. Since showPage rebuilds the page on each change,
  // a new page takes the current theme, while the title bar and buttons keep the colours read in
  // the constructor.
  const ColorScheme& scheme = ThemeFactory::current().scheme;
  auto* label = new QLabel(introIconGlyph(icon));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  // The border radius below must stay half of this side (96 / 2 = 48), or the background is no
  // longer a circle.
  label->setFixedSize(96, 96);
  label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 48px;"
                                      " font-size: 56px; }")
                           .arg(scheme.primaryContainer.name(), scheme.onPrimaryContainer.name()));
  return label;
}

// Wraps a page so that long text scrolls instead of being cut off, and lets the wizard's
// background show through. The scroll area takes ownership of `content`, whose layout must be set
// before this call.
QWidget* introScrolling(QWidget* content, const QString& name) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(name);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  scroll->viewport()->setAutoFillBackground(false);
  // This has to follow setWidget, which switches the content's automatic background fill on.
  content->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

// Builds the list anew on each call and returns it by value. The technical slides are only
// appended, so indexes 0 to 4 mean the same page with or without them, and currentPage_ stays
// valid when the flag changes.
std::vector<Slide> IntroWizardDialog::pagesFor(bool showTech) {
  // The order matters: the last entry here sits at index 4, which is kDecisionPage. A slide added
  // before it means changing that constant too. Its points are empty because buildDecisionPage
  // shows buttons in their place.
  std::vector<Slide> pages{
      {QStringLiteral("Concepts of Vornel"),
       IntroIcon::lightBulb,
       QStringLiteral("Let's learn how to use the app."),
       {QStringLiteral("Privacy and ownership at the core"),
        QStringLiteral("Decentralized messaging infrastructure"),
        QStringLiteral("Chat spaces and relay networks")}},
      {QStringLiteral("No Accounts"),
       IntroIcon::personOff,
       QStringLiteral("There is no account to use this service."),
       {QStringLiteral("No email required"), QStringLiteral("No phone number required"),
        QStringLiteral("No username required"), QStringLiteral("No social media required"),
        QStringLiteral("No contacts list")}},
      {QStringLiteral("Contact List"),
       IntroIcon::contacts,
       QStringLiteral("Privacy-first identity management."),
       {QStringLiteral("There is no contact list"),
        QStringLiteral("When you join a new chat space, you set an alias"),
        QStringLiteral("You can re-use an alias across any chat space"),
        QStringLiteral("No universal identity or local account") + kIntroDash +
            QStringLiteral("each chat space has a unique alias")}},
      {QStringLiteral("Vornel is FREE"),
       IntroIcon::volunteer,
       QStringLiteral("No corporate servers means you have options."),
       {QStringLiteral("Using an invite code, you can join any chat space"),
        QStringLiteral("The relay service is provided by the creator of the chat space"),
        QStringLiteral("You can host your own private relay"),
        QStringLiteral("Your relay can handle thousands of chat spaces"),
        QStringLiteral("Share your relays with anyone")}},
      {QStringLiteral("Learn More or Get Started"),
       IntroIcon::compass,
       QStringLiteral("Ready to start chatting? Or learn more about the technology?"),
       {}},
  };
  if (!showTech) return pages;
  // These five take indexes 5 to 9 and bring the total to 10. kProgressPages is a separate
  // constant, so it must be changed together with the number of slides for the bar to end full.
  const std::vector<Slide> tech{
      {QStringLiteral("Where are your messages?"),
       IntroIcon::cloud,
       QStringLiteral(
           "Traditional messaging platforms store your data in ways you cannot control."),
       {QStringLiteral("Corporate servers can put your messages anywhere in \"the cloud\""),
        QStringLiteral("Decentralized networks will put your messages on any number of nodes"),
        QStringLiteral("Blockchains will put your your data in public indefinitely")}},
      {QStringLiteral("Vornel is special"),
       IntroIcon::starOutline,
       QStringLiteral("We take a radically different approach to messaging infrastructure."),
       {QStringLiteral("No corporate servers"), QStringLiteral("No blockchains"),
        QStringLiteral("No decentralized corporate/crowd-sourced networks"),
        QStringLiteral("Own your messages"),
        QStringLiteral("Own the entire messaging infrastructure"),
        QStringLiteral("Your messages are stored on your relay")}},
      {QStringLiteral("Ephemeral Relays"),
       IntroIcon::bolt,
       QStringLiteral("Relays are designed to be lightweight yet incredibly powerful."),
       {QStringLiteral("Each relay is light-weight micro-service"),
        QStringLiteral("Each relay is designed to be destroyed and recreated"),
        QStringLiteral("Each relay can handle thousands of chat spaces")}},
      {QStringLiteral("Hyper Local"),
       IntroIcon::house,
       QStringLiteral("Keep your conversations truly private and local."),
       {QStringLiteral("Your messages will never leave the building"),
        QStringLiteral("Create chat spaces that are only visible in your building")}},
      {QStringLiteral("Chat Styles"),
       IntroIcon::palette,
       QStringLiteral("A default set of chat styles get you started with new chat groups."),
       {QStringLiteral("Just Chat'n") + kIntroDash +
            QStringLiteral("general chat with friends or randos"),
        QStringLiteral("Family") + kIntroDash +
            QStringLiteral("more personal chats, share your real name"),
        QStringLiteral("Bro's") + kIntroDash + QStringLiteral("for the typical bro group chat"),
        QStringLiteral("Ultra Secure") + kIntroDash +
            QStringLiteral("the most private and intimate chat on earth")}},
  };
  pages.insert(pages.end(), tech.begin(), tech.end());
  return pages;
}

// `onClose` is called only in embedded mode; a modal wizard reports through ModalHost instead. The
// widgets are created first and showPage comes last, because it uses body_, the progress bar, the
// buttons and motion_.
IntroWizardDialog::IntroWizardDialog(bool isEmbedded, std::function<void()> onClose,
                                     QWidget* parent)
    : QWidget(parent), isEmbedded_(isEmbedded), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("IntroWizardDialog"));
  const Theme& theme = ThemeFactory::current();
  const ColorScheme& scheme = theme.scheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 16);
  column->setSpacing(12);

  // Title bar.
  auto* bar = new QHBoxLayout;
  auto* title =
      MyText::label(QStringLiteral("Welcome to Vornel"), TextStyle(scheme.onSurface, 22, 500));
  title->setAlignment(Qt::AlignCenter);
  // Offsets the close button at the other end of the bar so that the title stays roughly centred.
  // Without that button no offset is needed.
  bar->addSpacing(isEmbedded_ ? 40 : 0);
  bar->addWidget(title, 1);
  // Only an embedded wizard has this button, so closeAction() returns null for a modal one. It
  // calls the callback directly, the same effect closeWith has in embedded mode.
  if (isEmbedded_) {
    closeAction_ = new QToolButton;
    closeAction_->setAutoRaise(true);
    closeAction_->setIcon(kitIcon(KitIcon::close, scheme.onSurface));
    closeAction_->setToolTip(QStringLiteral("Close"));
    connect(closeAction_, &QToolButton::clicked, this, [this] {
      if (onClose_) onClose_();
    });
    bar->addWidget(closeAction_);
  }
  column->addLayout(bar);

  // Holds one page at a time and, with the only stretch in the column, takes the height the bars
  // leave over.
  body_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(body_, 1);

  auto* progressRow = new QHBoxLayout;
  progress_ = new QProgressBar;
  // The bar counts in whole numbers, so the fraction from progress() is scaled to thousandths in
  // showPage.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progress_->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; }"
                                          " QProgressBar::chunk { background: %2; }")
                               .arg(scheme.surfaceContainerHighest.name(), scheme.primary.name()));
  // Shared by Skip and Previous, which keeps the two secondary buttons alike.
  KitButton::Look textLook;
  textLook.kind = KitButton::Kind::text;
  textLook.foreground = scheme.primary;
  skip_ = new KitButton(QIcon(), QStringLiteral("Skip"), textLook);
  connect(skip_, &QAbstractButton::clicked, this, [this] { handleSkip(); });
  progressRow->addWidget(progress_, 1);
  progressRow->addWidget(skip_);
  column->addLayout(progressRow);

  auto* navRow = new QHBoxLayout;
  previous_ = new KitButton(QIcon(), QStringLiteral("Previous"), textLook);
  connect(previous_, &QAbstractButton::clicked, this, [this] { goToPrevious(); });
  KitButton::Look filled;
  filled.kind = KitButton::Kind::filled;
  filled.background = scheme.primary;
  filled.foreground = scheme.onPrimary;
  next_ = new KitButton(QIcon(), QStringLiteral("Next"), filled);
  connect(next_, &QAbstractButton::clicked, this, [this] { goToNext(); });
  // Shares the row with Next; showPage lets at most one of the two be visible.
  getStarted_ = new KitButton(QIcon(), QStringLiteral("Get Started"), filled);
  connect(getStarted_, &QAbstractButton::clicked, this, [this] { handleFinish(); });
  navRow->addWidget(previous_);
  navRow->addStretch(1);
  navRow->addWidget(next_);
  navRow->addWidget(getStarted_);
  column->addLayout(navRow);

  // One controller serves all pages. The slot reads fade_ when it runs, so the value goes to the
  // page shown now, and the QPointer turns null if that page's effect has been destroyed.
  motion_ = new AnimationController(kFade, this);
  connect(motion_, &AnimationController::valueChanged, this, [this](double v) {
    if (fade_) fade_->setOpacity(v);
  });
  showPage();
}

// The child widgets, the current page among them, are deleted by QWidget's own destructor.
IntroWizardDialog::~IntroWizardDialog() = default;

// Brings the screen in line with currentPage_ and showTech_, so it has to be called after each
// change to either. The page is built from scratch, which means that scroll positions are not kept
// when going back.
void IntroWizardDialog::showPage() {
  const std::vector<Slide> list = pages();
  // The decision page is chosen by its index, not by its content. For the others, at() throws if
  // the index lies outside the list, and `list` must outlive the call because the slide is passed
  // by reference.
  QWidget* view = currentPage_ == kDecisionPage
                      ? buildDecisionPage()
                      : buildSlidePage(list.at(static_cast<size_t>(currentPage_)), currentPage_);
  // Empty on the first call. Later the old page leaves the layout at once but is deleted only from
  // the event loop, since this method may be running inside the click of a button on that very
  // page, as with "Learn more about the Tech".
  if (current_) {
    body_->layout()->removeWidget(current_);
    current_->hide();
    current_->deleteLater();
  }
  current_ = view;
  body_->layout()->addWidget(view);
  view->show();
  // Every change of page fades the new page in.
  fade_ = new QGraphicsOpacityEffect(view);
  // The new page starts fully transparent so that it does not flash before the fade. The effect
  // belongs to the page and goes away with it.
  fade_->setOpacity(0);
  view->setGraphicsEffect(fade_);
  // A page change can come while the last fade is still running. Stopping and resetting to 0 makes
  // the new page fade from the start; fade_ must already point to the new effect here.
  motion_->stop();
  motion_->setValue(0);
  motion_->animateTo(1.0, QEasingCurve(QEasingCurve::Linear));

  const bool decision = currentPage_ == kDecisionPage;
  // Adding 0.5 rounds to the nearest step, so a product just below 300 still gives 300. The first
  // page gives 1/10, or 100, the decision page 500 and the tenth page 1000.
  progress_->setValue(static_cast<int>(progress() * 1000 + 0.5));
  previous_->setEnabled(currentPage_ > 0);
  // The decision test is needed because, before the technical part is in, page 4 is also the last
  // page (4 + 1 == 5) and would show "Get Started" beside its own two buttons.
  getStarted_->setVisible(!decision && isLastPage());
  next_->setVisible(!decision && !isLastPage());
}

// Lays out icon, title, subtitle and points from top to bottom. `index` serves only to name the
// scroll area, and the page has no parent until showPage puts it into the layout.
QWidget* IntroWizardDialog::buildSlidePage(const Slide& slide, int index) {
  const ColorScheme& scheme = ThemeFactory::current().scheme;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(8, 16, 8, 16);
  column->setSpacing(12);
  column->addWidget(introIconCircle(slide.icon), 0, Qt::AlignHCenter);
  auto* title = MyText::label(slide.title, TextStyle(scheme.onSurface, 28, 700));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  column->addWidget(title);
  auto* indented = new QVBoxLayout;
  indented->setContentsMargins(24, 8, 8, 0);
  indented->setSpacing(10);
  auto* subtitle = MyText::label(slide.subtitle, TextStyle(scheme.onSurfaceVariant, 16));
  subtitle->setWordWrap(true);
  indented->addWidget(subtitle);
  indented->addWidget(
      MyText::label(QStringLiteral("Key points"), TextStyle(scheme.onSurface, 16, 600)));
  // One row for each point. The labels share one object name, so looking them up by name gives
  // them in a group rather than singly.
  for (const QString& point : slide.points) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* check = new QLabel;
    check->setPixmap(kitIconPixmap(scheme.primary, 20, [](QPainter& p) {
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
    }));
    auto* text = MyText::label(point, TextStyle(scheme.onSurface, 15));
    text->setObjectName(QStringLiteral("IntroPoint"));
    text->setWordWrap(true);
    // Keeps the check mark beside the first line when a long point wraps.
    row->addWidget(check, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    indented->addLayout(row);
  }
  column->addLayout(indented);
  // Takes up the spare height, so a short slide stays at the top.
  column->addStretch(1);
  return introScrolling(content, QStringLiteral("intro_page_%1").arg(index));
}

// Unlike a slide page, this one is centred vertically, by the equal stretches above and below, and
// carries the buttons that lead on from it.
QWidget* IntroWizardDialog::buildDecisionPage() {
  const ColorScheme& scheme = ThemeFactory::current().scheme;
  // The short list is enough, as the decision slide is in both. It must be a copy: the list is a
  // temporary, and a reference into it would dangle after this line.
  const Slide decision = pagesFor(false).at(kDecisionPage);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(8, 16, 8, 16);
  column->setSpacing(16);
  column->addStretch(1);
  column->addWidget(introIconCircle(decision.icon), 0, Qt::AlignHCenter);
  auto* title = MyText::label(decision.title, TextStyle(scheme.onSurface, 28, 700));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  column->addWidget(title);
  auto* subtitle = MyText::label(decision.subtitle, TextStyle(scheme.onSurfaceVariant, 16));
  subtitle->setAlignment(Qt::AlignCenter);
  subtitle->setWordWrap(true);
  column->addWidget(subtitle);
  // The size and shape common to both buttons; each look below copies it and adds only its kind
  // and colours.
  KitButton::Look big;
  big.height = 112;
  big.fontSize = 16;
  big.shrinkWrap = false;
  big.radius = 16;
  KitButton::Look tonal = big;
  tonal.kind = KitButton::Kind::tonal;
  tonal.background = scheme.primaryContainer;
  tonal.foreground = scheme.onPrimaryContainer;
  KitButton::Look filled = big;
  filled.kind = KitButton::Kind::filled;
  filled.background = scheme.primary;
  filled.foreground = scheme.onPrimary;
  auto* begin = new KitButton(QIcon(), QStringLiteral("Begin Chatting"), tonal);
  begin->setObjectName(QStringLiteral("IntroBeginChatting"));
  auto* tech = new KitButton(QIcon(), QStringLiteral("Learn more about the Tech"), filled);
  tech->setObjectName(QStringLiteral("IntroLearnTech"));
  connect(begin, &QAbstractButton::clicked, this, [this] { handleFinish(); });
  connect(tech, &QAbstractButton::clicked, this, [this] { handleShowMeTech(); });
  column->addWidget(begin);
  column->addWidget(tech);
  column->addStretch(1);
  return introScrolling(content, QStringLiteral("intro_decision"));
}

// The limit follows the list as it stands. Without the technical part the last index is 4, so a
// call on the decision page does nothing; with it, pages up to 9 can be reached.
void IntroWizardDialog::goToNext() {
  if (currentPage_ < static_cast<int>(pages().size()) - 1) {
    ++currentPage_;
    showPage();
  }
}

void IntroWizardDialog::goToPrevious() {
  if (currentPage_ > 0) {
    --currentPage_;
    showPage();
  }
}

// The flag must be set before showPage runs: index 5 does not exist in the five-page list, and
// at() would throw. The step assumes the decision page is showing, so 4 becomes 5. The flag stays
// set, so after going back Next still leads as far as page 9.
void IntroWizardDialog::handleShowMeTech() {
  showTech_ = true;
  ++currentPage_;
  showPage();
}

// Finishing and skipping differ only in the flag, which reaches a caller in modal mode alone.
void IntroWizardDialog::handleFinish() { closeWith(true); }
void IntroWizardDialog::handleSkip() { closeWith(false); }

// An embedded wizard does not remove itself: the callback has to do it, and it is not told whether
// the user finished or skipped. With no callback set, nothing happens.
void IntroWizardDialog::closeWith(bool finished) {
  if (isEmbedded_) {
    if (onClose_) onClose_();
    return;
  }
  ModalHost::close(this, QVariant(finished));
}

QCoro::Task<bool> IntroWizardDialog::show(QWidget* page) {
  ModalOptions options;
  // The barrier can be transparent because the dialog is stretched over the whole overlay below
  // and paints its own background.
  options.barrier = Qt::transparent;
  options.barrierDismissible = false;
  options.barrierLabel = QStringLiteral("Introduction");
  options.layout = [](QWidget* content, const QRect& overlay) { content->setGeometry(overlay); };
  // The result is empty when the dialog closes without a value, and that counts as not finished.
  const std::optional<QVariant> result =
      co_await ModalHost::show(page, new IntroWizardDialog(false), std::move(options));
  co_return result && result->toBool();
}

void IntroWizardDialog::paintEvent(QPaintEvent*) {
  // Embedded, the background of the surrounding column is left visible. As a modal it must fill
  // itself, or the page beneath would show through.
  if (isEmbedded_) return;
  QPainter p(this);
  p.fillRect(rect(), ThemeFactory::current().scheme.surface);
}
