/*
 * Supplies the helpers that relay sheets are built from, and the popup with a pool's details. A
 * form sheet calls buildRelayFormSheet once, adds its own widgets to the returned form and its
 * buttons to the action slot, then uses relaySheetBusy around a request and closeRelaySheet to
 * end. The popup's content chooses its body in the constructor, either the details or a note that
 * there is no pool. showRelayPoolDetailsPopup puts that content into a modal and supplies the
 * function that sizes and centres it.
 */
#include "app/dialogs/relay_pool_details_popup.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/input/input_form_manager.h"
#include "app/theme/theme_factory.h"
#include "app/widgetz/kit_button.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/relay_pool_details_content.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_pool_data.h"

namespace {

// Plain text, because the popup's heading passes a pool's name through here and markup in it must
// appear as typed.
QLabel* rpdpText(const QString& text, const TextStyle& style) {
  auto* label = MyText::label(text, style);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

RelayFormSheet buildRelayFormSheet(QWidget* sheet, const QString& title, InputFormManager& inputs,
                                   const QString& formName, int inputGap) {
  sheet->setMaximumWidth(StyledSheetContainer::kMaxWidth);
  // Installs the sheet's top-level layout, so `sheet` must not have one yet; Qt does not replace
  // an existing layout.
  auto* v = new QVBoxLayout(sheet);
  v->setContentsMargins(10, 10, 10, 20);
  v->setSpacing(0);
  TextStyle titleStyle = MyText::title(sheet);
  titleStyle.weight = 700;
  auto* heading = MyText::label(title, titleStyle);
  heading->setAlignment(Qt::AlignCenter);
  v->addWidget(heading);
  v->addSpacing(10);
  RelayFormSheet out{};
  out.formBody = new QWidget;
  out.formBody->setObjectName(formName);
  out.form = new QVBoxLayout(out.formBody);
  out.form->setContentsMargins(0, 0, 0, 0);
  out.form->setSpacing(0);
  // The gap follows the last input as well, so whatever the caller adds next is already spaced.
  // `inputs` must hold all its inputs by now, as later ones are not picked up.
  for (QWidget* input : inputs.widgets()) {
    out.form->addWidget(input);
    out.form->addSpacing(inputGap);
  }
  // The stretch of 1 gives the form all the spare height, so a long form scrolls while the action
  // slot below stays in view. The scroll area's name is derived from the form's:
  // "RelayOrchProvisionForm" gives "RelayOrchProvisionFormScroll".
  v->addWidget(StdWidgetz::plainScrollArea(out.formBody, formName + QStringLiteral("Scroll")), 1);
  v->addSpacing(20);
  // Starts empty but with a layout of its own, so a sheet can swap its action row through
  // actionSlot->layout() without touching the rest.
  out.actionSlot = new QWidget;
  auto* slot = new QVBoxLayout(out.actionSlot);
  slot->setContentsMargins(0, 0, 0, 0);
  v->addWidget(out.actionSlot);
  return out;
}

QLabel* relaySheetText(const QString& text, const QWidget* page, double size, int weight,
                       QColor color, bool italic) {
  TextStyle style = MyText::subtitle(page);
  style.size = size;
  style.weight = weight;
  style.color = color;
  auto* label = rpdpText(text, style);
  if (italic) {
    QFont f = label->font();
    f.setItalic(true);
    label->setFont(f);
  }
  return label;
}

void closeRelaySheet(QWidget* sheet, bool& closed, const std::function<void()>& onClose) {
  if (closed) return;
  // Set before the callback runs. `closed` is usually a member of the sheet, which onClose may
  // delete, so it must not be written afterwards; a nested call to close also returns at once.
  closed = true;
  if (onClose)
    onClose();
  else
    ModalHost::dismiss(sheet);
}

// The widget owns its effect and deletes the old one when another or null is set, so repeated
// calls do not pile effects up.
void relaySheetBusy(QWidget* widget, bool busy) {
  if (busy) {
    auto* fade = new QGraphicsOpacityEffect(widget);
    fade->setOpacity(0.5);
    widget->setGraphicsEffect(fade);
  } else {
    widget->setGraphicsEffect(nullptr);
  }
  // Stops mouse events for the widget and its children but not the keyboard, which is why
  // RelayOrchProvisionSheetW::redraw also disables its inputs and drop-downs.
  widget->setAttribute(Qt::WA_TransparentForMouseEvents, busy);
}

RelayPoolDetailsPopupContent::RelayPoolDetailsPopupContent(std::shared_ptr<RelayPoolUI> pool,
                                                           std::function<void()> onClose,
                                                           QWidget* parent)
    : QFrame(parent), pool_(std::move(pool)) {
  setObjectName(QStringLiteral("RelayPoolDetailsPopupContent"));
  setMaximumWidth(kMaxWidth);
  const Theme& t = ThemeFactory::current();
  const ColorScheme& cs = t.scheme;
  setStyleSheet(QStringLiteral("#RelayPoolDetailsPopupContent { background: %1; border-radius: "
                               "20px; }")
                    .arg(cs.surface.name()));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 60));
  setGraphicsEffect(shadow);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(20, 16, 12, 16);
  v->setSpacing(12);
  auto* bar = new QHBoxLayout;
  TextStyle titleStyle = MyText::display1(this);
  // A display1 size of 28, for example, gives 28 * 0.85 * 24 / 28 = 20.4.
  titleStyle.size = titleStyle.size * 0.85 * 24.0 / 28.0;  // 85 % of the small headline
  titleStyle.weight = 700;
  auto* heading = rpdpText(title(), titleStyle);
  heading->setObjectName(QStringLiteral("pool-popup-title"));
  // Room for two lines and 4 px to spare: with a line spacing of 24 the limit is 52 px, so a very
  // long name cannot push the body down.
  heading->setMaximumHeight(heading->fontMetrics().lineSpacing() * 2 + 4);
  bar->addWidget(heading, 1);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("pool-popup-close"));
  close->setAutoRaise(true);
  close->setIcon(relayIcon(RelayIcon::close, cs.onSurface));
  close->setToolTip(QStringLiteral("Close"));
  QPointer<QWidget> self(this);
  connect(close, &QToolButton::clicked, this, [self, onClose] {
    if (!self) return;
    if (onClose)
      onClose();
    else
      ModalHost::dismiss(self);
  });
  bar->addWidget(close, 0, Qt::AlignTop);
  v->addLayout(bar);
  QWidget* body = nullptr;
  // The same test as in title(), so the heading and the body always agree on whether there is a
  // pool.
  if (pool_ && pool_->relayPoolData) {
    body = new RelayPoolDetailsContent(pool_);
  } else {
    body = new QWidget;
    body->setObjectName(QStringLiteral("pool-popup-none"));
    auto* n = new QVBoxLayout(body);
    n->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(relayIconPixmap(RelayIcon::cloud, cs.onSurfaceVariant, 40));
    n->addWidget(icon, 0, Qt::AlignHCenter);
    TextStyle headStyle = MyText::body3(this);
    headStyle.weight = 700;
    auto* head = rpdpText(QStringLiteral("No relay pool"), headStyle);
    head->setAlignment(Qt::AlignCenter);
    n->addWidget(head);
    TextStyle noteStyle = MyText::subtitle(this);
    noteStyle.color = cs.onSurfaceVariant;
    auto* note = rpdpText(QStringLiteral("This channel no longer has a relay pool. It remains "
                                         "available in read-only mode only."),
                          noteStyle);
    note->setAlignment(Qt::AlignCenter);
    n->addWidget(note);
  }
  auto* scroll = StdWidgetz::plainScrollArea(body, QStringLiteral("pool-popup-scroll"));
  v->addWidget(scroll, 1);
  v->setContentsMargins(20, 16, 12, 16);
}

QString RelayPoolDetailsPopupContent::title() const {
  if (pool_ && pool_->relayPoolData) return QString::fromStdString(pool_->relayPoolData->name);
  return QStringLiteral("No relay pool");
}

QCoro::Task<void> showRelayPoolDetailsPopup(QWidget* context, std::shared_ptr<RelayPoolUI> pool) {
  ModalOptions options;
  options.layout = [](QWidget* content, const QRect& overlay) {
    // The width is the smallest of the three limits: an overlay 1000 wide gives min(400, 952, 950)
    // = 400, one 360 wide gives min(400, 312, 342) = 312.
    const int w = std::min({RelayPoolDetailsPopupContent::kMaxWidth, overlay.width() - 48,
                            overlay.width() * 95 / 100});
    const int maxH = std::min(overlay.height() - 32, overlay.height() * 85 / 100);
    // The upper limit wins over the 200 px minimum. In an overlay 800 high maxH is 680, so a 150
    // px hint becomes 200; in one only 200 high maxH is 168 and the popup gets 168.
    const int h = std::min(maxH, std::max(content->sizeHint().height(), 200));
    content->setGeometry(
        QRect(QPoint(overlay.center().x() - w / 2, overlay.center().y() - h / 2), QSize(w, h)));
  };
  // Without an onClose the close button dismisses the modal itself, which lets this await finish.
  co_await ModalHost::show(context, new RelayPoolDetailsPopupContent(std::move(pool), nullptr),
                           std::move(options));
}
