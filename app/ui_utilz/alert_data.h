// One alert of the global alert queue, and the value notifier through which a presenter
// receives the alert it is to show.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>

struct AlertData {
  QString text;  // trimmed
  QColor backgroundColor;
  QColor textColor;
  std::chrono::milliseconds duration{1500};  // held on screen once it has appeared
  std::optional<QString> actionButtonText;
  std::function<void()> onActionButton;

  // The action button exists only when both of its fields are set.
  bool hasActionButton() const { return actionButtonText.has_value() && onActionButton; }
};

// Holds an alert or none; listeners are called whenever the value changes (every alert set
// counts as a change).
class AlertNotifier {
 public:
  const std::optional<AlertData>& value() const { return value_; }
  void setValue(std::optional<AlertData> value) {
    if (!value && !value_) return;
    value_ = std::move(value);
    auto listeners = listeners_;  // a listener may remove itself
    for (auto& [id, listener] : listeners) listener();
  }
  int addListener(std::function<void()> listener) {
    listeners_.emplace(++lastId_, std::move(listener));
    return lastId_;
  }
  void removeListener(int id) { listeners_.erase(id); }
  void reset() {
    value_.reset();
    listeners_.clear();
  }

 private:
  std::optional<AlertData> value_;
  std::map<int, std::function<void()>> listeners_;
  int lastId_ = 0;
};
