// The form both log viewers share: a title bar with "Refresh" and "Clear Logs", and one list over
// a shared in-memory source list, oldest line first, each line in a 12-point monospaced face and
// coloured by what it contains. "No logs available" when the source is empty.
//
// The list is a list view over a small model of the source (uniform row heights): only the rows
// in view are laid out and painted, so 100,000 lines cost what 100 do. The page does not follow
// the source: the model is a snapshot taken when the page opens and at each "Refresh". "Clear
// Logs" empties the source itself, for every reader. After the first frame the list scrolls to
// its end in 300 ms, ease-out, on the page's Clock.
//
// The page registers with the alert queue and takes part in the column switch like every
// top-level page. UI thread only.
#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>

#include "app/mixins/alert_capable_mixin.h"
#include "app/widgetz/navigator.h"

class AnimationController;
class Clock;
class QLabel;
class QListView;
class QStackedWidget;
class QToolButton;

// The colours a line can take; `text` is the theme's text colour.
enum class LogLineTone { red, orange, green, blue, text };

// The alert log's table: "ERR" red, "WARN" orange, "OK" green, "INFO" blue; the first match on the
// whole line decides.
LogLineTone alertLogLineTone(const QString& line);
// The device log's table: "FATAL" or "ERROR" red, "TRACE" orange, "WARN" blue, "DEBUG" blue.
LogLineTone deviceLogLineTone(const QString& line);
QColor logLineToneColor(LogLineTone tone);

// A snapshot of the source list with each row's colour and font.
class LogListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  LogListModel(std::function<LogLineTone(const QString&)> toneOf, QObject* parent = nullptr);

  void setLines(QStringList lines);
  const QStringList& lines() const { return lines_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::function<LogLineTone(const QString&)> toneOf_;
  QStringList lines_;
  QFont font_;
};

class LogListPage : public QWidget, public PageLifecycle {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kScrollToEndLength{300};
  static constexpr int kLinePointSize = 12;

  struct Source {
    QString title;
    std::function<QStringList()> read;
    std::function<void()> clear;
    std::function<LogLineTone(const QString&)> toneOf;
  };

  // `clock`: null takes the navigator's (the system clock outside a navigator).
  explicit LogListPage(Source source, Clock* clock = nullptr, QWidget* parent = nullptr);
  ~LogListPage() override;

  // Rebuilds the list from the source's current content.
  void refresh();
  // Empties the source list itself and rebuilds.
  void clearLogs();
  // Scrolls the list to its end in kScrollToEndLength; nothing when the list is empty.
  void scrollToEnd();

  const QString& title() const { return source_.title; }
  LogListModel* model() const { return model_; }
  QListView* listView() const { return list_; }
  QLabel* emptyLabel() const { return empty_; }
  QToolButton* refreshButton() const { return refresh_; }
  QToolButton* clearButton() const { return clear_; }
  AlertCapableMixin& alerts() { return alerts_; }

  void initState() override { alerts_.initState(); }
  void didChangeDependencies() override { alerts_.didChangeDependencies(); }
  void onFirstFrame() override;
  void dispose() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Clock& clock();

  Source source_;
  Clock* clock_;
  AlertCapableMixin alerts_;
  LogListModel* model_;
  QStackedWidget* body_;
  QListView* list_;
  QLabel* empty_;
  QToolButton* refresh_;
  QToolButton* clear_;
  AnimationController* scroll_ = nullptr;
};
