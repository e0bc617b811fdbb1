// The small modal dialog that fetches ("redeems") an import link's connection package from a
// relay's temporary export service. It starts as soon as it is made, waits at most 10 s on the
// clock, and closes with the still-encrypted package, or shows why it failed until "Dismiss".
// It decrypts nothing and stores nothing; a result that arrives after it has gone is dropped.
//
// Only the import link opens it, and only after the user agreed to connect to the address.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class Clock;

enum class RedeemStage { loading, error };

// A link whose address cannot be split into host and port.
class RedeemAddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RelayImportRedeemDialogW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kRedeemLimit{10'000};
  static constexpr int kMinWidth = 320;
  static constexpr int kMaxWidth = 400;
  using Redeem = std::function<QCoro::Task<std::vector<uint8_t>>(
      std::string fingerprint, std::string host, std::string token, int64_t port,
      std::string tlsMode, Clock& clock)>;

  // `redeem` unset: the export service call of core.
  RelayImportRedeemDialogW(QString address, QString token, QString fingerprint, QString tlsMode,
                           Clock& clock, Redeem redeem = {}, QWidget* parent = nullptr);
  ~RelayImportRedeemDialogW() override;

  // Shown over the window of `page`; a tap outside does not close it. The package, or none.
  static QCoro::Task<std::optional<QByteArray>> show(QWidget* page, QString address, QString token,
                                                     QString fingerprint, QString tlsMode,
                                                     Clock& clock);

  // Host and port of "host:port", split at the last ":"; a RedeemAddressError otherwise.
  static std::pair<QString, int64_t> splitAddress(const QString& address);
  // The text of the error stage for a failure of the redeem of `address`.
  static QString redeemErrorMessage(const std::exception_ptr& error, const QString& address);

  RedeemStage stage() const { return stage_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  bool finished() const { return finished_; }
  // "Dismiss": closes without a result.
  void dismiss();

 private:
  QCoro::Task<void> redeem();
  void finish(std::optional<QByteArray> result);
  void redraw();

  QString address_;
  QString token_;
  QString fingerprint_;
  QString tlsMode_;
  Clock& clock_;
  Redeem redeem_;
  RedeemStage stage_ = RedeemStage::loading;
  std::optional<QString> errorText_;
  bool finished_ = false;
  QWidget* content_ = nullptr;
};
