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

namespace tour_control {
namespace {

// What a widget shows as its own text (none for widgets without one).
QString ownText(const QWidget* w) {
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty()) return b->text();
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
    QTest::qWaitForWindowActive(top, 2000);
  }
  if (QWindow* handle = top->windowHandle())
    QTest::mouseClick(handle, Qt::LeftButton, {}, w->mapTo(top, local));
  else
    QTest::mouseClick(w, Qt::LeftButton, {}, local);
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
    out << QJsonObject{
        {"sender", row->senderName().value_or(QString())},
        {"text", QString::fromStdString(row->message()->msgData.content())},
        {"type", static_cast<int>(row->message()->msgData.type())},
        {"me", row->message()->me},
        {"mark", QString::fromLatin1(mark)},
        {"parts", QJsonArray::fromStringList(inside)},
        {"texts", [&] {
           QJsonArray texts;
           for (QWidget* c : row->findChildren<QWidget*>())
             if (shown(c) && !ownText(c).trimmed().isEmpty()) texts << ownText(c).trimmed();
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

  // Answers first, then acts: the act may open a nested event loop.
  void act(QLocalSocket* s, const QString& sel, const std::function<void(QWidget*)>& what) {
    QWidget* w = target(window_, sel);
    if (!w) {
      const auto all = matches(window_, sel);
      QString error = QStringLiteral("none");
      if (!all.isEmpty()) {
        // Names what lies over it (or that it is disabled).
        QWidget* first = all.front();
        QWidget* top = first->window();
        QWidget* hit = top->childAt(first->mapTo(top, first->rect().center()));
        error = !first->isEnabled() ? QStringLiteral("disabled")
                : hit ? QStringLiteral("covered by %1 %2")
                            .arg(QString::fromLatin1(hit->metaObject()->className()), hit->objectName())
                      : QStringLiteral("covered");
      }
      answer(s, {{"ok", false}, {"error", error}, {"count", static_cast<int>(all.size())}});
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
      const QString text = cmd.at(2).toString();
      act(s, a1, [text](QWidget* w) {
        clickAt(w, w->rect().center());
        QWidget* to = QApplication::focusWidget();
        if (!to || (to != w && !w->isAncestorOf(to))) to = w;
        QTest::keyClick(to, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(to, Qt::Key_Delete);
        QTest::keyClicks(to, text);
      });
    } else if (op == QLatin1String("key")) {
      const QKeySequence keys(cmd.at(2).toString());
      act(s, a1, [keys](QWidget* w) {
        QWidget* to = QApplication::focusWidget();
        if (!to || (to != w && !w->isAncestorOf(to))) {
          w->setFocus(Qt::OtherFocusReason);
          to = w;
        }
        for (int i = 0; i < keys.count(); ++i)
          QTest::keyClick(to, keys[i].key(), keys[i].keyboardModifiers());
      });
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
    } else if (op == QLatin1String("resize")) {
      window_.resize(cmd.at(1).toVariant().toInt(), cmd.at(2).toVariant().toInt());
      answer(s, {{"ok", true}});
    } else if (op == QLatin1String("size")) {
      QWidget* focus = QApplication::focusWidget();
      answer(s, {{"ok", true},
                 {"w", window_.width()},
                 {"h", window_.height()},
                 {"active", window_.isActiveWindow()},
                 {"focus", focus ? QString::fromLatin1(focus->metaObject()->className()) + QLatin1Char(' ') +
                                       focus->objectName()
                                 : QString()}});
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
    if (!found || !found->text()) {
      answer(s, {{"ok", false}, {"error", QStringLiteral("none")}});
      return;
    }
    bringIntoView(found);
    const QRect bubble = found->bubbleRect();
    const QPoint at = part == QLatin1String("bar")
                          ? found->text()->barRect().translated(bubble.topLeft()).center()
                          : bubble.center();
    answer(s, {{"ok", true}});
    clickAt(found, at);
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
