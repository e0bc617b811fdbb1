/*
 * Builds the start-up failure screen once, in the constructor, from the failure text and the
 * colours of the theme in force. The text is settled first, in details_, and both the read-only
 * box and the copy button use that string, so what is copied does not depend on a selection. One
 * button leads to copyError, which leaves the page open and shows a toast; the other leads to
 * closeApp, which does not return.
 */
#include "app/pagez/fatal_error_page.h"

#include <unistd.h>

#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QTextBlockFormat>
#include <QtGui/QTextCursor>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/kit_icons.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/toast.h"
#include "core/utilz/qlog.h"

namespace {

// The copy icon: two overlapping sheets.
QIcon fatalPageCopyIcon(QColor color) {
  return QIcon(kitIconPixmap(color, 18, [](QPainter& p) {
    p.drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(4, 15), QPointF(4, 4), QPointF(15, 4)}));
  }));
}

// The error icon: an exclamation mark in a circle.
QLabel* fatalPageErrorIcon(QColor color) {
  auto* icon = new QLabel;
  icon->setPixmap(kitIconPixmap(color, 48, [](QPainter& p) {
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.drawLine(QPointF(12, 7), QPointF(12, 13.5));
    p.drawPoint(QPointF(12, 17));
  }));
  return icon;
}

}  // namespace

QString FatalErrorPage::unknownErrorText() {
  return QStringLiteral("An unknown startup error occurred.");
}

FatalErrorPage::FatalErrorPage(const QVariant& argument, Clock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
  setObjectName(QStringLiteral("FatalErrorPage"));
  // An invalid QVariant, or one whose type has no text form, gives an empty string here, so a
  // missing argument and an empty one both end in the unknown-error text.
  const QString given = argument.toString();
  details_ = given.isEmpty() ? unknownErrorText() : given;
  const ColorScheme& scheme = ThemeFactory::current().scheme;

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  auto* columnHost = new QWidget;
  // The limit is on an inner widget and not on the page, so the background can fill a wide window.
  // At a width of 800, the margins leave 752 and the column takes 520 of it.
  columnHost->setMaximumWidth(kMaxColumnWidth);
  outer->addWidget(columnHost);
  auto* column = new QVBoxLayout(columnHost);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  auto* headingRow = new QHBoxLayout;
  headingRow->setSpacing(12);
  headingRow->addWidget(fatalPageErrorIcon(scheme.onErrorContainer));
  auto* heading =
      MyText::label(QStringLiteral("Startup Failed"), TextStyle(scheme.onErrorContainer, 24, 700));
  headingRow->addWidget(heading, 1);
  column->addLayout(headingRow);

  auto* intro = MyText::label(QStringLiteral("The app could not start due to a critical error. "
                                             "Copy the details below and contact support."),
                              TextStyle(scheme.onErrorContainer, 14));
  intro->setWordWrap(true);
  column->addWidget(intro);

  detailsBox_ = new QPlainTextEdit;
  detailsBox_->setObjectName(QStringLiteral("FatalErrorDetails"));
  detailsBox_->setReadOnly(true);
  // Has to come after setReadOnly, which sets the interaction flags itself and would leave out
  // selection by keyboard.
  detailsBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  detailsBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  detailsBox_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  detailsBox_->setPlainText(details_);
  {
    QTextCursor all(detailsBox_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(format);
  }
  detailsBox_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                     " border-radius: 8px; padding: 8px; }")
          .arg(scheme.surface.name(), scheme.onSurface.name(), scheme.error.name()));
  // The box takes the spare height and scrolls its own text, so long details do not push the
  // buttons out of the window.
  column->addWidget(detailsBox_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  // Pushes both buttons to the right edge.
  buttons->addStretch(1);
  KitButton::Look textLook;
  textLook.kind = KitButton::Kind::text;
  textLook.foreground = scheme.onErrorContainer;
  copy_ =
      new KitButton(fatalPageCopyIcon(scheme.onErrorContainer), QStringLiteral("Copy"), textLook);
  KitButton::Look filledLook;
  filledLook.kind = KitButton::Kind::filled;
  filledLook.background = scheme.error;
  filledLook.foreground = scheme.onError;
  close_ = new KitButton(kitIcon(KitIcon::close, scheme.onError, 18), QStringLiteral("Close App"),
                         filledLook);
  buttons->addWidget(copy_);
  buttons->addWidget(close_);
  column->addLayout(buttons);

  connect(copy_, &QAbstractButton::clicked, this, [this] { copyError(); });
  connect(close_, &QAbstractButton::clicked, this, [] { closeApp(); });
}

void FatalErrorPage::copyError() {
  QGuiApplication::clipboard()->setText(details_, QClipboard::Clipboard);
  // The page's own clock comes first, then that of the navigator around it. The lookup waits until
  // the click because the page may not be inside a navigator while it is being constructed. With
  // neither, null is passed on.
  Clock* clock = clock_;
  if (!clock)
    if (Navigator* navigator = Navigator::of(this)) clock = &navigator->clock();
  Toast::show(this, QStringLiteral("Copied to clipboard"), kCopiedLength, clock);
}

void FatalErrorPage::closeApp() {
  // Has to come first: _exit runs no atexit handlers and flushes no stdio buffers, so nothing
  // after it could write out what the logger still holds.
  Qlog::closeFileLogger();
  ::_exit(0);
}

void FatalErrorPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The heading, the intro and the copy button use onErrorContainer, the colour meant to be read
  // on this fill, so a change to one needs a change to the other.
  p.fillRect(rect(), ThemeFactory::current().scheme.errorContainer);
}
