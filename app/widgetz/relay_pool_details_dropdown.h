// A chat space's relay pool as a collapsible card: the given title, then a header row (expand
// arrow, server icon, "Relay Pool" over the pool's name, a cloud mark) that folds out the
// pool's details. Online when any relay of the pool is connected in the UI model.
#pragma once

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>

class RelayPoolUI;

class RelayPoolDetailsDropdown final : public QFrame {
  Q_OBJECT

 public:
  // Whether a relay (by dbid) is connected; by default the application's UI model.
  using RelayConnected = std::function<bool(int64_t relayDbid)>;

  RelayPoolDetailsDropdown(std::shared_ptr<RelayPoolUI> pool, const QString& title,
                           RelayConnected relayConnected = nullptr, QWidget* parent = nullptr);

  bool isOnline() const { return online_; }
  bool isExpanded() const { return expanded_; }
  void toggleExpanded();
  static bool poolOnline(const RelayPoolUI& pool, const RelayConnected& relayConnected);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildBody();

  std::shared_ptr<RelayPoolUI> pool_;
  bool online_ = false;
  bool expanded_ = false;
  QWidget* header_ = nullptr;
  QWidget* arrow_ = nullptr;
  QWidget* body_ = nullptr;
};
