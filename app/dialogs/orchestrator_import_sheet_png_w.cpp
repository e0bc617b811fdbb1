/*
 * Sets up the generic PNG import sheet for orchestrator records. The constructor fills a typed
 * config with readers, error mappers, a preview and a confirm step, then hands it to the embedded
 * PngImportSheetW, which drives the flow and calls back into these functions. Decrypting yields an
 * OrchestratorData, the preview card shows it, and confirmImport() stores it under the chosen
 * name. The error mappers and the confirm step are static and work on their arguments alone.
 */
#include "app/dialogs/orchestrator_import_sheet_png_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <stdexcept>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/png_import_sheet_w.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/data/records/orchestrator_data.h"
#include "core/share/relay_pkg_errors.h"
#include "core/share/relay_pkg_import.h"

namespace {

QString oisText(const std::string& s) { return QString::fromStdString(s); }

// Joins host and port, so host "relay" with port 443 gives "relay:443"; it serves as the preview
// line and as the fallback name.
QString oisEndpoint(const OrchestratorData& o) {
  return oisText(o.host) + QStringLiteral(":") + QString::number(o.port);
}

// The arguments are taken by value because a coroutine keeps its own copies across the suspension;
// references could dangle once the caller's objects are gone.
QCoro::Task<OrchestratorData> oisFromPng(QByteArray png, QString password) {
  co_return co_await importOrchFromPng(pngImportBytes(png), password.toStdString());
}

QCoro::Task<OrchestratorData> oisRedeemed(QByteArray blob, QString password) {
  co_return co_await redeemOrchPackage(pngImportBytes(blob), password.toStdString());
}

}  // namespace

OrchestratorImportSheetPngW::OrchestratorImportSheetPngW(std::function<void()> onClose,
                                                         std::optional<QByteArray> preloadedBlob,
                                                         bool hideFilePicker,
                                                         DecryptBlob decryptBlob, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("OrchestratorImportSheetPngW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  PngImportConfig<OrchestratorData> config;
  config.title = QStringLiteral("Import Orchestrator PNG");
  config.onClose = std::move(onClose);
  config.preloadedBlob = std::move(preloadedBlob);
  config.hideFilePicker = hideFilePicker;
  config.pngHint = QStringLiteral(
      "Use Files and pick the original exported PNG. Photo apps can silently rewrite PNGs and "
      "strip the embedded orchestrator package chunk.");
  config.decryptPng = oisFromPng;
  // An empty `decryptBlob` falls back to the redeemed-package reader. The explicit DecryptBlob
  // gives both branches of the conditional the same type.
  config.decryptBlob = decryptBlob ? std::move(decryptBlob) : DecryptBlob(oisRedeemed);
  // A package without a name proposes its endpoint instead. The user can edit the proposal, and it
  // must still pass the sheet's length check on confirm.
  config.nameFromRecord = [](const OrchestratorData& o) {
    return o.name.empty() ? oisEndpoint(o) : oisText(o.name);
  };
  config.previewBuilder = [](const OrchestratorData& o) { return orchestratorPreviewCard(o); };
  config.confirm = confirmImport;
  config.passwordErrorText = orchPasswordError;
  config.fileErrorText = orchFileError;
  config.nameLabel = QStringLiteral("Orchestrator Name");
  config.nameHelpText = QStringLiteral("private label for orchestrator");
  config.confirmLabel = [] { return QStringLiteral("Import"); };
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  // Created without a parent; addWidget() reparents it to this widget, which then deletes it, so
  // `sheet_` is a plain non-owning pointer.
  sheet_ = new PngImportSheetW(config.setup());
  v->addWidget(sheet_);
}

OrchestratorImportSheetPngW::~OrchestratorImportSheetPngW() = default;

QCoro::Task<void> OrchestratorImportSheetPngW::show(QWidget* page, QByteArray blob) {
  // The file picker is hidden because the package is already here, and the reader passed in
  // replaces the redeemed-package default with the one for encrypted blobs.
  co_await StyledSheetContainer::show(
      page, new OrchestratorImportSheetPngW(
                nullptr, std::move(blob), true, [](QByteArray b, QString password) {
                  return importOrchFromEncryptedBlob(pngImportBytes(b), password.toStdString());
                }));
}

// Filters by exception type first, then searches the message without regard to case: a
// RelayPkgFormatError saying "Decrypt failed" becomes "Incorrect password". An empty result lets
// the sheet go on to orchFileError().
std::optional<QString> OrchestratorImportSheetPngW::orchPasswordError(const std::exception& error) {
  if (!dynamic_cast<const RelayPkgFormatError*>(&error)) return std::nullopt;
  const QString text = oisText(error.what()).toLower();
  if (text.contains(QLatin1String("password")) || text.contains(QLatin1String("decrypt")))
    return QStringLiteral("Incorrect password");
  return std::nullopt;
}

// The lower-case copy serves the matching alone; the user gets the message in its original
// spelling. The sheet asks this mapper second, so a text with both "password" and "png" counts as
// a password error.
std::optional<QString> OrchestratorImportSheetPngW::orchFileError(const std::exception& error) {
  if (!dynamic_cast<const RelayPkgFormatError*>(&error)) return std::nullopt;
  const QString message = oisText(error.what());
  const QString text = message.toLower();
  if (text.contains(QLatin1String("png")) || text.contains(QLatin1String("chunk")) ||
      text.contains(QLatin1String("qexs")))
    return message;
  return std::nullopt;
}

QCoro::Task<void> OrchestratorImportSheetPngW::confirmImport(QWidget* context,
                                                             OrchestratorData orchestrator,
                                                             QString name) {
  // The sheet can be deleted while the save is suspended, so it is tracked by a QPointer rather
  // than by the raw `context`.
  QPointer<QWidget> page(context);
  orchestrator.name = name.toStdString();
  const int64_t dbid = co_await AppActionsUI::addOrchestrator(orchestrator);
  // A negative id means the save failed; the throw makes the sheet report it and stay open for
  // another try.
  if (dbid < 0) throw std::runtime_error("Failed to save orchestrator");
  const auto* sheet = qobject_cast<PngImportSheetW*>(page.data());
  // By now the orchestrator is saved; a vanished or closed sheet skips just the UI model and the
  // alert. For a context of another widget type, its existence is enough.
  if (!page || (sheet && sheet->closed())) co_return;
  orchestrator.dbid = dbid;
  ConnectionStateUI::instance().addOrchestrator(orchestrator);
  GlobalUIAlert::showSuccess(QStringLiteral("Orchestrator \"") + name +
                             QStringLiteral("\" imported"));
}

// Returns the card without a parent, so the caller must place it in a layout or delete it.
QWidget* orchestratorPreviewCard(const OrchestratorData& orchestrator) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("OrchestratorPreviewCard"));
  // The id selector limits the style to the card; a bare rule would also reach the labels inside
  // it.
  card->setStyleSheet(
      QStringLiteral("#OrchestratorPreviewCard { background: %1; border-radius: 12px; }")
          .arg(c.secondaryContainer.name()));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(4);
  const auto line = [&](const QString& text, TextStyle style) {
    v->addWidget(pngImportLabel(text, style, QStringLiteral("OrchestratorPreviewLine")));
  };
  line(QStringLiteral("Orchestrator Package"), TextStyle{c.onSecondaryContainer, 12, 700});
  line(QStringLiteral("Endpoint: ") + oisEndpoint(orchestrator),
       TextStyle{c.onSecondaryContainer, 14});
  if (orchestrator.alias && !orchestrator.alias->empty())
    line(QStringLiteral("Alias: ") + oisText(*orchestrator.alias),
         TextStyle{c.onSecondaryContainer, 14});
  line(orchestrator.isGlobalRouter ? QStringLiteral("Type: Global Router (gorch)")
                                   : QStringLiteral("Type: Local Orchestrator"),
       TextStyle{c.onSecondaryContainer, 14});
  return card;
}
