// A chat space's relay pool as a card: the given title, the caption "Relay Pool" over the pool's
// name, and an online mark (online when any relay of the pool is connected in the UI model).
// Shared by the settings form and the details view; the expanded details come later.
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
  static bool poolOnline(const RelayPoolUI& pool, const RelayConnected& relayConnected);

 private:
  std::shared_ptr<RelayPoolUI> pool_;
  bool online_ = false;
};
