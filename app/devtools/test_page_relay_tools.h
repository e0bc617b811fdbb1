#pragma once
// The relay buttons of the developer page: a debug relay, relay pool or ultra pool cloned from
// what exists, the TLS tests of relays provisioned by an orchestrator, and a relay's certificate
// report. Runs that outlive the page report through the global alerts only.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

class TestPageRelayTools final : public QObject {
  Q_OBJECT
 public:
  // `page` parents the dialogs; a run checks that it still lives before touching it.
  explicit TestPageRelayTools(QWidget* page);
  ~TestPageRelayTools() override;

  void buttonDebugAddRelay();
  void buttonDebugAddRelayPool();
  void buttonDebugAddUltraPool();
  void buttonTestStandardRelayTls();
  void buttonTestExtendedRelayTls();
  void buttonViewExtendedRelayTlsCerts();

  // The relay that the last "ext-tls" run provisioned, while the page lives.
  std::optional<std::int64_t> extendedTlsRelayDbid() const { return extendedTlsRelayDbid_; }

 private:
  QPointer<QWidget> page_;
  std::optional<std::int64_t> extendedTlsRelayDbid_;
};
