/*
 * Shows one message at a time as a label that is a direct child of the window. The static show
 * retires the message found by current, creates the new one and starts its timer; an event filter
 * on the window puts the label back in place at each resize. The object name marks a live message:
 * current searches by it, and retiring a message clears it.
 */
#include "app/widgetz/toast.h"

#include <QtCore/QEvent>

#include "app/theme/theme_factory.h"
#include "core/async/clock.h"

namespace {
constexpr int kToastBottomGap = 48;
constexpr int kToastSideMargin = 24;
constexpr const char* kToastName = "Toast";
}  // namespace

Toast::Toast(QWidget* window, const QString& text) : QLabel(window) {
  setObjectName(QLatin1String(kToastName));
  setTextFormat(Qt::PlainText);
  setText(text);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  // Clicks go through to the widgets under the message.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const Theme& theme = ThemeFactory::current();
  const QColor background = theme.scheme.onSurface.isValid() ? theme.scheme.onSurface : Qt::black;
  const QColor foreground = theme.scheme.surface.isValid() ? theme.scheme.surface : Qt::white;
  setStyleSheet(QStringLiteral("QLabel#Toast { background: %1; color: %2; border-radius: 6px;"
                               " padding: 12px 16px; font-size: 14px; }")
                    .arg(background.name(QColor::HexArgb), foreground.name(QColor::HexArgb)));
  window->installEventFilter(this);
  place();
  // Qualified because the static show hides the inherited one.
  QLabel::show();
  raise();
}

// Defined here because the header only forward-declares TimerHandle, and unique_ptr needs the full
// type to delete it.
Toast::~Toast() = default;

Toast* Toast::show(QWidget* anchor, const QString& text, std::chrono::milliseconds length,
                   Clock* clock) {
  if (!anchor) return nullptr;
  QWidget* window = anchor->window();
  if (!window) return nullptr;
  if (Toast* old = current(anchor)) {
    old->hide();
    old->deleteLater();
    // deleteLater waits for the event loop, so the old label still exists for a while; without its
    // name current no longer finds it.
    old->setObjectName(QString());
  }
  auto* toast = new Toast(window, text);
  QPointer<Toast> alive(toast);
  Clock& c = clock ? *clock : Clock::system();
  toast->timer_ = c.singleShot(length, [alive] {
    // The window may have deleted the message before its time ran out.
    if (!alive) return;
    alive->hide();
    alive->setObjectName(QString());
    alive->deleteLater();
  });
  return toast;
}

Toast* Toast::current(const QWidget* anchor) {
  if (!anchor || !anchor->window()) return nullptr;
  for (Toast* t : anchor->window()->findChildren<Toast*>(QLatin1String(kToastName),
                                                         Qt::FindDirectChildrenOnly))
    if (t->isVisibleTo(anchor->window())) return t;
  return nullptr;
}

bool Toast::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) place();
  return QLabel::eventFilter(watched, e);
}

void Toast::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  // A window 360 wide allows 312; one only 100 wide still gets 80.
  const int maxWidth = std::max(80, window->width() - 2 * kToastSideMargin);
  setMaximumWidth(maxWidth);
  adjustSize();
  const int w = std::min(sizeHint().width(), maxWidth);
  const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
  setGeometry((window->width() - w) / 2, window->height() - kToastBottomGap - h, w, h);
}
