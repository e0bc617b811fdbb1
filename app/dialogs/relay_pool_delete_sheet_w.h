// The pool delete sheet as the relay lists call it. Until it is built it is an empty card with
// its title and "Close".
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

class RelayPoolUI;

class RelayPoolDeleteSheetW final : public QWidget {
  Q_OBJECT

 public:
  RelayPoolDeleteSheetW(std::shared_ptr<RelayPoolUI> pool, std::function<void()> onClose,
                        QWidget* parent = nullptr);
  // The sheet as a modal over the window of `context`; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, std::shared_ptr<RelayPoolUI> pool);
  const std::shared_ptr<RelayPoolUI>& pool() const { return pool_; }

 private:
  std::shared_ptr<RelayPoolUI> pool_;
};
