#pragma once
// The relay buttons of the developer page: a debug relay, relay pool or ultra pool cloned from
// what exists, the TLS tests of relays provisioned by an orchestrator, and a relay's certificate
// report. Runs that outlive the page report through the global alerts only.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class RelayData;
class RelayStateUI;

class TestPageRelayTools final : public QObject {
  Q_OBJECT
 public:
  // Every request of a run has its own limit; a time-out ends the run like a failure.
  static constexpr std::chrono::milliseconds kAskLimit{16000};
  static constexpr std::chrono::milliseconds kProvisionLimit{30000};
  static constexpr std::chrono::milliseconds kReconcileLimit{20000};
  // The connect watch of the TLS tests: this many waits of one second.
  static constexpr int kConnectWaits = 20;
  static constexpr std::chrono::milliseconds kConnectWait{1000};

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

  // The relay the debug relays are cloned from: the first of the model's relays, connected ones
  // first, each group by name; none without relays.
  static std::shared_ptr<RelayStateUI> debugRelayTemplate();
  // A new, unnumbered relay with the template's address, credentials, TLS material and flags,
  // its own user id, and no alias, relay id, orchestrator link, priority or last connection.
  static RelayData buildDebugRelayFromTemplate(const RelayData& source, const std::string& name);
  // The relay "certs" reports on: the remembered one while the model still has it, else the
  // relay in TLS mode "ca" with the highest dbid; none when there is neither.
  static std::shared_ptr<RelayStateUI> relayForExtendedTlsCerts(
      std::optional<std::int64_t> remembered);
  // The relay's address and TLS settings, then its CA, server and client certificates (the admin
  // client certificate when it has one).
  static std::string certReport(const RelayData& relay);
  // The "Extended Relay Certs" dialog over the window of `page`, not awaited.
  static void showCertReport(QWidget* page, const QString& report);

 private:
  static QCoro::Task<void> buttonTestRelayTls(QPointer<TestPageRelayTools> tools,
                                              QPointer<QWidget> page, std::string label,
                                              std::string relayClass, bool rememberExtendedRelay);

  QPointer<QWidget> page_;
  std::optional<std::int64_t> extendedTlsRelayDbid_;
};
