/*
 * Supplies shared building blocks for forms: a painted switch, a bordered card, themed labels, a
 * labelled switch row, a tags header, and helpers for the busy look and for scroll areas without a
 * background. Colours come from the current theme: the switch reads them at each paint, while the
 * card, labels and edit icon take them once at creation.
 */
#include "app/dialogs/form_cards.h"

#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_icons.h"

FormSwitch::FormSwitch(QWidget* parent) : QAbstractButton(parent) {
  // Being checkable makes QAbstractButton flip the state on a click or the space key and emit
  // toggled, so painting is all that is left to do here.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void FormSwitch::paintEvent(QPaintEvent*) {
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.38);
  const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
  p.setPen(isChecked() ? Qt::NoPen : QPen(cs.outline, 1.5));
  p.setBrush(isChecked() ? cs.primary : cs.surfaceContainerHighest);
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  // The knob keeps 3 free inside the track. A 44 by 26 widget has a track from 1 to 43 and 20
  // high, so the knob is 14 wide and starts at 4 when off and at 26 when on.
  const double d = track.height() - 6;
  const double x = isChecked() ? track.right() - 3 - d : track.left() + 3;
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? cs.onPrimary : cs.outline);
  p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}

FormCard::FormCard(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("form-card"));
  const ColorScheme& cs = ThemeFactory::current().scheme;
  // The id selector keeps the border and background off the widgets inside the card.
  setStyleSheet(QStringLiteral("#form-card { background: %1; border: 1px solid %2;"
                               " border-radius: 12px; }")
                    .arg(cs.surfaceContainerHigh.name(), cs.outlineVariant.name()));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 12, 16, 12);
  column_->setSpacing(8);
}

QLabel* formText(const QString& text, QWidget* parent, int pixelSize, bool bold, bool muted) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  label->setFont(f);
  const ColorScheme& cs = ThemeFactory::current().scheme;
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, muted ? cs.onSurfaceVariant : cs.onSurface);
  label->setPalette(pal);
  return label;
}

FormSwitchRow makeFormSwitchRow(const QString& title, const QString& subtitle, bool on,
                                bool boldTitle, QWidget* parent) {
  FormSwitchRow r;
  r.row = new QWidget(parent);
  auto* line = new QHBoxLayout(r.row);
  line->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  r.title = formText(title, r.row, 15, boldTitle, false);
  texts->addWidget(r.title);
  if (!subtitle.isEmpty()) {
    r.subtitle = formText(subtitle, r.row, 12, false, true);
    texts->addWidget(r.subtitle);
  }
  line->addLayout(texts, 1);
  r.toggle = new FormSwitch(r.row);
  // Set before the row is returned, so handlers connected by the caller don't receive the starting
  // state as a change.
  r.toggle->setChecked(on);
  // The switch has no text of its own; this gives screen readers the row's title.
  r.toggle->setAccessibleName(title);
  line->addWidget(r.toggle, 0, Qt::AlignVCenter);
  return r;
}

void addFormTagsHeader(FormCard* card, std::function<void()> onEdit) {
  auto* head = new QHBoxLayout;
  head->addWidget(formText(QStringLiteral("Tags"), card, 15, true, false), 1);
  auto* edit = new QToolButton(card);
  edit->setObjectName(QStringLiteral("edit-tags"));
  edit->setToolTip(QStringLiteral("Edit tags"));
  edit->setAutoRaise(true);
  edit->setIcon(kitIcon(KitIcon::edit, ThemeFactory::current().scheme.onSurface));
  // onEdit must hold a function, since an empty one throws on click. The card is the context, so
  // the connection ends with it.
  QObject::connect(edit, &QToolButton::clicked, card, [onEdit = std::move(onEdit)] { onEdit(); });
  head->addWidget(edit);
  card->column()->addLayout(head);
}

// A widget holds one graphics effect and deletes the old one when another is set, so repeated busy
// calls don't stack. Any other effect on the view is lost as well.
void setFormBusyLook(QWidget* view, bool busy) {
  view->setEnabled(!busy);
  if (busy) {
    auto* fade = new QGraphicsOpacityEffect(view);
    fade->setOpacity(0.5);
    view->setGraphicsEffect(fade);
  } else {
    view->setGraphicsEffect(nullptr);
  }
}

// Call this after the content widget is set: QScrollArea::setWidget turns the content's background
// filling on, and the last line turns it off again.
void makeScrollSeeThrough(QScrollArea* scroll) {
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  if (QWidget* content = scroll->widget()) content->setAutoFillBackground(false);
}
