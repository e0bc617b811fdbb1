// The facts of one orchestrator (endpoint, type, last seen, added, alias, status), the state of
// its admin client certificate and a button that pings it. The view shows the record it was
// opened with until it closes; a successful ping updates the model's copy only.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <optional>

#include "core/data/records/orchestrator_data.h"

class Clock;
class QVBoxLayout;

class OrchestratorDetailsContent final : public QWidget {
  Q_OBJECT

 public:
  // `clock`: the application's unless given.
  explicit OrchestratorDetailsContent(OrchestratorData orchestrator, const Clock* clock = nullptr,
                                      QWidget* parent = nullptr);
  ~OrchestratorDetailsContent() override;

  // "MMM d, yyyy HH:mm" in English month names and local time; "Unknown" without a time.
  static QString formatDate(const std::optional<vessa::DateTime>& time);
  // The admin certificate's expiry is before now.
  bool certExpired() const;
  // Less than 30 days (strictly) until the expiry; also true once expired.
  bool certExpiringSoon() const;

  const OrchestratorData& orchestrator() const { return orchestrator_; }
  bool isPinging() const { return pinging_; }
  QCoro::Task<void> ping();

 private:
  void redrawButton();

  OrchestratorData orchestrator_;
  const Clock* clock_;
  bool pinging_ = false;
  QVBoxLayout* buttonSlot_ = nullptr;
  QWidget* button_ = nullptr;
};
