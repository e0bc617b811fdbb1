/*
 * Builds the "What's New" dialog and decides whether it is due. The check compares the version
 * stored in the app preferences with the current one, and only the "Got it!" button stores it,
 * just before it closes the dialog. Showing wraps the card in a modal whose layout callback sizes
 * the card and its scrolling list from the overlay's size. The scroll area is found again by
 * object name at that point, so building and layout must agree on the name. Preference errors are
 * logged and never keep the dialog from opening or closing.
 */
#include "app/dialogs/change_log_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_init_prefs.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/std_widgetz.h"
#include "core/utilz/qlog.h"

namespace {

// Fills only a rounded shape, so the corners outside the 12 pixel radius keep showing what lies
// behind the card. The colour is looked up at each paint, while the labels built below get theirs
// once, when they are made.
class ChangeLogCard final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, ThemeFactory::current().scheme.surfaceContainerHigh);
  }
};

// The "update" icon: a circular arrow.
QPixmap changeLogUpdateIcon(QColor color, int size) {
  QPixmap pm(size, size);
  // A new QPixmap has undefined contents, so it has to be cleared before anything is drawn on it.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, size / 10.0, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  // At size 24 the arc's square starts at 4.32 and is 15.36 wide, which leaves room for the 2.4
  // wide pen inside the pixmap.
  const QRectF r(size * 0.18, size * 0.18, size * 0.64, size * 0.64);
  // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock: the arc
  // starts at 60 degrees and runs 300, so the gap lies at the upper right.
  p.drawArc(r, 60 * 16, 300 * 16);
  // This is the arc's starting point: cos 60° gives half the radius to the right of the centre,
  // and sin 60° puts it 0.067 of the height below the top. Both strokes of the arrow head start
  // there.
  const QPointF tip(r.center().x() + r.width() / 2 * 0.5, r.top() + r.height() * 0.067);
  p.drawLine(tip, tip + QPointF(size * 0.2, 0));
  p.drawLine(tip, tip + QPointF(0, size * 0.2));
  return pm;
}

// Runs straight through without waiting for anything, so storing comes before closing. The caller
// can drop the returned task.
QCoro::Task<void> changeLogStoreAndClose(QPointer<QWidget> button) {
  AppInitPrefs& prefs = AppInitPrefs::instance();
  try {
    prefs.init();
    prefs.setLastShownChangeLogVersion();
  } catch (const std::exception& e) {
    // The error ends here on purpose: the dialog still closes, and as the version was not stored
    // it can be offered again.
    Qlog::log().error(std::string("[ChangeLog] could not store the version: ") + e.what());
  }
  if (button) ModalHost::close(button, true);
  co_return;
}

}  // namespace

const std::vector<ChangeLogDialog::VersionEntry>& ChangeLogDialog::entries() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const std::vector<VersionEntry> all{
      {QStringLiteral("2025.11.30"),
       {QStringLiteral("✨ Create channel wizard improvements"),
        QStringLiteral("✨ New share channel dialog using invite codes"),
        QStringLiteral("✨ New import channel dialog"),
        QStringLiteral("✨ New global relay with open access for sharing"),
        QStringLiteral("✨ Chat message support for text selection and copy/paste"),
        QStringLiteral("✨ Global relay created for channel invites and sharing"),
        QStringLiteral("🎨 More theming improvements"),
        QStringLiteral("🔧 Connect/disconnect relay improvements"),
        QStringLiteral("🛠️ Bug fixes and stability improvements")}},
      {QStringLiteral("2025.10.18"),
       {QStringLiteral("✨ New create channel wizard"),
        QStringLiteral("✨ New app notifications for total new messages being received from relay"),
        QStringLiteral("✨ Notifications for new messages, 5 min intervals"),
        QStringLiteral("✨ Relay aliases for new messages notifications"),
        QStringLiteral("✨ Chat message support for action text (links, emails, phones)"),
        QStringLiteral("✨ Relay Notify Broker created to relay notifications"),
        QStringLiteral("🎨 More theming improvements"),
        QStringLiteral("🔧 Connect/disconnect relay improvements"),
        QStringLiteral("🛠️ Bug fixes and stability improvements")}},
      {QStringLiteral("2025.10.07"),
       {QStringLiteral("✨ Chat messages now support clickable links"),
        QStringLiteral("✨ Notification permission prompt on first launch"),
        QStringLiteral("✨ Long press relay for context menu"),
        QStringLiteral("✨ Beta test channels added for bot testing"),
        QStringLiteral("🎉 First change log modal implementation"),
        QStringLiteral("🔧 Improved app initialization flow"),
        QStringLiteral("🎨 More theming improvements"),
        QStringLiteral("🛠️ Bug fixes and stability improvements")}},
      {QStringLiteral("2025.10.01"),
       {QStringLiteral("🚀 Major performance improvements"),
        QStringLiteral("🐛 Fixed connection state handling"),
        QStringLiteral("📱 Better mobile responsiveness"),
        QStringLiteral("🔒 Enhanced security features")}},
  };
  return all;
}

QCoro::Task<bool> ChangeLogDialog::shouldShowChangeLog() {
  AppInitPrefs& prefs = AppInitPrefs::instance();
  try {
    prefs.init();
  } catch (const std::exception& e) {
    Qlog::log().error(std::string("[ChangeLog] could not open the preferences: ") + e.what());
    // Without readable preferences the dialog counts as not yet seen.
    co_return true;
  }
  co_return prefs.getLastShownChangeLogVersion() !=
      std::optional<QString>(QString::fromLatin1(AppInitPrefs::kChangelogVersion));
}

// A 1000 x 800 window gives 400 x 480: 920 would be available, but the width is capped. A window
// 400 wide gives 320, and one narrower than 80 gives width 0 instead of a negative size.
QSize ChangeLogDialog::contentSize(QSize window) {
  const int available = std::max(0, window.width() - 2 * kDialogInset);
  return {std::min(available, kMaxContentWidth),
          static_cast<int>(window.height() * kContentHeightShare)};
}

// Returns a widget without a parent; the layout it is added to takes it over. The labels are plain
// text, so characters such as "<" in an entry are shown as they stand.
QWidget* ChangeLogDialog::buildVersionEntry(const QStringList& lines, const Theme& theme,
                                            const QString& version) {
  auto* entry = new QWidget;
  auto* column = new QVBoxLayout(entry);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* title = new QLabel(QStringLiteral("Version ") + version);
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(QStringLiteral("ChangeLogVersion"));
  QFont bold = title->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  title->setFont(bold);
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, theme.scheme.primary);
  title->setPalette(pal);
  column->addWidget(title);
  for (const QString& line : lines) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(0);
    auto* bullet = new QLabel(QStringLiteral("• "));
    auto* text = new QLabel(line);
    text->setObjectName(QStringLiteral("ChangeLogLine"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    for (QLabel* l : {bullet, text}) {
      QPalette lp = l->palette();
      lp.setColor(QPalette::WindowText, theme.scheme.onSurface);
      l->setPalette(lp);
    }
    // Top alignment keeps the bullet beside the first line when the text wraps over several.
    row->addWidget(bullet, 0, Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    column->addLayout(row);
  }
  return entry;
}

QWidget* ChangeLogDialog::buildChangeLogContent() {
  const Theme& theme = ThemeFactory::current();
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bool first = true;
  for (const VersionEntry& e : entries()) {
    // Dividers go between entries only, so none stands above the newest.
    if (!first) {
      auto* divider = new QFrame;
      divider->setFixedHeight(24);
      divider->setObjectName(QStringLiteral("ChangeLogDivider"));
      auto* line = new QFrame(divider);
      // The divider has no layout, so its line gets a fixed 2000 width, far beyond the widest
      // content; Qt clips a child to its parent, and only the visible part is painted.
      line->setGeometry(0, 12, 2000, 1);
      line->setAutoFillBackground(true);
      QPalette lp = line->palette();
      lp.setColor(QPalette::Window, theme.scheme.outlineVariant);
      line->setPalette(lp);
      column->addWidget(divider);
    }
    first = false;
    column->addWidget(buildVersionEntry(e.lines, theme, e.version));
  }
  // Takes up spare height, so a short list stays at the top instead of being spread out.
  column->addStretch(1);
  return StdWidgetz::plainScrollArea(content, QStringLiteral("ChangeLogContent"));
}

QWidget* ChangeLogDialog::buildDialog() {
  const Theme& theme = ThemeFactory::current();
  auto* card = new ChangeLogCard;
  card->setObjectName(QStringLiteral("ChangeLogDialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(16);
  auto* titleRow = new QHBoxLayout;
  auto* icon = new QLabel;
  icon->setPixmap(changeLogUpdateIcon(theme.scheme.primary, 24));
  auto* title = new QLabel(QStringLiteral("What's New"));
  title->setObjectName(QStringLiteral("ChangeLogTitle"));
  QFont tf = title->font();
  tf.setPixelSize(22);
  title->setFont(tf);
  QPalette tp = title->palette();
  tp.setColor(QPalette::WindowText, theme.scheme.onSurface);
  title->setPalette(tp);
  titleRow->addWidget(icon);
  titleRow->addSpacing(8);
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);
  // With the only stretch in the column, the list gets the height that the title row and the
  // button leave over.
  column->addWidget(buildChangeLogContent(), 1);
  KitButton::Look look;
  look.kind = KitButton::Kind::filled;
  look.background = theme.scheme.primary;
  look.foreground = theme.scheme.onPrimary;
  look.shrinkWrap = false;
  auto* gotIt = new KitButton({}, QStringLiteral("Got it!"), look);
  gotIt->setObjectName(QStringLiteral("ChangeLogGotIt"));
  // The button is also the connection's context object, so the handler cannot run once the button
  // is destroyed.
  QObject::connect(gotIt, &QAbstractButton::clicked, gotIt,
                   [gotIt] { changeLogStoreAndClose(QPointer<QWidget>(gotIt)); });
  column->addWidget(gotIt);
  return card;
}

QCoro::Task<void> ChangeLogDialog::show(QWidget* page) {
  QWidget* card = buildDialog();
  ModalOptions options;
  options.barrierDismissible = true;
  options.barrierLabel = QStringLiteral("Dismiss");
  // Computes everything from the overlay's size it is given and captures nothing, so it holds no
  // pointer that could outlive the card.
  options.layout = [](QWidget* content, const QRect& overlay) {
    const QSize inner = contentSize(overlay.size());
    // Title, button and margins around the scrolling content.
    const int width = inner.width() + 48;
    // The 48 added to the width is the card's left and right margin of 24 each. In an 800 high
    // overlay the list takes 480 and the card 630; in a 300 high one the sum of 330 is cut to 300.
    const int height = std::min(inner.height() + 150, overlay.height());
    content->setGeometry(overlay.center().x() - width / 2, overlay.center().y() - height / 2, width,
                         height);
    // The name must stay the one that buildChangeLogContent passes on, or the list keeps its own
    // size.
    if (auto* scroll = content->findChild<QWidget*>(QStringLiteral("ChangeLogContent")))
      scroll->setFixedSize(inner);
  };
  // Waits until the dialog is closed, by the button or by a tap on the barrier; the barrier's way
  // stores no version.
  co_await ModalHost::show(page, card, std::move(options));
}
