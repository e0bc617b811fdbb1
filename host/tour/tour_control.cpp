#include "host/tour/tour_control.h"

#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextEdit>
#include <functional>

#include "app/widget_chatz/message_row.h"
#include "app/widgetz/modal_host.h"
#include "app/widgetz/styled_sheet_container.h"

// Qt's interface for platform plugins (qpa/qwindowsysteminterface.h, which only Qt's private
// headers install): the one call a platform makes when the focus goes to another program.
class QWindowSystemInterface {
 public:
  struct SynchronousDelivery {};
  template <typename Delivery>
  static void handleWindowActivated(QWindow* window, Qt::FocusReason reason);
};

namespace tour_control {
namespace {

// What a widget shows as its own text (none for widgets without one).
QString ownText(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
    return b->text();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* p = qobject_cast<const QPlainTextEdit*>(w)) return p->toPlainText();
  if (auto* t = qobject_cast<const QTextEdit*>(w)) return t->toPlainText();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  // Views that paint their text name it for readers.
  return w->accessibleName();
}

bool shown(const QWidget* w) { return w->isVisible() && w->width() > 0 && w->height() > 0; }

// Whether `w` shows `text`: its own text, or that of one of its shown children.
bool showsText(const QWidget* w, const QString& text) {
  if (ownText(w).trimmed() == text) return true;
  for (const QWidget* c : w->findChildren<QWidget*>())
    if (shown(c) && ownText(c).trimmed() == text) return true;
  return false;
}

// The windows a person sees, the one on top first: an open popup, a modal dialog, then every
// other shown window (the main one last).
QList<QWidget*> roots(QMainWindow& mainWindow) {
  QList<QWidget*> out;
  if (QWidget* p = QApplication::activePopupWidget()) out << p;
  if (QWidget* m = QApplication::activeModalWidget(); m && !out.contains(m)) out << m;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (t != &mainWindow && shown(t) && !out.contains(t)) out << t;
  out << &mainWindow;
  return out;
}

// Whether a press at the widget's centre reaches it (nothing lies over it).
bool clickable(QWidget* w) {
  if (!shown(w) || !w->isEnabled()) return false;
  QWidget* top = w->window();
  const QPoint at = w->mapTo(top, w->rect().center());
  QWidget* hit = top->childAt(at);
  if (!hit) return top == w;
  return hit == w || w->isAncestorOf(hit);
}

struct Selector {
  QString name, text;
  int index = 0;
  explicit Selector(QString sel) {
    if (const qsizetype hash = sel.lastIndexOf(QLatin1Char('#')); hash > 0) {
      bool ok = false;
      const int n = sel.mid(hash + 1).toInt(&ok);
      if (ok) {
        index = n;
        sel.truncate(hash);
      }
    }
    const qsizetype colon = sel.indexOf(QLatin1Char(':'));
    name = colon < 0 ? sel : sel.left(colon);
    text = colon < 0 ? QString() : sel.mid(colon + 1);
  }
  bool matches(const QWidget* w) const {
    if (!shown(w)) return false;
    if (!name.isEmpty()) return w->objectName() == name && (text.isEmpty() || showsText(w, text));
    // By text alone: a button showing it, or the widget whose own text it is.
    if (qobject_cast<const QAbstractButton*>(w)) return showsText(w, text);
    return ownText(w).trimmed() == text;
  }
};

// "outer>inner": the matches of `inner` inside the matches of `outer`.
QList<QWidget*> matches(QMainWindow& mainWindow, const QString& sel) {
  const QStringList parts = sel.split(QLatin1Char('>'));
  QList<QWidget*> scope = roots(mainWindow);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const Selector s(parts[i]);
    QList<QWidget*> next;
    for (QWidget* root : scope) {
      if (i == 0 && s.matches(root) && !next.contains(root)) next << root;
      for (QWidget* w : root->findChildren<QWidget*>())
        if (s.matches(w) && !next.contains(w)) next << w;
    }
    // The index picks among the last part's matches only (target() applies it).
    if (i + 1 < parts.size() && s.index > 0)
      next = s.index < next.size() ? QList<QWidget*>{next.at(s.index)} : QList<QWidget*>{};
    scope = next;
  }
  return scope;
}

// Scrolls every scroll area around `w` so that it comes into view, as a person would.
void bringIntoView(QWidget* w) {
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(w, 8, 8);
}

// The n-th match a press would reach (scrolled into view first), else none.
QWidget* target(QMainWindow& mainWindow, const QString& sel) {
  const Selector s(sel.section(QLatin1Char('>'), -1));
  QList<QWidget*> reachable;
  for (QWidget* w : matches(mainWindow, sel)) {
    if (!clickable(w)) bringIntoView(w);
    if (clickable(w)) reachable << w;
  }
  return s.index < reachable.size() ? reachable.at(s.index) : nullptr;
}

void clickAt(QWidget* w, QPoint local) {
  QWidget* top = w->window();
  // A person's press lands in the window they work in, which is active then.
  if (!top->isActiveWindow()) {
    top->activateWindow();
    (void)QTest::qWaitForWindowActive(top, 2000);
  }
  if (QWindow* handle = top->windowHandle())
    QTest::mouseClick(handle, Qt::LeftButton, {}, w->mapTo(top, local));
  else
    QTest::mouseClick(w, Qt::LeftButton, {}, local);
}

// Whether the keyboard's focus is on `w` (or inside it, or on the widget it hands its focus to).
bool focusIn(QWidget* w) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  if (focus == w || w->isAncestorOf(focus)) return true;
  for (QWidget* proxy = w->focusProxy(); proxy; proxy = proxy->focusProxy())
    if (proxy == focus || proxy->isAncestorOf(focus)) return true;
  return false;
}

QString focusName() {
  QWidget* focus = QApplication::focusWidget();
  return focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(' ') +
                     focus->objectName()
               : QStringLiteral("nothing");
}

// The window whose focus widget takes the keys now, as a keyboard's would.
QWindow* keyWindow() {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup->windowHandle();
  if (QWidget* focus = QApplication::focusWidget()) return focus->window()->windowHandle();
  return QGuiApplication::focusWindow();
}

// Presses and lets go of `keys` through the window, to whatever has the focus.
void pressKeys(const QKeySequence& keys) {
  for (int i = 0; i < keys.count(); ++i)
    if (QWindow* window = keyWindow())
      QTest::sendKeyEvent(QTest::Click, window, keys[i].key(), QTest::keyToAscii(keys[i].key()),
                          keys[i].keyboardModifiers());
}

// Types `text` through the window, a key stroke per character.
void typeKeys(const QString& text) {
  for (const QChar ch : text) {
    QWindow* window = keyWindow();
    if (!window) return;
    const char latin = ch.toLatin1();
    const Qt::Key key = latin >= ' ' && latin < 127 ? QTest::asciiToKey(latin)
                                                    : static_cast<Qt::Key>(ch.toUpper().unicode());
    QTest::sendKeyEvent(QTest::Click, window, key, QString(ch),
                        ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
  }
}

QJsonObject describe(QWidget* w, QWidget* mainWindow) {
  const QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
  return {{"class", QString::fromLatin1(w->metaObject()->className())},
          {"name", w->objectName()},
          {"text", ownText(w)},
          {"enabled", w->isEnabled()},
          {"x", r.x()},
          {"y", r.y()},
          {"w", r.width()},
          {"h", r.height()},
          {"inMain", w->window() == mainWindow},
          {"clickable", clickable(w)}};
}

QJsonArray visibleTexts(QMainWindow& mainWindow) {
  QJsonArray out;
  for (QWidget* root : roots(mainWindow))
    for (QWidget* w : root->findChildren<QWidget*>()) {
      if (!shown(w)) continue;
      const QString t = ownText(w).trimmed();
      if (!t.isEmpty()) out << t;
    }
  return out;
}

QJsonArray messageRows(QWidget& inside) {
  QJsonArray out;
  for (MessageRowW* row : inside.findChildren<MessageRowW*>()) {
    if (!shown(row) || !row->message()) continue;
    const char* mark = row->statusMark() == MessageRowW::StatusMark::pending  ? "pending"
                       : row->statusMark() == MessageRowW::StatusMark::failed ? "failed"
                                                                              : "";
    QStringList inside;
    for (QWidget* c : row->findChildren<QWidget*>())
      if (shown(c) && !c->objectName().isEmpty()) inside << c->objectName();
    out << QJsonObject{{"sender", row->senderName().value_or(QString())},
                       {"text", QString::fromStdString(row->message()->msgData.content())},
                       {"type", static_cast<int>(row->message()->msgData.type())},
                       {"me", row->message()->me},
                       {"mark", QString::fromLatin1(mark)},
                       {"parts", QJsonArray::fromStringList(inside)},
                       {"texts", [&] {
                          QJsonArray texts;
                          for (QWidget* c : row->findChildren<QWidget*>())
                            if (shown(c) && !ownText(c).trimmed().isEmpty())
                              texts << ownText(c).trimmed();
                          return texts;
                        }()}};
  }
  return out;
}

// The window as it is seen: the main window with the other shown windows of this process
// drawn where they lie over it.
QImage picture(QMainWindow& mainWindow) {
  QImage image = mainWindow.grab().toImage();
  QPainter p(&image);
  const QList<QWidget*> over = roots(mainWindow);
  for (auto it = over.rbegin(); it != over.rend(); ++it) {
    if (*it == &mainWindow) continue;
    p.drawPixmap((*it)->geometry().topLeft() - mainWindow.geometry().topLeft(), (*it)->grab());
  }
  return image;
}

// The parts of the picture that must show something (a photo's check compares each against the
// window's background): every other shown window, every open sheet or popup menu (a modal's
// content, a sheet container, a card a chat column lays over itself), and every chat row's
// bubble. Rectangles in the picture's
// coordinates.
QJsonArray regions(QMainWindow& mainWindow) {
  const QPoint origin = mainWindow.mapToGlobal(QPoint(0, 0));
  QJsonArray out;
  const auto add = [&](const char* kind, QWidget* w, const QRect& whole) {
    const QRect local = whole & w->visibleRegion().boundingRect();
    if (local.isEmpty()) return;
    const QRect r(w->mapToGlobal(local.topLeft()) - origin, local.size());
    out << QJsonObject{{"kind", QLatin1String(kind)},
                       {"partial", local != whole},
                       {"class", QString::fromLatin1(w->metaObject()->className())},
                       {"name", w->objectName()},
                       {"x", r.x()},
                       {"y", r.y()},
                       {"w", r.width()},
                       {"h", r.height()}};
  };
  for (QWidget* root : roots(mainWindow)) {
    if (root != &mainWindow) add("window", root, root->rect());
    for (ModalOverlay* modal : root->findChildren<ModalOverlay*>())
      if (shown(modal) && modal->content() && shown(modal->content()) && !modal->closing())
        add("sheet", modal->content(), modal->content()->rect());
    // Sheets and cards a chat column lays over itself.
    for (QWidget* w : root->findChildren<QWidget*>())
      if (shown(w) && (qobject_cast<StyledSheetContainer*>(w) ||
                       QLatin1String(w->metaObject()->className())
                           .startsWith(QLatin1String("ChatColumnOverlay"))))
        add("sheet", w, w->rect());
    for (MessageRowW* row : root->findChildren<MessageRowW*>())
      if (shown(row) && row->message()) add("row", row, row->bubbleRect());
  }
  return out;
}

class Channel final : public QObject {
 public:
  Channel(QMainWindow& window, const QString& path) : QObject(&window), window_(window) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
      qWarning("tour control: cannot listen on the given socket");
      return;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* s = server_.nextPendingConnection()) {
        s->setParent(this);
        connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }

 private:
  void read(QLocalSocket* s) {
    while (s->canReadLine()) {
      const QByteArray line = s->readLine().trimmed();
      if (line.isEmpty()) continue;
      // Handled from the event loop, outside the socket's signal: a click may open a modal
      // dialog whose own loop must go on taking commands.
      QPointer<QLocalSocket> socket(s);
      QTimer::singleShot(0, this, [this, socket, line] {
        if (socket) handle(socket, QJsonDocument::fromJson(line).array());
      });
    }
  }

  static void answer(QLocalSocket* s, QJsonObject reply) {
    s->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
    s->flush();
  }

  // Answers why no press reaches `sel`: nothing matches, it is disabled, or what lies over it.
  void notReached(QLocalSocket* s, const QString& sel) {
    const auto all = matches(window_, sel);
    QString error = QStringLiteral("none");
    if (!all.isEmpty()) {
      QWidget* first = all.front();
      QWidget* top = first->window();
      QWidget* hit = top->childAt(first->mapTo(top, first->rect().center()));
      error = !first->isEnabled() ? QStringLiteral("disabled")
              : hit
                  ? QStringLiteral("covered by %1 %2")
                        .arg(QString::fromLatin1(hit->metaObject()->className()), hit->objectName())
                  : QStringLiteral("covered");
    }
    answer(s, {{"ok", false}, {"error", error}, {"count", static_cast<int>(all.size())}});
  }

  // Answers first, then acts: the act may open a nested event loop.
  void act(QLocalSocket* s, const QString& sel, const std::function<void(QWidget*)>& what) {
    QWidget* w = target(window_, sel);
    if (!w) {
      notReached(s, sel);
      return;
    }
    answer(s, {{"ok", true}, {"widget", describe(w, &window_)}});
    QPointer<QWidget> alive(w);
    what(alive);
  }

  void handle(QLocalSocket* s, const QJsonArray& cmd) {
    const QString op = cmd.at(0).toString();
    const QString a1 = cmd.at(1).toString();
    if (op == QLatin1String("find")) {
      QJsonArray found;
      for (QWidget* w : matches(window_, a1)) found << describe(w, &window_);
      answer(s, {{"ok", !found.isEmpty()}, {"count", found.size()}, {"widgets", found}});
    } else if (op == QLatin1String("click")) {
      act(s, a1, [](QWidget* w) { clickAt(w, w->rect().center()); });
    } else if (op == QLatin1String("type")) {
      // A press on the field, then the keys go wherever the focus is, one by one: a field that
      // does not take the focus, or loses it while the text is typed, is a failure, not
      // something to type into anyway. Answered once typed, so that no next command lands
      // between two key strokes.
      const QString text = cmd.at(2).toString();
      QWidget* w = target(window_, a1);
      if (!w) {
        notReached(s, a1);
        return;
      }
      QPointer<QWidget> alive(w);
      clickAt(w, w->rect().center());
      const auto lost = [&](qsizetype typed) {
        answer(s, {{"ok", false},
                   {"error", QStringLiteral("focus is on %1 after %2 of %3 characters")
                                 .arg(focusName())
                                 .arg(typed)
                                 .arg(text.size())}});
      };
      if (!alive || !focusIn(alive)) return lost(0);
      pressKeys(QKeySequence(QStringLiteral("Ctrl+A")));
      pressKeys(QKeySequence(Qt::Key_Delete));
      for (qsizetype i = 0; i < text.size(); ++i) {
        if (!alive || !focusIn(alive)) return lost(i);
        typeKeys(text.mid(i, 1));
      }
      if (!alive || !focusIn(alive)) return lost(text.size());
      answer(s, {{"ok", true}, {"widget", describe(alive, &window_)}, {"text", ownText(alive)}});
    } else if (op == QLatin1String("key")) {
      // Keys to whatever has the focus, which must lie in `sel` (an empty selector: anywhere).
      const QKeySequence keys(cmd.at(2).toString());
      if (!a1.isEmpty()) {
        const auto found = matches(window_, a1);
        bool inside = false;
        for (QWidget* w : found) inside = inside || focusIn(w);
        if (!inside) {
          answer(s, {{"ok", false},
                     {"error", found.isEmpty() ? QStringLiteral("none")
                                               : QStringLiteral("focus is on ") + focusName()}});
          return;
        }
      } else if (!keyWindow()) {
        answer(s, {{"ok", false}, {"error", QStringLiteral("no window has the focus")}});
        return;
      }
      answer(s, {{"ok", true}, {"focus", focusName()}});
      pressKeys(keys);
    } else if (op == QLatin1String("rowclick")) {
      rowClick(s, a1, cmd.at(2).toString());
    } else if (op == QLatin1String("texts")) {
      answer(s, {{"ok", true}, {"texts", visibleTexts(window_)}});
    } else if (op == QLatin1String("rows")) {
      // In the first shown match of the selector when one is given.
      QWidget* inside = &window_;
      if (!a1.isEmpty()) {
        const auto found = matches(window_, a1);
        if (found.isEmpty()) {
          answer(s, {{"ok", false}, {"error", QStringLiteral("none")}});
          return;
        }
        inside = found.front();
      }
      answer(s, {{"ok", true}, {"rows", messageRows(*inside)}});
    } else if (op == QLatin1String("classes")) {
      QStringList classes;
      for (QWidget* root : roots(window_))
        for (QWidget* w : root->findChildren<QWidget*>())
          if (shown(w)) classes << QString::fromLatin1(w->metaObject()->className());
      classes.removeDuplicates();
      answer(s, {{"ok", true}, {"classes", QJsonArray::fromStringList(classes)}});
    } else if (op == QLatin1String("clipboard")) {
      answer(s, {{"ok", true}, {"text", QGuiApplication::clipboard()->text()}});
    } else if (op == QLatin1String("setclipboard")) {
      QGuiApplication::clipboard()->setText(a1);
      answer(s, {{"ok", true}});
    } else if (op == QLatin1String("shot")) {
      answer(s, {{"ok", picture(window_).save(a1, "PNG")}});
    } else if (op == QLatin1String("regions")) {
      answer(s, {{"ok", true}, {"regions", regions(window_)}});
    } else if (op == QLatin1String("resize")) {
      window_.resize(cmd.at(1).toVariant().toInt(), cmd.at(2).toVariant().toInt());
      answer(s, {{"ok", true}});
    } else if (op == QLatin1String("size")) {
      QWidget* focus = QApplication::focusWidget();
      answer(s, {{"ok", true},
                 {"w", window_.width()},
                 {"h", window_.height()},
                 {"active", window_.isActiveWindow()},
                 {"appActive", QGuiApplication::applicationState() == Qt::ApplicationActive},
                 {"focus", focus ? QString::fromLatin1(focus->metaObject()->className()) +
                                       QLatin1Char(' ') + focus->objectName()
                                 : QString()}});
    } else if (op == QLatin1String("deactivate")) {
      // What the platform reports when a person turns to another program's window: no window of
      // this one has the focus any more.
      QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
          nullptr, Qt::ActiveWindowFocusReason);
      answer(s, {{"ok", QGuiApplication::applicationState() != Qt::ApplicationActive},
                 {"state", static_cast<int>(QGuiApplication::applicationState())}});
    } else if (op == QLatin1String("close")) {
      answer(s, {{"ok", true}});
      window_.close();
    } else {
      answer(s, {{"ok", false}, {"error", QStringLiteral("unknown command")}});
    }
  }

  // A press on a part of the shown message row whose text is `text`.
  void rowClick(QLocalSocket* s, const QString& text, const QString& part) {
    MessageRowW* found = nullptr;
    for (MessageRowW* row : window_.findChildren<MessageRowW*>())
      if (shown(row) && row->message() &&
          QString::fromStdString(row->message()->msgData.content()) == text)
        found = row;
    // Another part: the shown widget of that object name inside the row.
    QWidget* inside = nullptr;
    if (found && part != QLatin1String("bar") && part != QLatin1String("bubble"))
      for (QWidget* c : found->findChildren<QWidget*>())
        if (shown(c) && c->objectName() == part) inside = c;
    if (!found || (part == QLatin1String("bar") && !found->text()) ||
        (part != QLatin1String("bar") && part != QLatin1String("bubble") && !inside)) {
      answer(s, {{"ok", false}, {"error", QStringLiteral("none")}});
      return;
    }
    bringIntoView(found);
    const QRect bubble = found->bubbleRect();
    if (inside && !clickable(inside)) {
      answer(s, {{"ok", false}, {"error", QStringLiteral("covered")}});
      return;
    }
    answer(s, {{"ok", true}});
    if (inside)
      clickAt(inside, inside->rect().center());
    else
      clickAt(found, part == QLatin1String("bar")
                         ? found->text()->barRect().translated(bubble.topLeft()).center()
                         : bubble.center());
  }

  QMainWindow& window_;
  QLocalServer server_;
};

}  // namespace

void startIfAsked(QMainWindow& window) {
  const QString path = qEnvironmentVariable("VORNEL_TOUR_SOCKET");
  if (path.isEmpty()) return;
  new Channel(window, path);
}

}  // namespace tour_control
