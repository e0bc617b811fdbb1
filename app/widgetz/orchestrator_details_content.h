// The facts of one orchestrator (endpoint, type, last seen, added, alias, status), the state of
// its admin client certificate and a button that pings it. The view shows the record it was
// opened with until it closes; a successful ping updates the model's copy only.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <optional>
#include <vector>

#include "core/data/records/orchestrator_data.h"

class Clock;
class KitButton;
class QVBoxLayout;

// Records in the UI model that the orchestrator `dbid` answered now (`lastSeenAt`); an
// orchestrator the model no longer holds is left out.
void markOrchestratorSeen(int64_t dbid);

class OrchestratorDetailsContent final : public QWidget {
  Q_OBJECT

 public:
  static constexpr qint64 kExpiringSoonSeconds = 30LL * 24 * 3600;

  enum class Icon { server, hub, globe, clock, addCircle, label, checkCircle, cancel };
  struct Row {
    Icon icon;
    QString label;
    QString value;
    bool operator==(const Row&) const = default;
  };
  enum class CertState { normal, expiringSoon, expired };

  // `clock`: the application's unless given.
  explicit OrchestratorDetailsContent(OrchestratorData orchestrator, const Clock* clock = nullptr,
                                      QWidget* parent = nullptr);
  ~OrchestratorDetailsContent() override;

  // "MMM d, yyyy HH:mm" in English month names and local time; "Unknown" without a time.
  static QString formatDate(const std::optional<vessa::DateTime>& time);
  // The information rows in the order shown (the Alias row only for a non-empty alias).
  static std::vector<Row> rows(const OrchestratorData& orchestrator);
  // The admin certificate's expiry is before now.
  bool certExpired() const;
  // Less than 30 days (strictly) until the expiry; also true once expired.
  bool certExpiringSoon() const;
  CertState certState() const;
  // "Expires: " + the date + the state's suffix.
  QString certLine() const;

  const OrchestratorData& orchestrator() const { return orchestrator_; }
  bool isPinging() const { return pinging_; }
  KitButton* pingButton() const { return button_; }
  QCoro::Task<void> ping();

 private:
  void redrawButton();

  OrchestratorData orchestrator_;
  const Clock* clock_;
  bool pinging_ = false;
  QVBoxLayout* buttonSlot_ = nullptr;
  KitButton* button_ = nullptr;
};
