/*
 * Builds the shared parts of sheets and dialogs: a see-through scroll area, a height limit, action
 * buttons and a confirmation dialog. The sheet's button row makes both of its buttons with
 * sheetSecondaryButton and differs only in the options. For dialogs, dialogCard wires two buttons
 * that close the modal with false or true, and showDialog shows that card, awaits the answer and
 * returns it as a bool; the two named variants only choose order and texts.
 */
#include "app/widgetz/std_widgetz.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/fitting_scroll_area.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/safe_area.h"

QWidget* StdWidgetz::plainScrollArea(QWidget* content, const QString& objectName) {
  auto* scroll = new FittingScrollArea(content);
  scroll->setObjectName(objectName);
  // Neither viewport nor content fills its background, so the surface behind the scroll area shows
  // through.
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  return scroll;
}

// Leaves the top inset and 20 px free: a window 800 high with a top inset of 40 gives 740. Without
// a page the limit is 0.
int StdWidgetz::sheetMaxHeight(const QWidget* page) {
  if (!page) return 0;
  return page->window()->height() - SafeArea::insets(page).top() - 20;
}

KitButton* StdWidgetz::sheetSecondaryButton(QWidget* page, const QIcon& icon, const QString& label,
                                            std::function<void()> onTap,
                                            SecondaryButtonOptions options) {
  Q_UNUSED(page);
  const ColorScheme& c = ThemeFactory::current().scheme;
  KitButton::Look look;
  // A given background colour is what turns the outlined button into a filled one.
  look.kind = options.backgroundColor ? KitButton::Kind::filled : KitButton::Kind::outlined;
  look.background = options.backgroundColor.value_or(QColor());
  look.foreground = options.foregroundColor.value_or(c.onSurface);
  look.border = withOpacity(c.outline, 0.3);
  look.height = 48;
  look.radius = 8;
  look.iconSize = 22;
  look.iconGap = 8;
  look.fontSize = 16;
  look.fontWeight = 700;
  look.hPadding = 16;
  look.shrinkWrap = options.shrinkWrap;
  auto* button = new KitButton(icon, label, look);
  // A processing widget is handed over even while nothing is processing, so the button has it from
  // the start.
  if (options.processingWidget || options.isProcessing) {
    button->setProcessing(options.isProcessing, options.processingWidget);
  }
  // An empty callback is not connected, because calling it on a click would throw.
  if (onTap) QObject::connect(button, &QAbstractButton::clicked, button, std::move(onTap));
  return button;
}

QWidget* StdWidgetz::sheetActionButtons(QWidget* page, bool processing,
                                        std::function<void()> onCancel,
                                        std::function<void()> onMain, const QIcon& mainIcon,
                                        const QString& mainLabel,
                                        std::optional<QColor> primaryColor) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("SheetActionButtons"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);
  auto* cancel = sheetSecondaryButton(page, kitIcon(KitIcon::close, c.onSurface),
                                      QStringLiteral("Cancel"), std::move(onCancel));
  // The main button is the same button with a fill: the given primary colour, or the scheme's. The
  // check icon is only the default and gives way to mainIcon below.
  auto* main =
      sheetSecondaryButton(page, kitIcon(KitIcon::check, c.onPrimary), mainLabel, std::move(onMain),
                           {primaryColor.value_or(c.primary), c.onPrimary});
  if (!mainIcon.isNull()) main->setIcon(mainIcon);
  for (auto* b : {cancel, main}) {
    QSizePolicy sp = b->sizePolicy();
    sp.setRetainSizeWhenHidden(true);  // the row keeps its height while processing
    b->setSizePolicy(sp);
    b->setVisible(!processing);
    if (processing) b->setProcessing(true);
    layout->addWidget(b, 1);
  }
  // While processing, the row and its children take no mouse input.
  row->setAttribute(Qt::WA_TransparentForMouseEvents, processing);
  return row;
}

namespace {
// The card of a confirmation dialog: title, message and two buttons at the end.
class StdDialogCard final : public QWidget {
 public:
  // The body text wraps, so the card's height depends on its width; showDialog asks for
  // heightForWidth for that reason. The stretch pushes the buttons to the end of their row.
  StdDialogCard(const QString& title, const QString& message, QList<KitButton*> buttons) {
    const Theme& t = ThemeFactory::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(MyText::label(title, TextStyle{t.scheme.onSurface, 24}, this));
    auto* body = MyText::label(message, TextStyle{t.scheme.onSurfaceVariant, 14}, this);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (auto* b : buttons) row->addWidget(b);
    column->addSpacing(8);
    column->addLayout(row);
  }

 protected:
  // Fills only the rounded shape; the corners outside it stay unpainted and show what lies behind
  // the card.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 28, 28);
    p.fillPath(path, ThemeFactory::current().scheme.surfaceContainerHigh);
  }
};
}  // namespace

QWidget* StdWidgetz::dialogCard(bool noFirst, const QString& title, const QString& message,
                                const QString& noLabel, const QString& yesLabel) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  KitButton::Look textLook;
  textLook.kind = KitButton::Kind::text;
  textLook.foreground = c.primary;
  // Starts as a copy of the text look, so only the kind and the colours differ.
  KitButton::Look tonalLook = textLook;
  tonalLook.kind = KitButton::Kind::tonal;
  tonalLook.background = c.secondaryContainer;
  tonalLook.foreground = c.onSecondaryContainer;
  auto* no = new KitButton({}, noLabel, textLook);
  auto* yes = new KitButton({}, yesLabel, tonalLook);
  no->setObjectName(QStringLiteral("DialogNo"));
  yes->setObjectName(QStringLiteral("DialogYes"));
  QObject::connect(no, &QAbstractButton::clicked, no, [no] { ModalHost::close(no, false); });
  QObject::connect(yes, &QAbstractButton::clicked, yes, [yes] { ModalHost::close(yes, true); });
  // noFirst changes only the order on screen; each button keeps its object name and its answer.
  QWidget* card = new StdDialogCard(
      title, message, noFirst ? QList<KitButton*>{no, yes} : QList<KitButton*>{yes, no});
  card->setObjectName(QStringLiteral("StdDialog"));
  return card;
}

// QCoro::Task starts at once, and the strings come by reference, sometimes from temporaries of the
// caller. They must therefore be used before the first co_await, as dialogCard does here.
QCoro::Task<bool> StdWidgetz::showDialog(QWidget* page, bool noFirst, const QString& title,
                                         const QString& message, const QString& noLabel,
                                         const QString& yesLabel) {
  QWidget* card = dialogCard(noFirst, title, message, noLabel, yesLabel);
  ModalOptions options;
  options.barrierLabel = QStringLiteral("Dismiss");
  options.layout = [card](QWidget*, const QRect& overlay) {
    // Leaves 40 px on each side within 280 to 560: an overlay 1000 wide gives 560, 500 gives 420,
    // and 300 gives 280.
    const int width = std::clamp(overlay.width() - 80, 280, 560);
    // Takes the height the wrapped text needs at this width, or the size hint when the card
    // reports none, and caps it at 48 px less than the overlay.
    const int height = std::min(
        card->heightForWidth(width) > 0 ? card->heightForWidth(width) : card->sizeHint().height(),
        overlay.height() - 48);
    card->setGeometry(overlay.center().x() - width / 2, overlay.center().y() - height / 2, width,
                      height);
  };
  const std::optional<QVariant> result = co_await ModalHost::show(page, card, std::move(options));
  // A dialog that ends without a value counts as "no", so callers act only on an explicit yes.
  co_return result && result->toBool();
}

// The parameters come in another order than in showDialog: here the title follows the "no" label.
QCoro::Task<bool> StdWidgetz::showNoYesDialog(QWidget* page, const QString& message,
                                              const QString& noLabel, const QString& title,
                                              const QString& yesLabel) {
  return showDialog(page, true, title, message, noLabel, yesLabel);
}

// The confirming button comes first here; true means that "Update" was chosen.
QCoro::Task<bool> StdWidgetz::showYesNoDialog(QWidget* page) {
  return showDialog(page, false, kRelayExistsTitle, kRelayExistsMessage, QStringLiteral("Cancel"),
                    QStringLiteral("Update"));
}
