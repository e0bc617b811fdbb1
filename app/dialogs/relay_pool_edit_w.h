// The pool editor as the relay lists call it. Until it is built it is an empty card with its
// title and "Close".
#pragma once

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

class RelayPoolUI;

class RelayPoolEditW final : public QWidget {
  Q_OBJECT

 public:
  // Without a pool: a new pool. Without `onClose` it dismisses the modal that holds it.
  RelayPoolEditW(std::shared_ptr<RelayPoolUI> pool, bool isEditMode, std::function<void()> onClose,
                 QWidget* parent = nullptr);
  bool isEditMode() const { return isEditMode_; }
  const std::shared_ptr<RelayPoolUI>& pool() const { return pool_; }

 private:
  std::shared_ptr<RelayPoolUI> pool_;
  bool isEditMode_;
};
