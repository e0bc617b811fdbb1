#include "app/pagez/settings_page.h"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStylePainter>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <iterator>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_notifier.h"
#include "app/bloc/app_state.h"
#include "app/bloc/channel_arrangement.h"
#include "app/dialogs/form_cards.h"
#include "app/dialogs/intro_wizard_dialog.h"
#include "app/pagez/chat_responsive_page.h"
#include "app/proc/proc_main.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/animation_controller.h"
#include "app/widgetz/color_picker_sheet.h"
#include "app/widgetz/desktop_aware_app_bar.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/safe_area.h"
#include "core/async/clock.h"
#include "core/async/detached.h"
#include "core/utilz/qlog.h"
#include "qex_loading_animations/loading_animations.h"

namespace {

// Plain arrays: a string literal built inside a coroutine does not compile with GCC 12.
constexpr const char* kStpSortKey = "defaultSortOrder";
constexpr const char* kStpAlertKey = "alertAnimation";
constexpr const char* kStpStoreFailed = "[SettingsPage] storing the user settings failed: ";
constexpr const char* kStpResetFailed = "[SettingsPage] reset failed: ";

constexpr int kStpMargin = 16;
constexpr int kStpSectionGap = 24;
constexpr int kStpSectionTitleGap = 12;
constexpr int kStpFooterBefore = 32;
constexpr int kStpFooterAfter = 16;
constexpr int kStpSampleSize = 16;
constexpr int kStpIndicatorSize = 24;
constexpr int kStpPanelGap = 8;

void stpLog(const std::string& line) { Qlog::log().warning(line); }

const ColorScheme& stpScheme() { return ThemeFactory::current().scheme; }

// The theme dropdown's entries, in the order it lists them, with their three sample colours.
struct StpThemeRow {
  ThemeOptions option;
  std::array<QRgb, 3> samples;
};
constexpr std::array<StpThemeRow, 5> kStpThemeRows = {{
    {ThemeOptions::vornel, {0xFF1E90FF, 0xFF00FFFF, 0xFF0D1117}},
    {ThemeOptions::hippieblue, {0xFF5E72E4, 0xFF825EE4, 0xFFFFFFFF}},
    {ThemeOptions::retro, {0xFFFF4D00, 0xFF001F3F, 0xFFF5F0E6}},
    {ThemeOptions::hacker, {0xFF00FF00, 0xFF008800, 0xFF000000}},
    {ThemeOptions::cyberpunk, {0xFF00FFFF, 0xFFFF00FF, 0xFFBB00FF}},
}};

int stpThemeRowOf(ThemeOptions option) {
  for (size_t i = 0; i < kStpThemeRows.size(); ++i)
    if (kStpThemeRows[i].option == option) return static_cast<int>(i);
  return 0;
}

const char* kStpAlertLabels[] = {"Horizontal Flip", "Vertical Flip", "Fade"};

// The stored position of the default order, clamped to the ten orders.
SortOption stpClampedSort(int64_t position) {
  return *sortOptionAt(std::clamp<int64_t>(position, 0, kSortOptionCount - 1));
}

vessa::Map stpSettingsMap(const char* key, int64_t value) {
  vessa::Map map;
  map[vessa::Value(std::string(key))] = value;
  return map;
}

// Sends changed user settings to the worker; the answer is not looked at and a failure only
// logged: the page and the in-memory settings keep the new value for this run.
QCoro::Task<void> stpStoreUserSettings(vessa::Map settings) {
  ProcMain* proc = AppState::instance().getProcInitSafe();
  if (!proc) {
    stpLog(std::string(kStpStoreFailed) + ProcMain::kNotConnectedText);
    co_return;
  }
  try {
    QCoro::Task<bool> stored = proc->storeUserSettings(std::move(settings));
    co_await std::move(stored);
  } catch (const std::exception& e) {
    stpLog(std::string(kStpStoreFailed) + e.what());
  }
}

QCoro::Task<void> stpShowIntro(QWidget* page) {
  QCoro::Task<bool> shown = IntroWizardDialog::show(page);
  co_await std::move(shown);
}

void stpPushNamed(QWidget* page, const QString& name) {
  if (Navigator* nav = Navigator::of(page)) nav->pushNamed(name);
}

// A theme entry: its label, then its three sample squares.
void stpPaintThemeEntry(QPainter& p, const QRect& area, int row, const QColor& text,
                        const QFont& font) {
  if (row < 0 || row >= static_cast<int>(kStpThemeRows.size())) return;
  const StpThemeRow& entry = kStpThemeRows[static_cast<size_t>(row)];
  const QString label = themeOptionLabel(entry.option);
  p.save();
  p.setFont(font);
  p.setPen(text);
  const QFontMetrics fm(font);
  const int labelWidth = fm.horizontalAdvance(label);
  p.drawText(QRect(area.left(), area.top(), labelWidth, area.height()),
             Qt::AlignVCenter | Qt::AlignLeft, label);
  p.setRenderHint(QPainter::Antialiasing);
  int x = area.left() + labelWidth + 10;
  const int y = area.top() + (area.height() - kStpSampleSize) / 2;
  for (QRgb sample : entry.samples) {
    p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 0.5));
    p.setBrush(QColor::fromRgba(sample));
    p.drawRoundedRect(QRectF(x + 0.25, y + 0.25, kStpSampleSize - 0.5, kStpSampleSize - 0.5), 2, 2);
    x += kStpSampleSize + 4;
  }
  p.restore();
}

class StpThemeDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);
    const QColor text = opt.palette.color(
        (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text);
    stpPaintThemeEntry(*p, opt.rect.adjusted(8, 0, -8, 0), index.row(), text, opt.font);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {base.width() + 3 * (kStpSampleSize + 4) + 10, std::max(base.height(), 32)};
  }
};

// The theme dropdown draws its current entry with the samples too.
class StpThemeBox final : public QComboBox {
 public:
  explicit StpThemeBox(QWidget* parent = nullptr) : QComboBox(parent) {
    setItemDelegate(new StpThemeDelegate(this));
  }
  // The asked width where there is room; the layout shrinks it towards its minimum.
  QSize sizeHint() const override {
    return {SettingsPage::kThemeBoxWidth, QComboBox::sizeHint().height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    stpPaintThemeEntry(p, field.adjusted(4, 0, 0, 0), currentIndex(),
                       palette().color(QPalette::ButtonText), font());
  }
};

// A text colour that stays across theme changes (a new application style sheet gives a
// widget back the palette it had before, so the colour goes in the label's own sheet).
void stpSetTextColor(QLabel* label, const QColor& color) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeFactory::cssColor(color)));
}

// A full-width bar in the primary-container colour with the section's title in semi-bold.
class StpSectionBar final : public QWidget {
 public:
  explicit StpSectionBar(const QString& title, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsSection_") + title);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 12, 8);
    label_ = new QLabel(title);
    label_->setTextFormat(Qt::PlainText);
    QFont f = label_->font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    label_->setFont(f);
    line->addWidget(label_);
    applyColors();
  }
  void applyColors() {
    stpSetTextColor(label_, readableTextColor(stpScheme().onPrimaryContainer,
                                              {stpScheme().primaryContainer}));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), stpScheme().primaryContainer);
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) applyColors();  // another theme
  }

 private:
  QLabel* label_;
};

// A row that is one button: a title, a subtitle and a chevron that can turn.
class StpNavRow final : public QAbstractButton {
 public:
  StpNavRow(const QString& objectName, const QString& title, const QString& subtitle,
            QWidget* parent = nullptr)
      : QAbstractButton(parent) {
    setObjectName(objectName);
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // A button is one line high by default; these rows wrap their texts in narrow columns.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 8, 8, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title);
    subtitle_ = new QLabel(subtitle);
    for (QLabel* l : {title_, subtitle_}) {
      l->setTextFormat(Qt::PlainText);
      l->setWordWrap(true);
      l->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Inside a button a label would take the button's text role.
      l->setForegroundRole(QPalette::WindowText);
      texts->addWidget(l);
    }
    QFont tf = title_->font();
    tf.setPixelSize(16);
    title_->setFont(tf);
    QFont sf = subtitle_->font();
    sf.setPixelSize(13);
    subtitle_->setFont(sf);
    line->addLayout(texts, 1);
    chevron_ = new QLabel;
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron_->setFixedSize(24, 24);
    line->addWidget(chevron_);
  }

  // A dangerous action's title and chevron take the error colour; the colours follow the theme.
  void setDanger(bool danger) {
    danger_ = danger;
    applyColors();
  }
  void setChevronAngle(double degrees) {
    angle_ = degrees;
    drawChevron();
  }
  double chevronAngle() const { return angle_; }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }
  bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return layout()->totalHeightForWidth(w); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!isDown() && !underMouse()) return;
    QPainter p(this);
    p.fillRect(rect(), withOpacity(stpScheme().primary, isDown() ? 0.12 : 0.05));
  }
  void enterEvent(QEnterEvent* e) override {
    update();
    QAbstractButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    update();
    QAbstractButton::leaveEvent(e);
  }
  void changeEvent(QEvent* e) override {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::PaletteChange) applyColors();  // another theme
  }

 private:
  void applyColors() {
    const ColorScheme& cs = stpScheme();
    stpSetTextColor(title_, danger_ ? cs.error : cs.onSurface);
    stpSetTextColor(subtitle_, cs.onSurfaceVariant);
    chevronColor_ = danger_ ? cs.error : cs.onSurfaceVariant;
    drawChevron();
  }
  void drawChevron() {
    const double angle = angle_;
    chevron_->setPixmap(kitIconPixmap(chevronColor_, 24, [angle](QPainter& p) {
      p.translate(12, 12);
      p.rotate(angle);
      p.translate(-12, -12);
      const QPointF points[] = {{9.5, 6}, {15.5, 12}, {9.5, 18}};
      p.drawPolyline(points, 3);
    }));
  }

  QLabel* title_;
  QLabel* subtitle_;
  QLabel* chevron_;
  QColor chevronColor_;
  double angle_ = 0;
  bool danger_ = false;
};

// The reset panel's frame: the error-container colour, rounded.
class StpPanelFrame final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(stpScheme().errorContainer);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

QWidget* stpLabelledRow(const QString& label, QWidget* control) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 4, 12, 4);
  auto* text = new QLabel(label);
  text->setTextFormat(Qt::PlainText);
  QFont f = text->font();
  f.setPixelSize(16);
  text->setFont(f);
  line->addWidget(text);
  line->addStretch(1);
  line->addWidget(control);
  return row;
}

}  // namespace

SettingsPage::SettingsPage(AppNotifier& notifier, bool isEmbedded, std::function<void()> onClose,
                           std::function<void(SettingsNavigationTarget)> onNavigate, Clock* clock,
                           QWidget* parent)
    : QWidget(parent),
      notifier_(notifier),
      isEmbedded_(isEmbedded),
      onClose_(std::move(onClose)),
      onNavigate_(std::move(onNavigate)),
      clock_(clock),
      alerts_(this, clock) {
  setObjectName(QStringLiteral("SettingsPage"));
  setAutoFillBackground(true);

  const auto& user = AppState::instance().settingsState.userSettings;
  defaultSortOrder_ = stpClampedSort(user ? user->defaultSortOrder : 0);
  alertAnimation_ = alertAnimationFromIndex(user ? user->alertAnimation : 0);

  chevronTurn_ = new AnimationController(kChevronTurn, this, clock_);
  panelSize_ = new AnimationController(kPanelResize, this, clock_);
  scrollMotion_ = new AnimationController(kScrollRun, this, clock_);
  connect(chevronTurn_, &AnimationController::valueChanged, this,
          [this](double v) { static_cast<StpNavRow*>(resetRow_)->setChevronAngle(90 * v); });
  connect(panelSize_, &AnimationController::valueChanged, this, [this] { layoutResetPanel(); });

  title_ = new QLabel(QStringLiteral("Settings"));
  title_->setObjectName(QStringLiteral("SettingsTitle"));
  title_->setTextFormat(Qt::PlainText);
  QFont tf = title_->font();
  tf.setPixelSize(20);
  title_->setFont(tf);
  title_->installEventFilter(this);
  QList<QWidget*> actions;
  if (isEmbedded_) {
    close_ = new QToolButton;
    close_->setObjectName(QStringLiteral("SettingsClose"));
    close_->setAutoRaise(true);
    close_->setToolTip(QStringLiteral("Close"));
    connect(close_, &QToolButton::clicked, this, [this] {
      if (onClose_) onClose_();
    });
    actions << close_;
  }
  appBar_ = new DesktopAwareAppBar(title_, actions, true, !isEmbedded_, this);
  connect(appBar_, &DesktopAwareAppBar::popRequested, this, [this] {
    if (Navigator* nav = Navigator::of(this)) nav->maybePop();
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(appBar_);
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("SettingsScroll"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(scroll_, 1);
  rebuildBody();

  // The look is the notifier's: every change draws the page again in it.
  notifierConnection_ = connect(&notifier_, &AppNotifier::changed, this, [this] { rebuildBody(); });
}

SettingsPage::~SettingsPage() {
  disconnect(notifierConnection_);
  scrollTimer_.reset();
}

Clock& SettingsPage::clock() const { return clock_ ? *clock_ : AppState::instance().clock(); }

void SettingsPage::rebuildBody() {
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int at = bar->value();
  // Later: the change may come from a control of the old body, still inside its signal.
  if (QWidget* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  scroll_->setWidget(buildBody());
  if (close_) {
    const Theme& t = ThemeFactory::current();
    close_->setIcon(kitIcon(
        KitIcon::close, t.appBar.iconColor.isValid() ? t.appBar.iconColor : t.scheme.onSurface));
  }
  static_cast<StpNavRow*>(resetRow_)->setChevronAngle(90 * chevronTurn_->value());
  showResetState();
  if (at > 0) {
    QPointer<QScrollBar> guard(bar);
    QMetaObject::invokeMethod(
        this,
        [guard, at] {
          if (guard) guard->setValue(at);
        },
        Qt::QueuedConnection);
  }
}

QWidget* SettingsPage::buildBody() {
  const ColorScheme& cs = stpScheme();
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("SettingsBody"));
  auto* v = new QVBoxLayout(body);
  const int bottom = SafeArea::insets(this).bottom();
  v->setContentsMargins(kStpMargin, kStpMargin, kStpMargin, kStpMargin + bottom);
  v->setSpacing(0);
  bool first = true;
  const auto section = [v, &first](const QString& title, const QList<QWidget*>& rows) {
    if (!first) v->addSpacing(kStpSectionGap);
    first = false;
    v->addWidget(new StpSectionBar(title));
    v->addSpacing(kStpSectionTitleGap);
    for (QWidget* row : rows) v->addWidget(row);
  };

  sortBox_ = new QComboBox;
  sortBox_->setObjectName(QStringLiteral("SettingsSortBox"));
  sortBox_->setFixedWidth(kSortBoxWidth);
  for (int i = 0; i < kSortOptionCount; ++i)
    sortBox_->addItem(ChannelArrangement::sortLabel(static_cast<SortOption>(i)));
  sortBox_->setCurrentIndex(static_cast<int>(defaultSortOrder_));
  connect(sortBox_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && i < kSortOptionCount)
      startDetached(onSortOrderChosen(static_cast<SortOption>(i)), stpLog);
  });
  alertBox_ = new QComboBox;
  alertBox_->setObjectName(QStringLiteral("SettingsAlertBox"));
  alertBox_->setFixedWidth(kSortBoxWidth);
  for (const char* label : kStpAlertLabels) alertBox_->addItem(QString::fromLatin1(label));
  alertBox_->setCurrentIndex(static_cast<int>(alertAnimation_));
  connect(alertBox_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && i < static_cast<int>(std::size(kStpAlertLabels)))
      startDetached(onAlertStyleChosen(static_cast<AlertAnimation>(i)), stpLog);
  });
  section(QStringLiteral("App Defaults"),
          {stpLabelledRow(QStringLiteral("Chat Space Sort:"), sortBox_),
           stpLabelledRow(QStringLiteral("Alert Style:"), alertBox_)});

  themeBox_ = new StpThemeBox;
  themeBox_->setObjectName(QStringLiteral("SettingsThemeBox"));
  // As wide as asked where there is room; narrower in a narrow column.
  themeBox_->setMinimumWidth(kSortBoxWidth);
  themeBox_->setMaximumWidth(kThemeBoxWidth);
  themeBox_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  for (const StpThemeRow& row : kStpThemeRows)
    themeBox_->addItem(themeOptionLabel(row.option), themeOptionIndex(row.option));
  themeBox_->setCurrentIndex(stpThemeRowOf(notifier_.themeOption));
  connect(themeBox_, &QComboBox::activated, this, [this](int i) { onThemeChosen(i); });
  darkSwitch_ = new FormSwitch;
  darkSwitch_->setObjectName(QStringLiteral("SettingsDarkSwitch"));
  darkSwitch_->setChecked(notifier_.themeMode == AppThemeMode::dark);
  connect(darkSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
    notifier_.updateThemeMode(on ? AppThemeMode::dark : AppThemeMode::light);
  });
  fontSwitch_ = new FormSwitch;
  fontSwitch_->setObjectName(QStringLiteral("SettingsThemeFontSwitch"));
  fontSwitch_->setChecked(notifier_.useThemeFont);
  connect(fontSwitch_, &QAbstractButton::clicked, this,
          [this](bool on) { notifier_.updateUseThemeFont(on); });
  KitButton::Look outlined;
  outlined.kind = KitButton::Kind::outlined;
  outlined.border = cs.outline;
  outlined.foreground = cs.primary;
  colorButton_ = new KitButton(QIcon(), QStringLiteral("Open Color Picker"), outlined);
  colorButton_->setObjectName(QStringLiteral("SettingsColorPicker"));
  connect(colorButton_, &QAbstractButton::clicked, this,
          [this] { startDetached(openColorPicker(), stpLog); });
  section(QStringLiteral("App Theme"),
          {stpLabelledRow(QStringLiteral("Theme:"), themeBox_),
           stpLabelledRow(QStringLiteral("Dark Theme:"), darkSwitch_),
           stpLabelledRow(QStringLiteral("Use Theme Font:"), fontSwitch_),
           stpLabelledRow(QStringLiteral("Select Color:"), colorButton_)});

  auto* profiles =
      new StpNavRow(QStringLiteral("SettingsChatProfiles"), QStringLiteral("Manage Chat Profiles"),
                    QStringLiteral("View, edit or create reusable security profiles"));
  profiles->setDanger(false);
  connect(profiles, &QAbstractButton::clicked, this, [this] { openChatProfiles(); });
  profilesRow_ = profiles;
  section(QStringLiteral("Chat Profiles"), {profilesRow_});

  auto* tutorial =
      new StpNavRow(QStringLiteral("SettingsTutorial"), QStringLiteral("App Tutorial"),
                    QStringLiteral("View the intro slides and learn how to use Vornel"));
  tutorial->setDanger(false);
  connect(tutorial, &QAbstractButton::clicked, this, [this] { openTutorial(); });
  tutorialRow_ = tutorial;
  section(QStringLiteral("Help / Support"), {tutorialRow_});

  auto* reset = new StpNavRow(QStringLiteral("SettingsReset"), QStringLiteral("Reset App"),
                              QStringLiteral("Delete all data and start fresh"));
  reset->setDanger(true);
  connect(reset, &QAbstractButton::clicked, this, [this] { toggleReset(); });
  resetRow_ = reset;
  section(QStringLiteral("Advanced"), {resetRow_, buildResetPanel()});

  v->addSpacing(kStpFooterBefore);
  const auto& info = AppState::instance().packageInfo;
  footer_ =
      new QLabel(info ? info->version + QStringLiteral(" : ") + info->buildNumber : QString());
  footer_->setObjectName(QStringLiteral("SettingsVersion"));
  footer_->setTextFormat(Qt::PlainText);
  footer_->setAlignment(Qt::AlignCenter);
  QPalette footerPal = footer_->palette();
  footerPal.setColor(QPalette::WindowText, withOpacity(cs.onSurface, 0.5));
  footer_->setPalette(footerPal);
  v->addWidget(footer_);
  v->addSpacing(kStpFooterAfter);
  v->addStretch(1);
  return body;
}

QWidget* SettingsPage::buildResetPanel() {
  const ColorScheme& cs = stpScheme();
  // The panel clips its frame while it grows and shrinks; the frame keeps its full height.
  resetPanel_ = new QWidget;
  resetPanel_->setObjectName(QStringLiteral("SettingsResetPanel"));
  resetPanel_->setFixedHeight(0);
  resetPanel_->hide();
  resetPanel_->installEventFilter(this);
  resetFrame_ = new StpPanelFrame(resetPanel_);
  resetFrame_->setObjectName(QStringLiteral("SettingsResetFrame"));
  auto* v = new QVBoxLayout(resetFrame_);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(16);
  auto* text = new QLabel(QStringLiteral(
      "Are you sure you want to delete all data for this app? This includes chat spaces, chats, "
      "attachments, and everything else. This action cannot be undone."));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QPalette textPal = text->palette();
  textPal.setColor(QPalette::WindowText, cs.onErrorContainer);
  text->setPalette(textPal);
  v->addWidget(text);
  KitButton::Look filled;
  filled.kind = KitButton::Kind::filled;
  filled.background = cs.error;
  filled.foreground = cs.onError;
  resetButton_ = new KitButton(QIcon(), QStringLiteral("Delete"), filled);
  resetButton_->setObjectName(QStringLiteral("SettingsResetButton"));
  connect(resetButton_, &QAbstractButton::clicked, this, [this] { pressResetButton(); });
  v->addWidget(resetButton_, 0, Qt::AlignRight);
  return resetPanel_;
}

void SettingsPage::initState() {
  if (initialised_) return;
  initialised_ = true;
  if (!isEmbedded_) alerts_.initState();
}

void SettingsPage::didChangeDependencies() {
  if (!isEmbedded_) alerts_.didChangeDependencies();
}

void SettingsPage::onFirstFrame() {
  if (!isEmbedded_) alerts_.onFirstFrame();
}

void SettingsPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (!isEmbedded_) alerts_.dispose();
  scrollTimer_.reset();
  scrollMotion_->stop();
}

bool SettingsPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == title_ && e->type() == QEvent::MouseButtonDblClick) {
    openDeveloperPage();
    return true;
  }
  if (watched == resetPanel_ && e->type() == QEvent::Resize) layoutResetPanel();
  return QWidget::eventFilter(watched, e);
}

double SettingsPage::resetChevronAngle() const {
  return static_cast<StpNavRow*>(resetRow_)->chevronAngle();
}

QCoro::Task<void> SettingsPage::onSortOrderChosen(SortOption option) {
  QPointer<SettingsPage> self(this);
  const int index = static_cast<int>(option);
  defaultSortOrder_ = option;
  sortBox_->setCurrentIndex(index);
  if (const auto& user = AppState::instance().settingsState.userSettings)
    user->defaultSortOrder = index;
  QCoro::Task<void> stored = stpStoreUserSettings(stpSettingsMap(kStpSortKey, index));
  co_await std::move(stored);
  if (!self) co_return;
  // Every chat-space list listens and arranges itself again in the new order.
  AppState& app = AppState::instance();
  app.defaultSortOption = option;
  app.appStateNotify.notify();
}

QCoro::Task<void> SettingsPage::onAlertStyleChosen(AlertAnimation animation) {
  const int index = static_cast<int>(animation);
  alertAnimation_ = animation;
  alertBox_->setCurrentIndex(index);
  if (const auto& user = AppState::instance().settingsState.userSettings)
    user->alertAnimation = index;
  QCoro::Task<void> stored = stpStoreUserSettings(stpSettingsMap(kStpAlertKey, index));
  co_await std::move(stored);
}

void SettingsPage::onThemeChosen(int row) {
  if (row < 0 || row >= static_cast<int>(kStpThemeRows.size())) return;
  notifier_.updateTheme(kStpThemeRows[static_cast<size_t>(row)].option);
}

QCoro::Task<void> SettingsPage::openColorPicker() {
  // The chosen colour changes nothing yet.
  QCoro::Task<std::optional<QColor>> picked = showColorPickerSheet(notifier_, this);
  co_await std::move(picked);
}

void SettingsPage::openDeveloperPage() {
  if (onNavigate_) {
    onNavigate_(SettingsNavigationTarget::testPage);
  } else {
    stpPushNamed(this, kTestPageRoute);
  }
}

void SettingsPage::openChatProfiles() {
  if (onNavigate_) {
    onNavigate_(SettingsNavigationTarget::chatProfiles);
  } else {
    stpPushNamed(this, kChatProfilesRoute);
  }
}

void SettingsPage::openTutorial() {
  if (onNavigate_) {
    onNavigate_(SettingsNavigationTarget::introWizard);
  } else {
    startDetached(stpShowIntro(this), stpLog);
  }
}

void SettingsPage::toggleReset() {
  isResetExpanded_ = !isResetExpanded_;
  if (!isResetExpanded_) isResetArmed_ = false;
  const QEasingCurve curve(QEasingCurve::InOutCubic);
  chevronTurn_->animateTo(isResetExpanded_ ? 1.0 : 0.0, curve);
  panelSize_->animateTo(isResetExpanded_ ? 1.0 : 0.0, curve);
  if (isResetExpanded_) {
    // When the panel has mostly opened, the page shows its end.
    scrollTimer_ = clock().singleShot(kScrollDelay, [this] {
      // The panel may still be growing: aim at the end it will have.
      QScrollBar* bar = scroll_->verticalScrollBar();
      const int growth = std::max(0, resetPanelFullHeight() - resetPanel_->height());
      animateScrollBarTo(*scrollMotion_, bar, bar->maximum() + growth);
    });
  } else {
    scrollTimer_.reset();
  }
  showResetState();
}

void SettingsPage::pressResetButton() {
  if (isResetting_) return;
  if (!isResetArmed_) {
    isResetArmed_ = true;
    showResetState();
    return;
  }
  startDetached(confirmReset(), stpLog);
}

QCoro::Task<void> SettingsPage::confirmReset() {
  if (isResetting_) co_return;
  QPointer<SettingsPage> self(this);
  isResetting_ = true;
  showResetState();
  // A reset that went through ends the process; one that returns has failed and said so.
  try {
    QCoro::Task<void> reset = AppActionsUI::resetApp();
    co_await std::move(reset);
  } catch (const std::exception& e) {
    stpLog(std::string(kStpResetFailed) + e.what());
  }
  if (!self) co_return;
  isResetting_ = false;
  isResetArmed_ = false;
  showResetState();
}

void SettingsPage::showResetState() {
  resetButton_->setText(isResetArmed_ ? QStringLiteral("Confirm") : QStringLiteral("Delete"));
  if (isResetting_ != resetButton_->isProcessing()) {
    resetButton_->setProcessing(
        isResetting_, isResetting_ ? LoadingAnimations::stretchedDots(stpScheme().onError,
                                                                      kStpIndicatorSize, clock())
                                   : nullptr);
  }
  resetFrame_->layout()->setAlignment(resetButton_, isResetArmed_ ? Qt::AlignLeft : Qt::AlignRight);
  layoutResetPanel();
}

int SettingsPage::resetPanelFullHeight() const {
  const int width = resetPanel_->width();
  const int frame = resetFrame_->hasHeightForWidth() ? resetFrame_->heightForWidth(width)
                                                     : resetFrame_->sizeHint().height();
  return kStpPanelGap + frame;
}

void SettingsPage::layoutResetPanel() {
  const int full = resetPanelFullHeight();
  resetFrame_->setGeometry(0, kStpPanelGap, resetPanel_->width(), full - kStpPanelGap);
  const double v = panelSize_->value();
  resetPanel_->setFixedHeight(static_cast<int>(std::lround(v * full)));
  resetPanel_->setVisible(v > 0);
}
