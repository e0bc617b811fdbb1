// "Import Relay PNG": the package import sheet configured for relays. A decrypted relay that
// matches one already in the app (same relay id when both have one, else same host and port)
// updates it once the user agrees; otherwise it is added alone, or into a chosen pool and then
// connected. An update keeps the existing relay's alias, token, time-out, user id, active flag,
// last-connected time, orchestrator link and priority (the package carries none of those), ORs
// the notification flags, and takes everything else from the package. The token is kept only
// while the address stays: a package that moves the relay to another host or port takes the
// package's credentials alone, so a secret issued for one host never goes to another.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtWidgets/QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ConnectionStateUI;
class PngImportSheetW;
class RelayData;
class RelayPoolUI;
class RelayStateUI;
class TextController;

class RelayImportSheetW final : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSuccessAlert{4000};
  static constexpr int kAliasMin = 3;
  static constexpr int kAliasMax = 128;

  // Without `onClose` the sheet dismisses the modal that holds it.
  RelayImportSheetW(std::function<void()> onClose, std::optional<QByteArray> preloadedBlob = {},
                    bool hideFilePicker = false, QWidget* parent = nullptr);
  ~RelayImportSheetW() override;

  // The sheet as a modal over the window of `page`, with a package in hand and no file section.
  static QCoro::Task<void> show(QWidget* page, QByteArray blob);

  // Adds or updates `relay`; the relay in the model, none when nothing was saved.
  static QCoro::Task<std::shared_ptr<RelayStateUI>> saveImportedRelay(
      QWidget* context, RelayData relay, std::optional<int64_t> poolDbid);
  static std::shared_ptr<RelayStateUI> findExistingRelay(const RelayData& relay);
  // The record an update stores: the package's relay with the existing relay's kept values.
  static RelayData updatedRelayRecord(const RelayData& imported, const RelayData& existing);
  static void notifyRelayUi(ConnectionStateUI& model);
  static std::optional<QString> relayImportPasswordErrorText(const std::exception& error);
  static std::optional<QString> relayImportFileErrorText(const std::exception& error);
  static std::optional<QString> relayImportErrorText(const std::exception& error);
  // The "Update Relay (already exists)" question; unset: the standard yes/no dialog.
  static inline std::function<QCoro::Task<bool>(QWidget* page)> askUpdate;

  QCoro::Task<void> confirmImport(QWidget* context, RelayData relay, QString name);

  PngImportSheetW* sheet() const { return sheet_; }
  TextController* aliasController() const { return alias_; }
  const std::optional<QString>& aliasError() const { return aliasError_; }
  const std::shared_ptr<RelayStateUI>& existingRelay() const { return existing_; }
  const std::shared_ptr<RelayPoolUI>& selectedPool() const { return selectedPool_; }
  void selectPool(std::shared_ptr<RelayPoolUI> pool);

 private:
  QWidget* buildExtra();

  TextController* alias_;
  std::optional<QString> aliasError_;
  std::shared_ptr<RelayStateUI> existing_;
  std::shared_ptr<RelayPoolUI> selectedPool_;
  PngImportSheetW* sheet_ = nullptr;
};

// The summary of a decrypted relay: address, TLS mode, notifications, relay id, admin.
QWidget* relayImportSummaryCard(const RelayData& relay);
// Both records name the same host and port.
bool relayImportSameAddress(const RelayData& imported, const RelayData& existing);
// The note shown while the import updates an existing relay; when the package names another
// address, it names both and says the existing token stays behind.
QString relayImportUpdateInfoText(const RelayData& imported, const RelayData& existing);
QWidget* relayImportUpdateInfoW(const RelayData& imported, const RelayData& existing);
