/*
 * Sets up the generic PNG import sheet for relays through callbacks, and saves the record the user
 * confirms. After decryption the sheet remembers a matching known relay in existing_, which the
 * preview and the confirm label read. Confirming runs confirmImport(), which checks the alias and
 * passes the record to saveImportedRelay(). That looks for a match again, then adds the relay or,
 * after a yes, merges, stores and only then changes the model. PngImportValidationException marks
 * a confirm that saved nothing. The free functions at the end build the preview's card and update
 * note.
 */
#include "app/dialogs/relay_import_sheet_w.h"

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "app/bloc/app_actions_ui.h"
#include "app/bloc/app_actions_ui_ask.h"
#include "app/bloc/connection_state_ui.h"
#include "app/dialogs/png_import_sheet_w.h"
#include "app/input/text_controller.h"
#include "app/theme/theme_factory.h"
#include "app/ui_utilz/global_ui_alert.h"
#include "app/widgetz/my_text.h"
#include "app/widgetz/relay_card2_w.h"
#include "app/widgetz/std_widgetz.h"
#include "app/widgetz/styled_sheet_container.h"
#include "core/bloc/relay_state_ui.h"
#include "core/data/records/relay_data.h"
#include "core/data/records/relay_pool_data.h"
#include "core/share/relay_pkg_import.h"
#include "core/utilz/qlog.h"

namespace {

QString risText(const std::string& s) { return QString::fromStdString(s); }

// Bytes and password are taken by value, so the coroutine owns them while it is suspended.
QCoro::Task<RelayData> risFromPng(QByteArray png, QString password) {
  co_return co_await importFromPng(pngImportBytes(png), password.toStdString());
}

QCoro::Task<RelayData> risFromBlob(QByteArray blob, QString password) {
  co_return co_await importFromEncryptedBlob(pngImportBytes(blob), password.toStdString());
}

// Connects a relay after an import; the answer does not change the import's outcome.
QCoro::Task<void> risConnect(int64_t relayDbid) {
  // The relay is already saved at this point; an exception let through would make a finished
  // import look failed.
  try {
    co_await aauiWorker().connectRelay(relayDbid);
  } catch (const std::exception& e) {
    Qlog::log().warning("[RelayImport] connect after import failed: " + std::string(e.what()));
  }
}

}  // namespace

// The callbacks hold a QPointer rather than `this` and check it on each call, since they may be
// run after the sheet has gone. alias_ is a child of the sheet, so Qt deletes it.
RelayImportSheetW::RelayImportSheetW(std::function<void()> onClose,
                                     std::optional<QByteArray> preloadedBlob, bool hideFilePicker,
                                     QWidget* parent)
    : QWidget(parent), alias_(new TextController(this)) {
  setObjectName(QStringLiteral("RelayImportSheetW"));
  setMaximumWidth(StyledSheetContainer::kMaxWidth);
  QPointer<RelayImportSheetW> self(this);
  PngImportConfig<RelayData> config;
  config.title = QStringLiteral("Import Relay PNG");
  config.onClose = std::move(onClose);
  config.preloadedBlob = std::move(preloadedBlob);
  config.hideFilePicker = hideFilePicker;
  config.pngHint = QStringLiteral(
      "Use Files and pick the original exported PNG. Photo apps can silently rewrite PNGs and "
      "strip the embedded relay package chunk.");
  config.decryptPng = risFromPng;
  config.decryptBlob = risFromBlob;
  config.nameFromRecord = [](const RelayData& relay) { return risText(relay.name); };
  config.onDecrypted = [self](const RelayData& relay) {
    if (!self) return;
    // Used for display only: saveImportedRelay() does its own lookup when the user confirms.
    self->existing_ = findExistingRelay(relay);
    // A package without an alias leaves the field empty, and the user must then type one of at
    // least kAliasMin characters.
    self->alias_->setText(risText(relay.alias.value_or(std::string())));
  };
  config.previewBuilder = [self](const RelayData& relay) -> QWidget* {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(relayImportSummaryCard(relay));
    // The dereference of relayData holds because findExistingRelay() returns only relays that have
    // one.
    if (self && self->existing_)
      v->addWidget(relayImportUpdateInfoW(relay, *self->existing_->relayData));
    return box;
  };
  config.extraBuilder = [self](const RelayData&) -> QWidget* {
    return self ? self->buildExtra() : new QWidget;
  };
  config.confirm = [self](QWidget* context, RelayData relay, QString name) -> QCoro::Task<void> {
    // A plain return would look like a completed import.
    if (!self) throw PngImportValidationException();
    co_await self->confirmImport(context, std::move(relay), std::move(name));
  };
  config.passwordErrorText = relayImportPasswordErrorText;
  config.fileErrorText = relayImportFileErrorText;
  config.importErrorText = relayImportErrorText;
  config.nameLabel = QStringLiteral("Relay Name");
  // A function, not a fixed text, because existing_ is known only after decryption.
  config.confirmLabel = [self] {
    return self && self->existing_ ? QStringLiteral("Update Relay") : QStringLiteral("Add Relay");
  };
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  sheet_ = new PngImportSheetW(config.setup());
  v->addWidget(sheet_);
  // The error was about the text before the edit, so the next rebuild of the fields must not show
  // it again. This alone redraws nothing.
  connect(alias_, &TextController::textChanged, this, [this] { aliasError_.reset(); });
}

RelayImportSheetW::~RelayImportSheetW() = default;

QCoro::Task<void> RelayImportSheetW::show(QWidget* page, QByteArray blob) {
  co_await StyledSheetContainer::show(page, new RelayImportSheetW(nullptr, std::move(blob), true));
}

// Recognizes the failure by words in the exception's message, so a change of that wording in core
// must be followed here. None means the message was not recognized.
std::optional<QString> RelayImportSheetW::relayImportPasswordErrorText(
    const std::exception& error) {
  if (risText(error.what()).toLower().contains(QLatin1String("share password")))
    return QStringLiteral("Incorrect share password or corrupted relay package");
  return std::nullopt;
}

std::optional<QString> RelayImportSheetW::relayImportFileErrorText(const std::exception& error) {
  // Case matters here, unlike in the password test: the letter case of a PNG chunk type is part of
  // its name.
  if (risText(error.what()).contains(QLatin1String("qEXs")))
    return QStringLiteral(
        "PNG does not contain the relay package chunk. Use the original exported PNG from Files.");
  return std::nullopt;
}

// Gives a text for every exception, unlike the two functions above.
std::optional<QString> RelayImportSheetW::relayImportErrorText(const std::exception& error) {
  return QStringLiteral("Import failed: ") + risText(error.what());
}

// When both records have a relay id, the address is ignored: a package with id B for the host and
// port of a known relay with id A is no match and is added as a new relay. If either id is
// missing, host and port decide. The first match in the list wins.
std::shared_ptr<RelayStateUI> RelayImportSheetW::findExistingRelay(const RelayData& relay) {
  for (const auto& candidate : ConnectionStateUI::instance().relayStatesAB()) {
    // Callers dereference relayData on the result without a test, so entries lacking it must be
    // skipped.
    if (!candidate || !candidate->relayData) continue;
    const RelayData& known = *candidate->relayData;
    const bool match = known.relayId && relay.relayId
                           ? *known.relayId == *relay.relayId
                           : known.host == relay.host && known.port == relay.port;
    if (match) return candidate;
  }
  return nullptr;
}

RelayData RelayImportSheetW::updatedRelayRecord(const RelayData& imported,
                                                const RelayData& existing) {
  // Built from the imported relay: the certificates and admin fields come only that way.
  RelayData updated = imported;
  // Pools and the stored record refer to the relay by this id, so the package's own value must not
  // replace it.
  updated.dbid = existing.dbid;
  updated.alias = existing.alias;
  // Only provisional: the address check below puts the package's token back when the host or the
  // port differs. The same host going from port 443 to 8443 already counts as a move.
  updated.authToken = existing.authToken;
  updated.timeout = existing.timeout;
  updated.userCUID = existing.userCUID;
  updated.isActive = existing.isActive;
  updated.lastConnected = existing.lastConnected;
  // The token was issued for the relay's own address: a package that moves the relay elsewhere
  // (outside input) gets the package's credentials only, never the existing secret.
  if (!relayImportSameAddress(imported, existing)) updated.authToken = imported.authToken;
  // An import can switch these flags on but never off: existing true with imported false stays
  // true.
  updated.notifySupported = imported.notifySupported || existing.notifySupported;
  updated.notifyEnabled = imported.notifyEnabled || existing.notifyEnabled;
  // A package never carries these: an empty one must not cut a provisioned relay loose.
  if (!imported.orch) updated.orch = existing.orch;
  if (!imported.priorityId) updated.priorityId = existing.priorityId;
  return updated;
}

void RelayImportSheetW::notifyRelayUi(ConnectionStateUI& model) { model.notifyRelayListWidgets(); }

// Looks the relay up afresh, so a change of the model since decryption counts. A new relay is
// connected only when it went into a pool. A refused question, a failed add and a failed store all
// give none; a failed connect or pool attachment does not.
QCoro::Task<std::shared_ptr<RelayStateUI>> RelayImportSheetW::saveImportedRelay(
    QWidget* context, RelayData relay, std::optional<int64_t> poolDbid) {
  // The context widget may be deleted during one of the awaits, which a raw pointer would not
  // show.
  QPointer<QWidget> page(context);
  const std::shared_ptr<RelayStateUI> existing = findExistingRelay(relay);
  const std::shared_ptr<RelayStateUI> none;
  if (!existing) {
    std::shared_ptr<RelayStateUI> added;
    if (poolDbid) {
      std::vector<int64_t> pools{*poolDbid};
      added = co_await AppActionsUI::addRelayAddToPools(relay, std::move(pools));
    } else {
      added = co_await AppActionsUI::addRelayOnly(relay);
    }
    if (!added) co_return none;
    if (poolDbid) co_await risConnect(added->relayData->dbid);
    co_return added;
  }
  // The question needs a window to appear over; without one nothing is updated, as an update
  // requires a yes.
  if (!page) co_return none;
  bool update = false;
  if (askUpdate)
    update = co_await askUpdate(page);
  else
    update = co_await StdWidgetz::showYesNoDialog(page);
  if (!update) co_return none;
  // Merged after the answer, so values that changed while the question was open are the ones kept.
  const RelayData updated = updatedRelayRecord(relay, *existing->relayData);
  const bool stored = co_await aauiWorker().updateRelay(updated);
  // The model is touched only after the store succeeded, so a failed write leaves it as it was.
  if (!stored) co_return none;
  // A new object rather than a change in place: whoever still holds the old record keeps it
  // unchanged.
  existing->relayData = std::make_shared<RelayData>(updated);
  // The old status belonged to the record before the update. Within this method only risConnect()
  // at the end starts a new connection, and only with a pool.
  existing->connState = RelayConnectionStatus::disconnected;
  ConnectionStateUI& model = ConnectionStateUI::instance();
  if (poolDbid) {
    // The pool is looked up by id and may be gone by now; the relay's update stands all the same.
    const std::shared_ptr<RelayPoolUI> pool = model.getRelayPool(*poolDbid);
    if (pool) {
      const auto& list = pool->relayPoolData->relayDbIdList;
      // Keeps a repeated import from listing the relay twice: with {4, 7} in the pool, 7 is
      // skipped and 9 is attached.
      if (std::find(list.begin(), list.end(), updated.dbid) == list.end()) {
        const bool attached = co_await aauiWorker().addRelayToPool(updated.dbid, *poolDbid);
        // Like the record, the model's pool follows only once the worker reports success.
        if (attached) pool->relayPoolData->addRelay(updated.dbid);
      }
    }
  }
  // After the model is complete but before connecting, so the list need not wait for the
  // connection.
  notifyRelayUi(model);
  if (poolDbid) co_await risConnect(updated.dbid);
  co_return existing;
}

// Everything that can be refused locally is checked before the first await, so a bad alias saves
// nothing.
QCoro::Task<void> RelayImportSheetW::confirmImport(QWidget* context, RelayData relay,
                                                   QString name) {
  QPointer<RelayImportSheetW> self(this);
  // Blanks at the ends do not count: "  ab " is two characters long and is refused.
  const QString alias = alias_->text().trimmed();
  if (alias.size() < kAliasMin || alias.size() > kAliasMax) {
    aliasError_ = QStringLiteral("Relay alias must be 3–128 characters");
    // Setting aliasError_ changes nothing on screen; the redraw is needed to show it.
    sheet_->redraw();
    throw PngImportValidationException();
  }
  aliasError_.reset();
  // The edited name is stored for new and updated relays alike. The alias counts only for a new
  // one, as updatedRelayRecord() restores the existing alias.
  relay.name = name.toStdString();
  relay.alias = alias.toStdString();
  std::optional<int64_t> pool;
  // The id is copied before the await, so another choice made while saving has no effect on this
  // import.
  if (selectedPool_) pool = selectedPool_->relayPoolData->dbid;
  const std::shared_ptr<RelayStateUI> saved =
      co_await saveImportedRelay(context, std::move(relay), pool);
  if (!saved) throw PngImportValidationException();
  // The sheet may have been deleted or closed during the save; the relay is then saved without an
  // alert.
  if (self && !self->sheet_->closed())
    GlobalUIAlert::showSuccess(QStringLiteral("Relay imported: ") + risText(saved->relayData->name),
                               kSuccessAlert);
}

void RelayImportSheetW::selectPool(std::shared_ptr<RelayPoolUI> pool) {
  selectedPool_ = std::move(pool);
}

// Builds fresh widgets on each call. What the user entered lives in alias_, aliasError_ and
// selectedPool_, so it survives a rebuild.
QWidget* RelayImportSheetW::buildExtra() {
  QPointer<RelayImportSheetW> self(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("RelayImportExtra"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  QWidget* alias = pngImportTextField(this, QStringLiteral("Relay Alias"), alias_, aliasError_,
                                      std::nullopt, kAliasMax);
  alias->setObjectName(QStringLiteral("RelayImportAlias"));
  v->addWidget(alias);
  const auto pools = ConnectionStateUI::instance().relayPoolsAB();
  // Without pools there is nothing to choose, and the relay is saved on its own.
  if (!pools.empty()) {
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("RelayImportPool"));
    combo->setPlaceholderText(QStringLiteral("Select Relay Pool (optional)"));
    for (const auto& pool : pools) combo->addItem(risText(pool->relayPoolData->name));
    // Index -1 shows the placeholder, so no pool looks chosen unless the loop below finds
    // selectedPool_.
    combo->setCurrentIndex(-1);
    // Compared by id, so the choice is found even if the list now holds another object for the
    // same pool.
    for (size_t i = 0; i < pools.size(); ++i)
      if (selectedPool_ && pools[i]->relayPoolData->dbid == selectedPool_->relayPoolData->dbid)
        combo->setCurrentIndex(static_cast<int>(i));
    // `activated` fires only on a user's choice, so restoring the index above does not call
    // selectPool(). The lambda keeps its own copy of `pools`, in the order of the combo's items,
    // so an index still means the same pool if the model changes.
    connect(combo, &QComboBox::activated, this, [self, pools](int index) {
      if (self && index >= 0 && index < static_cast<int>(pools.size()))
        self->selectPool(pools[static_cast<size_t>(index)]);
    });
    v->addWidget(combo);
  }
  return box;
}

QWidget* relayImportSummaryCard(const RelayData& relay) {
  const ColorScheme& c = ThemeFactory::current().scheme;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("RelayImportSummaryCard"));
  // The selector names this one frame, so the labels inside do not take on its background and
  // rounded corners.
  card->setStyleSheet(QStringLiteral("#RelayImportSummaryCard { background: %1; border-radius: "
                                     "12px; }")
                          .arg(c.surfaceContainerHigh.name()));
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(6);
  v->addWidget(
      pngImportLabel(QStringLiteral("Relay Pkg Summary"), TextStyle{c.onSurface, 15, 700}));
  // Collected so the label column can be sized once all rows exist.
  std::vector<QLabel*> names;
  const auto row = [&](const QString& label, const QString& value) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("SummaryRow_") + label);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    auto* name = MyText::label(label + QStringLiteral(":"), TextStyle{c.onSurfaceVariant, 12, 600});
    names.push_back(name);
    h->addWidget(name, 0, Qt::AlignTop);
    h->addWidget(pngImportLabel(value, TextStyle{c.onSurface, 13}, QStringLiteral("SummaryValue")),
                 1);
    v->addWidget(line);
  };
  row(QStringLiteral("Address"),
      risText(relay.host) + QStringLiteral(":") + QString::number(relay.port));
  // A package that names no TLS mode is shown as "insecure", not left out.
  row(QStringLiteral("TLS Mode"), risText(relay.tlsMode.value_or("insecure")));
  row(QStringLiteral("Notifications"),
      relay.notifySupported ? QStringLiteral("Supported") : QStringLiteral("Unsupported"));
  if (relay.relayId) row(QStringLiteral("Relay ID"), risText(*relay.relayId));
  // Both parts are needed: a client certificate without its private key cannot authenticate, so
  // one alone shows no admin row.
  if (relay.adminClientCertDer && relay.adminClientKeyPkcs8) {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1").arg(c.outlineVariant.name()));
    v->addWidget(divider);
    row(QStringLiteral("Admin"), QStringLiteral("true"));
  }
  // One label column, 80 wide or as wide as its widest label (a label is never cut).
  int column = 80;
  // The first pass finds the width, the second applies it: hints of 52 and 70 give 80, while 52,
  // 96 and 70 give 96.
  for (QLabel* name : names) column = std::max(column, name->sizeHint().width());
  for (QLabel* name : names) name->setFixedWidth(column);
  return card;
}

// The host is compared as plain text, so another spelling of the same host counts as a different
// address, and an update then drops the existing token.
bool relayImportSameAddress(const RelayData& imported, const RelayData& existing) {
  return imported.host == existing.host && imported.port == existing.port;
}

// The second text applies only to a match by relay id, since a match without ids already requires
// the same address.
QString relayImportUpdateInfoText(const RelayData& imported, const RelayData& existing) {
  if (relayImportSameAddress(imported, existing))
    return QStringLiteral(
        "Update relay (already exists). This import matches an existing relay with the same "
        "host and port.");
  const auto address = [](const RelayData& r) {
    return risText(r.host) + QStringLiteral(":") + QString::number(r.port);
  };
  // %1 is the existing address and %2 the package's. Both are filled by one arg() call, so a "%2"
  // inside a host text is not replaced in turn.
  return QStringLiteral(
             "Update relay (already exists). This import matches an existing relay by its relay "
             "ID, but at another address: %1 moves to %2. The auth token issued for %1 is not "
             "sent to %2; the update keeps only the package's credentials.")
      .arg(address(existing), address(imported));
}

QWidget* relayImportUpdateInfoW(const RelayData& imported, const RelayData& existing) {
  return pngImportNote(relayImportUpdateInfoText(imported, existing),
                       QStringLiteral("RelayImportUpdateInfo"));
}
