// "Import Orchestrator PNG": the package import sheet configured for orchestrators. There is no
// matching against orchestrators already in the app: importing one package twice stores two.
// The decrypted orchestrator is registered with the background worker under the confirmed name
// and, when the sheet is still shown, added to the UI model.
#pragma once

#include <QCoro/QCoroTask>
#include <QtCore/QByteArray>
#include <QtWidgets/QWidget>
#include <exception>
#include <functional>
#include <optional>

class OrchestratorData;
class PngImportSheetW;

class OrchestratorImportSheetPngW final : public QWidget {
  Q_OBJECT

 public:
  using DecryptBlob =
      std::function<QCoro::Task<OrchestratorData>(QByteArray blob, QString password)>;

  // Without `onClose` the sheet dismisses the modal that holds it; without `decryptBlob` a
  // preloaded package is read as a redeemed orchestrator package.
  OrchestratorImportSheetPngW(std::function<void()> onClose,
                              std::optional<QByteArray> preloadedBlob = {},
                              bool hideFilePicker = false, DecryptBlob decryptBlob = {},
                              QWidget* parent = nullptr);
  ~OrchestratorImportSheetPngW() override;

  // The sheet as a modal over the window of `page`, with a package from an import link.
  static QCoro::Task<void> show(QWidget* page, QByteArray blob);

  static QCoro::Task<void> confirmImport(QWidget* context, OrchestratorData orchestrator,
                                         QString name);
  static std::optional<QString> orchPasswordError(const std::exception& error);
  static std::optional<QString> orchFileError(const std::exception& error);

  PngImportSheetW* sheet() const { return sheet_; }

 private:
  PngImportSheetW* sheet_ = nullptr;
};

// The preview of a decrypted orchestrator: endpoint, alias when set, and its type.
QWidget* orchestratorPreviewCard(const OrchestratorData& orchestrator);
